"""Shutting down other than by the close box: a termination signal, and a
working folder where the settings cannot be saved."""

import errno
import os
import signal
import tempfile
import unittest

from desktop import EndToEndTest
from program import Program, working_folder
from waiting import run

HAND_WRITTEN = b' "400", 1500, 900, 0, "01"\r\n'


class ShutDownTest(EndToEndTest):
    def test_termination_signal_saves_like_a_close(self):
        # A message box up waits for a click that nobody gives at a logout.
        for state in ("stopped", "running", "in the settings dialog", "with a message box up",
                      "with the settings dialog's message box up"):
            with self.subTest(state):
                program = self.start(HAND_WRITTEN)
                if state == "running":
                    program.start_stop("STOP")
                if state == "with a message box up":
                    program.choose("位置を保存")  # the place it opened at, 1500, 900
                    program.message_box()
                if "settings dialog" in state:
                    program.choose("詳細")
                    dialog = program.dialog()
                if state == "with the settings dialog's message box up":
                    dialog.click("バージョン情報")
                    program.message_box()
                program.process.send_signal(signal.SIGTERM)
                self.assertEqual(self.exit_code_soon(program), 0)
                self.assertEqual(program.setting(), b'"400",1500,900,0,"01"\r\n')

    def test_read_only_folder_keeps_the_old_file_and_says_so(self):
        folder = self.read_only_folder()
        program = Program(self, folder)
        program.main.close()
        message = program.message_box()
        self.assertTrue(message.text.startswith("設定を保存できませんでした。"), message.text)
        message.dismiss()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), HAND_WRITTEN)

    def test_termination_signal_in_a_read_only_folder_says_so_on_standard_error(self):
        expected = ("metronome: 設定を保存できませんでした。 setting.dat: creating the temporary file: "
                    + os.strerror(errno.EROFS))
        for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(number.name), tempfile.TemporaryFile() as errors:
                program = Program(self, self.read_only_folder(), stderr=errors)
                program.process.send_signal(number)
                self.assertEqual(self.exit_code_soon(program), 0)
                errors.seek(0)
                lines = errors.read().decode().splitlines()
                self.assertEqual([line for line in lines if "setting.dat" in line], [expected], lines)
                self.assertEqual(program.setting(), HAND_WRITTEN)

    def read_only_folder(self):
        """A working folder holding HAND_WRITTEN that not even root can write to."""
        if os.geteuid() != 0:
            self.skipTest("making the folder read-only for this user needs a read-only bind mount, and so root")
        folder = working_folder(self, HAND_WRITTEN)
        run("mount", "--bind", folder, folder)
        self.addCleanup(run, "umount", folder)
        run("mount", "-o", "remount,bind,ro", folder)
        return folder


if __name__ == "__main__":
    unittest.main()
