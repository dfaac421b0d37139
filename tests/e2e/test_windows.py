"""The Windows build (metronome.exe) under wine on the test desktop: it opens
where "setting.dat" in code page 932 says, beats through wine's WASAPI into the
desktop's sound server, and saves at the close box and at the end of the
session."""

import functools
import os
import re
import subprocess
import tempfile
import time
import unittest

from desktop import EndToEndTest
from program import PROGRAM, Program, working_folder
from recording import Recording, SoundServer
from waiting import PATIENCE, run, wait_until
from x11 import TWIPS_PER_PIXEL, click_at

WINE = "/usr/lib/wine/wine64"
WINE_SERVER = "/usr/lib/wine/wineserver"
# wine gives the window manager only a window's client area (Qt's menu bar
# included) and leaves the frame to it. Qt puts a window's visible frame at
# its place: at wine's metrics, the client area's left edge (the 4 px border
# beside it counts as Windows 10's invisible one) and the title bar and border
# above its top.


@functools.cache
def title_bar():
    """The height of the title bar and border above a window's client area:
    the caption, as high as the prefix's metrics say (18 px up to wine 8, 25 px
    in wine 10) and a line below it, and the 4 px sizing border. Read from the
    prefix's user registry, which wine wrote when the prefix was made: asking
    a second wine process (wine reg) failed once while the program started."""
    with open(os.path.join(os.environ["WINEPREFIX"], "user.reg"), errors="replace") as file:
        registry = file.read()
    metrics = registry.split("[Control Panel\\\\Desktop\\\\WindowMetrics]", 1)[1].split("\n[", 1)[0]
    return int(re.search(r'"CaptionHeight"="(\d+)"', metrics)[1]) + 1 + 4


# Interval 300 ms, 1500 and 900 twips (100 and 60 pixels), on top, a pattern
# with a character of code page 932 that sounds high: low, low, high.
SETTING = '"300",1500,900,1,"00♪"\r\n'.encode("cp932")


class WindowsProgram(Program):
    """metronome.exe under wine. Qt's Windows platform tells the accessibility
    bus nothing, so its controls are found where they stand in the window."""

    @staticmethod
    def launch(folder, stderr):
        # wine keeps the process's id, by which the program's windows are
        # found. The wine server and services that wine starts keep standard
        # output and error open for seconds: they get none of the test
        # runner's. wine hands a stream to the sound server in pieces of 10 ms
        # and keeps only 30 ms there unless told otherwise: a wine thread held
        # up for longer lets the server run dry, and the silence the server
        # then plays moves every later click off the grid. With 60 ms it ran
        # dry in each of four runs on a machine whose processors stall for up
        # to a tenth of a second, with 300 ms in none.
        return subprocess.Popen([WINE, PROGRAM], cwd=folder, stdout=subprocess.DEVNULL,
                                stderr=stderr or subprocess.DEVNULL, env=dict(os.environ, PULSE_LATENCY_MSEC="300"))

    def reach_accessibility(self):
        pass

    def _kill(self):
        super()._kill()
        # The next program must not meet this one's wine server: one about to
        # end refuses it, and one kept alive holds windows on a display that
        # may be gone by then.
        run(WINE_SERVER, "-w")

    def place(self):
        """Where Qt has the window, as wine shows it to the window manager."""
        x, y, _, _ = self.main.client()
        return x, y - title_bar()

    def start_stop(self, expected_caption):
        """Clicks START/STOP, waits for the beat to start or stop and returns
        the moment of the click. The caption is out of reach, but the program
        has its stream open in the sound server exactly while it beats. The
        button stands 120 twips from the left of the 780 x 465 below the menu
        bar, at its top, 615 x 375 large."""
        x, y, _, height = self.main.client()
        moment = time.monotonic()
        click_at(x + (120 + 615 // 2) // TWIPS_PER_PIXEL, y + height - (465 - 375 // 2) // TWIPS_PER_PIXEL)
        beating = expected_caption == "STOP"
        wait_until(f"the beat to {'start' if beating else 'stop'}", lambda: SoundServer.playing() == beating)
        return moment

    def open_menu(self):
        # 設定, the menu bar's only title, at its left end above the 465 twips.
        x, y, _, height = self.main.client()
        click_at(x + 20, y + (height - 465 // TWIPS_PER_PIXEL) // 2)


class WindowsTest(EndToEndTest):
    def test_opens_where_it_was_beats_the_pattern_and_saves_at_the_close_box(self):
        recording = Recording(self)
        program = WindowsProgram(self, working_folder(self, SETTING))
        self.assertEqual(program.place(), (100, 60))
        wait_until("the window on top", lambda: "_NET_WM_STATE_ABOVE" in program.main.states())

        pressed, clicks = self.beat(program, recording, 7)
        self.assertSilentAfterStop(recording, 0.3)
        self.assertOnGrid(clicks, 0.3, "00♪", underruns=SoundServer.underruns())
        self.assertTrue(0.15 < clicks[0][0] - pressed < 0.45,
                        f"the first click comes one interval after START: {clicks[0][0] - pressed:.3f} s")

        # Moved but not saved: the remembered place goes back to the file.
        program.main.drag_by(200, 150)
        wait_until("the window to move", lambda: program.place() != (100, 60))
        program.main.click_close_box()
        self.assertEqual(program.exit_code(), 0)
        self.assertEqual(program.setting(), SETTING)

    def test_the_end_of_the_session_saves_like_the_close_box(self):
        # Also while beating with a message box up, which waits for a click
        # that nobody gives at a logout; and where it cannot save, it says so
        # on standard error, not in a message box.
        hand_written = ' "300"ms , 1500,900,1,"00♪"\r\n'.encode("cp932")
        for case in ("hand-written file", "beating, moved, position saved, its message up", "setting.dat a folder"):
            with self.subTest(case), tempfile.TemporaryFile() as errors:
                folder = working_folder(self, None if case == "setting.dat a folder" else hand_written)
                if case == "setting.dat a folder":
                    os.mkdir(os.path.join(folder, "setting.dat"))
                program = WindowsProgram(self, folder, stderr=errors)
                expected = SETTING
                if case.startswith("beating"):
                    program.start_stop("STOP")
                    program.main.drag_by(200, 150)
                    place = wait_until("the window to move", lambda: (p := program.place()) != (100, 60) and p)
                    program.choose("位置を保存")
                    wait_until("the message box", program.message_window)
                    left, top = (value * TWIPS_PER_PIXEL for value in place)
                    expected = f'"300",{left},{top},1,"00♪"\r\n'.encode("cp932")
                self.end_session()
                # Saved at WM_QUERYENDSESSION; a program still there once it
                # has answered WM_ENDSESSION is ended by wine, as by Windows.
                self.exit_code_soon(program)
                errors.seek(0)
                lines = errors.read().decode().splitlines()
                # Besides what Qt may log.
                said = [line for line in lines if "setting.dat" in line]
                if case == "setting.dat a folder":
                    self.assertEqual(said, ["metronome: 設定を保存できませんでした。 setting.dat: "
                                            "checking the old file: Is a directory"], lines)
                    self.assertTrue(os.path.isdir(os.path.join(folder, "setting.dat")))
                else:
                    self.assertEqual(said, [], lines)
                    self.assertEqual(program.setting(), expected)

    @staticmethod
    def end_session():
        """Ends the wine session as Windows ends a user's: WM_QUERYENDSESSION,
        then WM_ENDSESSION, to every window of every program in the wine
        prefix."""
        subprocess.run([WINE, "wineboot", "--end-session"], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=PATIENCE, check=True)


if __name__ == "__main__":
    unittest.main()
