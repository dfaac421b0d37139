"""Shutting down other than by the close box: a termination signal, and a
working folder where the settings cannot be saved."""

import os
import signal
import unittest

from desktop import EndToEndTest, Program, run, working_folder

HAND_WRITTEN = b' "400", 1500, 900, 0, "01"\r\n'


class ShutDownTest(EndToEndTest):
    def test_termination_signal_saves_like_a_close(self):
        for state in ("stopped", "running", "in the settings dialog"):
            with self.subTest(state):
                program = self.start(HAND_WRITTEN)
                if state == "running":
                    program.start_stop("STOP")
                if state == "in the settings dialog":
                    program.choose("詳細")
                    program.dialog()
                program.process.send_signal(signal.SIGTERM)
                self.assertEqual(program.exit_code(), 0)
                self.assertEqual(program.setting(), b'"400",1500,900,0,"01"\r\n')

    def test_read_only_folder_keeps_the_old_file_and_says_so(self):
        if os.geteuid() != 0:
            self.skipTest("making the folder read-only for this user needs a read-only bind mount, and so root")
        folder = working_folder(self, HAND_WRITTEN)
        run("mount", "--bind", folder, folder)
        self.addCleanup(run, "umount", folder)
        run("mount", "-o", "remount,bind,ro", folder)

        program = Program(self, folder)
        program.main.close()
        message = program.message_box()
        self.assertTrue(message.text.startswith("設定を保存できませんでした。"), message.text)
        message.dismiss()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), HAND_WRITTEN)


if __name__ == "__main__":
    unittest.main()
