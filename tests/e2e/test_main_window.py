"""The main window: start-up, START and STOP, the menu, and what reaches the
settings file at exit."""

import unittest

from desktop import EndToEndTest
from recording import Recording
from waiting import wait_until
from x11 import TWIPS_PER_PIXEL, press, screen_size


class MainWindowTest(EndToEndTest):
    def test_first_start_beats_the_defaults_and_writes_them(self):
        recording = Recording(self)
        program = self.start()
        self.assertEqual(program.main.place(), (0, 0))
        self.assertEqual(program.caption(), "START")

        pressed, clicks = self.beat(program, recording, 4)
        self.assertBeats(clicks, 0.5, "001", recording.xruns.count())
        self.assertTrue(0.25 < clicks[0][0] - pressed < 0.75,
                        f"the first click comes one interval after START: {clicks[0][0] - pressed:.3f} s")
        self.assertSilentAfterStop(recording, 0.5)

        program.main.click_close_box()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), b'"500",0,0,0,"001"\r\n')

    def test_hand_written_settings_are_used_and_written_back_canonically(self):
        # Blanks before fields, junk after a closing quote, fields on several
        # lines, a pattern with a Japanese character in code page 932 (あ,
        # which sounds high), a sixth field and a further line.
        recording = Recording(self)
        program = self.start(b'  " 300"ms\r\n 1500 ,\t900\r\n1\r\n "0\x82\xa01","sixth"\r\n"9",1,1,1,"1"\r\n')
        self.assertEqual(program.main.place(), (100, 60))
        wait_until("the window on top", lambda: "_NET_WM_STATE_ABOVE" in program.main.states())

        _, clicks = self.beat(program, recording, 4)
        self.assertBeats(clicks, 0.3, "0あ1", recording.xruns.count())

        program.main.close()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), b'" 300",1500,900,1,"0\x82\xa01"\r\n')

    def test_start_up_placement_and_layer(self):
        width, height = (size * TWIPS_PER_PIXEL for size in screen_size())
        cases = [
            # left, top, OnTop, the window's place in pixels, topmost
            (width, 900, 1, (0, 60), True),
            (1500, height + 15, 0, (100, 0), False),
            (-450, -300, 2, (-30, -20), False),
        ]
        for left, top, on_top, place, above in cases:
            with self.subTest(left=left, top=top, on_top=on_top):
                setting = f'"500",{left},{top},{on_top},"001"\r\n'.encode()
                program = self.start(setting)
                self.assertEqual(program.main.place(), place)
                wait_until(f"the window {'on top' if above else 'among the others'}",
                           lambda: ("_NET_WM_STATE_ABOVE" in program.main.states()) == above)
                program.main.close()
                self.assertEqual(program.exit_code(), 0)
                self.assertEqual(program.setting(), setting, "the remembered place is kept")

    def test_save_position_remembers_the_place_at_that_moment(self):
        program = self.start(b'"500",1500,900,0,"001"\r\n')
        program.main.drag_by(200, 150)
        saved = wait_until("the window to move", lambda: (place := program.main.place()) != (100, 60) and place)

        program.choose("位置を保存")
        message = program.message_box()
        self.assertEqual(message.text, "現在の位置を保存しました")
        message.dismiss()

        program.main.drag_by(100, 100)
        wait_until("the window to move again", lambda: program.main.place() != saved)
        program.main.close()
        self.assertEqual(program.exit_code(), 0)
        left, top = (value * TWIPS_PER_PIXEL for value in saved)
        self.assertEqual(program.setting(), f'"500",{left},{top},0,"001"\r\n'.encode())

    def test_space_presses_start_and_stop_without_the_mouse(self):
        program = self.start()
        for when in ("after start", "after the settings dialog"):
            with self.subTest(when):
                wait_until("the main window to have the keyboard", program.main.has_keyboard)
                for caption in ("STOP", "START"):
                    press("space")
                    wait_until(f"the caption {caption}", lambda: program.caption() == caption)
                program.choose("詳細")
                program.dialog().click("Cancel")
                wait_until("the main window to return", program.main.shown)

    def test_minimise(self):
        program = self.start()
        program.choose("最小化")
        wait_until("the window to be minimised", program.main.iconic)
        self.assertIn("_NET_WM_STATE_HIDDEN", program.main.states())


if __name__ == "__main__":
    unittest.main()
