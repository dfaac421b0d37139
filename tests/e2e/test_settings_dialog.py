"""The settings dialog: opening it from the menu, editing with the keyboard,
OK, Cancel, the close box, the pattern warnings and the version message."""

import os
import unittest

from desktop import EndToEndTest
from recording import Recording
from waiting import wait_until
from x11 import press, screen_size, type_text

SAVED = b'"500",1500,900,0,"001"\r\n'
WARNING = "0か1を入力してください"


def edit_all_three(interval, pattern):
    """Types into both boxes of the dialog, moving on with Return, and ticks the check box."""
    press("ctrl+a")
    type_text(interval)
    press("Return", "ctrl+a")
    type_text(pattern)
    press("Return", "space")


class SettingsDialogTest(EndToEndTest):
    def test_details_while_running_stops_the_beat_and_opens_the_dialog_centred(self):
        recording = Recording(self)
        program = self.start(SAVED)
        program.start_stop("STOP")
        recording.wait_for_clicks(2)

        program.choose("詳細")
        dialog = program.dialog()
        self.assertFalse(program.main.shown())
        self.assertSilentAfterStop(recording, 0.5)
        for place, screen, outer in zip(dialog.window.place(), screen_size(), dialog.window.outer_size()):
            self.assertLessEqual(abs(place - (screen - outer) / 2), 1, "centred by its outer size")
        self.assertEqual(dialog.boxes(), ["500", "001"])

        dialog.click("Cancel")
        wait_until("the main window to return", program.main.shown)
        self.assertEqual(program.main.place(), (100, 60))
        self.assertEqual(program.caption(), "START")
        self.assertSilentAfterStop(recording, 0.5)

    def test_ok_applies_what_was_typed(self):
        recording = Recording(self)
        program = self.start(SAVED)
        program.choose("詳細")
        dialog = program.dialog()
        edit_all_three("300", "0001")
        dialog.click("OK")
        wait_until("the main window to return", program.main.shown)
        wait_until("the main window on top", lambda: "_NET_WM_STATE_ABOVE" in program.main.states())

        _, clicks = self.beat(program, recording, 5)
        self.assertBeats(clicks, 0.3, "0001", recording.xruns.count())
        program.main.close()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), b'"300",1500,900,1,"0001"\r\n')

    def test_cancel_and_the_close_box_change_nothing(self):
        recording = Recording(self)
        for how in ("Cancel", "close box"):
            with self.subTest(how):
                program = self.start(SAVED)
                program.choose("詳細")
                dialog = program.dialog()
                edit_all_three("250", "1")
                wait_until("the edits", lambda: dialog.boxes() == ["250", "1"])
                if how == "Cancel":
                    dialog.click("Cancel")
                else:
                    dialog.window.click_close_box()
                wait_until("the main window to return", program.main.shown)
                self.assertNotIn("_NET_WM_STATE_ABOVE", program.main.states())

                _, clicks = self.beat(program, recording, 4)
                self.assertBeats(clicks, 0.5, "001", recording.xruns.count())
                program.main.close()
                self.assertEqual(program.exit_code(), 0)
                self.assertEqual(program.setting(), SAVED)

    def test_pattern_warnings_come_once_for_each_offending_character(self):
        program = self.start(b'"500",1500,900,0,"0x1"\r\n')
        program.choose("詳細")
        self.assertMessages(program, [WARNING])  # while the box is filled
        dialog = program.dialog()
        self.assertEqual(dialog.boxes(), ["500", "0x1"])

        press("Return")  # to the pattern box
        steps = [
            # keys, then the messages and the pattern box's text
            (["ctrl+a", "BackSpace"], 1, "0"),
            (["End", "2"], 1, "02"),
            (["1"], 1, "021"),
            (["x"], 2, "021x"),
            (["ctrl+a", "1"], 0, "1"),
        ]
        for keys, messages, text in steps:
            with self.subTest(keys=keys):
                dialog.wait_for_keyboard()
                press(*keys)
                self.assertMessages(program, [WARNING] * messages)
                self.assertEqual(dialog.boxes()[1], text)

    def test_version_message(self):
        program = self.start(SAVED)
        program.choose("詳細")
        dialog = program.dialog()
        dialog.click("バージョン情報")
        message = program.message_box()
        self.assertIn(os.environ["METRONOME_VERSION"], message.text)
        message.dismiss()
        self.assertTrue(dialog.window.shown())


if __name__ == "__main__":
    unittest.main()
