"""GNOME's own compositor (mutter) without Xwayland: the program runs as a
Wayland client, which is never told where its window is. 位置を保存 says so and
keeps the remembered place. Everything goes through the accessibility bus."""

import unittest

from desktop import EndToEndTest

SAVED = b'"500",3000,1500,1,"001"\r\n'


class WaylandTest(EndToEndTest):
    def test_save_position_keeps_the_remembered_place(self):
        program = self.start(SAVED)
        program.command("位置を保存")
        self.assertEqual(program.answer_message(),
                         "この環境ではウィンドウの位置を取得できないため、位置を保存できません")
        # A termination signal closes the window as its close box does.
        program.process.terminate()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), SAVED)


if __name__ == "__main__":
    unittest.main()
