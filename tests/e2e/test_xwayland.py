"""GNOME's own compositor (mutter) with Xwayland: the program runs as an X11
client there, so its remembered place, the topmost layer and 位置を保存 behave
as on X11. Headless mutter has no pointer or keyboard: commands go through the
accessibility bus, windows are moved and closed through the window manager."""

import subprocess
import unittest

from desktop import EndToEndTest
from waiting import PATIENCE, run, wait_until
from x11 import TWIPS_PER_PIXEL, Window


def stacking():
    """The managed windows, bottom first."""
    return run("xprop", "-root", "_NET_CLIENT_LIST_STACKING").split("#", 1)[-1].replace(",", " ").split()


def same_window(a, b):
    return int(a, 0) == int(b, 0)


class XwaylandTest(EndToEndTest):
    def ordinary_window_activated(self):
        """An ordinary window opened after the program's and activated."""
        other = subprocess.Popen(["xmessage", "-title", "ordinary", "-geometry", "+0+0", "an ordinary window"])
        self.addCleanup(other.wait, PATIENCE)
        self.addCleanup(other.terminate)
        # By its class: from mutter 44 on, a client of mutter's own draws the
        # title bars, in frame windows that bear their client's title.
        window = Window(wait_until("the ordinary window", lambda: run(
            "xdotool", "search", "--onlyvisible", "--class", "^Xmessage$", check=False).split()[:1])[0])

        def activated():
            # mutter may turn down a request that comes soon after the window
            # mapped, so it is asked again until the window is active.
            run("wmctrl", "-i", "-a", window.id)
            return window.has_keyboard()
        wait_until("the ordinary window to be active", activated)
        return window

    def test_remembered_place_and_layer(self):
        cases = [
            # left, top, OnTop, the window's place in pixels, topmost
            (3000, 1500, 1, (200, 100), True),
            (4500, 3000, 0, (300, 200), False),
        ]
        for left, top, on_top, place, above in cases:
            with self.subTest(left=left, top=top, on_top=on_top):
                setting = f'"500",{left},{top},{on_top},"001"\r\n'.encode()
                program = self.start(setting)
                self.assertEqual(program.main.place(), place)
                self.assertEqual("_NET_WM_STATE_ABOVE" in program.main.states(), above)

                other = self.ordinary_window_activated()
                order = [id for id in stacking() if same_window(id, other.id) or same_window(id, program.main.id)]
                self.assertEqual(same_window(order[-1], program.main.id), above, f"stacking {order}")

                program.main.close()
                self.assertEqual(program.exit_code(), 0)
                self.assertEqual(program.setting(), setting)

    def test_save_position_after_a_move(self):
        program = self.start(b'"500",3000,1500,0,"001"\r\n')
        run("wmctrl", "-i", "-r", program.main.id, "-e", "0,420,310,-1,-1")
        wait_until("the window to move", lambda: program.main.place() == (420, 310))

        program.command("位置を保存")
        self.assertEqual(program.answer_message(), "現在の位置を保存しました")
        program.main.close()
        self.assertEqual(program.exit_code(), 0)
        left, top = (value * TWIPS_PER_PIXEL for value in (420, 310))
        self.assertEqual(program.setting(), f'"500",{left},{top},0,"001"\r\n'.encode())


if __name__ == "__main__":
    unittest.main()
