"""A sound server that hangs or restarts, as a Bluetooth sink reconnecting or
a server restarting does: the window never waits for it, the settings are
still saved, and the beat comes back with the server."""

import contextlib
import time
import unittest

from desktop import EndToEndTest
from recording import Recording, SoundServer
from waiting import wait_until

SETTING = b'"100",0,0,0,"0001"\r\n'
# What a press may take to show, with the accessibility bus's round trips and
# the polling: far below the seconds a wait for a hung server would take.
ANSWER = 1.0


class SoundServerTest(EndToEndTest):
    def assertAnswers(self, action):
        started = time.monotonic()
        action()
        self.assertLess(time.monotonic() - started, ANSWER)

    def test_a_frozen_server_never_holds_the_window(self):
        for when in ("before START", "mid-beat"):
            with self.subTest(when):
                server = SoundServer()
                program = self.start(SETTING)
                if when == "mid-beat":
                    recording = Recording(self)
                    recording.wait_for_clicks(3, after=recording.at(program.start_stop("STOP")))
                    server.freeze(self)
                else:
                    server.freeze(self)
                    self.assertAnswers(lambda: program.start_stop("STOP"))
                    time.sleep(0.5)
                self.assertAnswers(lambda: program.start_stop("START"))
                self.assertAnswers(lambda: program.start_stop("STOP"))
                program.choose("詳細")
                dialog = program.dialog()
                self.assertAnswers(lambda: dialog.click("OK"))
                wait_until("the main window to return", program.main.shown, timeout=ANSWER)
                program.main.close()
                started = time.monotonic()
                self.assertEqual(program.exit_code(), 0)
                self.assertLess(time.monotonic() - started, 2.0)
                self.assertEqual(program.setting(), SETTING)
                self.doCleanups()  # the server goes on

    def test_the_beat_comes_back_after_the_server_restarts(self):
        program = self.start(SETTING)
        program.start_stop("STOP")
        time.sleep(1.0)
        SoundServer().kill()
        recording = Recording(self)
        clicks = recording.wait_for_clicks(8)
        program.start_stop("START")
        xruns = recording.xruns.count()
        # On a grid, and each click the one of its beat's place: the pattern
        # from wherever the beat had come to.
        for phase in range(4):
            with contextlib.suppress(AssertionError):
                self.assertOnGrid(clicks, 0.1, "0001"[phase:] + "0001"[:phase], xruns)
                break
        else:
            self.fail(f"not the pattern on a grid: {clicks}")


if __name__ == "__main__":
    unittest.main()
