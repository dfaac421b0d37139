"""The base class of the end-to-end tests: the built program on the desktop
that tests/desktop/with-desktop provides, a screenshot of each failure, and
what the tests ask of the program's beat, windows and messages."""

import contextlib
import functools
import math
import os
import re
import subprocess
import time
import unittest

from program import Program, working_folder
from recording import XRUN_BLOCK
from waiting import wait_until

SCREENSHOTS = os.environ["METRONOME_SCREENSHOTS"]
# A termination signal or the session's end must end the program this soon
# whatever it shows: the session manager kills what is left soon after.
TERMINATION_LIMIT = 2.0


class EndToEndTest(unittest.TestCase):
    """Leaves a screenshot of the whole screen in the build folder for each
    failing test or subtest, taken before the program is stopped."""

    def __init_subclass__(cls, **kwargs):
        super().__init_subclass__(**kwargs)
        for name, method in list(vars(cls).items()):
            if name.startswith("test") and callable(method):
                setattr(cls, name, cls._with_screenshot(method))

    @staticmethod
    def _with_screenshot(method):
        @functools.wraps(method)
        def test(self):
            with self._screenshot_on_failure(self.id()):
                method(self)
        return test

    @contextlib.contextmanager
    def subTest(self, msg=None, **params):
        label = " ".join([self.id()] + ([str(msg)] if msg else []) + [f"{k}={v}" for k, v in params.items()])
        with super().subTest(*[msg] if msg else [], **params), self._screenshot_on_failure(label):
            yield

    @contextlib.contextmanager
    def _screenshot_on_failure(self, label):
        path = os.path.join(SCREENSHOTS, re.sub(r"[^\w.=-]+", "_", label.removeprefix("__main__.")) + ".png")
        with contextlib.suppress(FileNotFoundError):
            os.remove(path)  # from an earlier run
        try:
            yield
        except BaseException:
            os.makedirs(SCREENSHOTS, exist_ok=True)
            subprocess.run(["import", "-window", "root", path], check=False)
            raise

    def start(self, setting=None):
        return Program(self, working_folder(self, setting))

    def exit_code_soon(self, program):
        try:
            return program.process.wait(TERMINATION_LIMIT)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {TERMINATION_LIMIT:g} s after it was told to end")

    def assertSilentAfterStop(self, recording, interval):
        """No click starts later than shortly after now, for one and a half
        intervals. Shortly: a click due before STOP may still be on its way,
        through the program's output latency and the sound server's buffer,
        together some 130 ms."""
        stopped = recording.seconds() + 0.2
        wait_until("the recording to go on", lambda: recording.seconds() > stopped + 1.5 * interval)
        self.assertEqual(recording.clicks(after=stopped), [])

    def assertOnGrid(self, clicks, interval, pattern, xruns=0, whole=False, tolerance=0.001, underruns=0):
        """Every click lies on the grid of the first, within a millisecond,
        with the click of its place in the pattern; if whole, none is missing
        between the first and the last. Each xrun the sound server reported
        (recording.Xruns) excuses one thing an xrun does: the clicks from one
        on a whole graph block later or earlier, one click heard up to a block
        late (its start lost) or as the other click, or one click missing.
        Each underrun (SoundServer.underruns) excuses the clicks from one on
        coming later: the server played silence that the program's clock did
        not count."""
        # An xrun may have broken the first click too: then the grid is that
        # of one of the next.
        problems = [self._off_beat(clicks, reference, interval, pattern, xruns, whole, tolerance, underruns)
                    for reference in range(min(len(clicks), xruns + 1))]
        if all(problems):
            self.fail(f"{problems[0]}, {xruns} xruns, {underruns} underruns: {clicks}")

    @staticmethod
    def _off_beat(clicks, reference, interval, pattern, xruns, whole, tolerance, underruns):
        """What the clicks get wrong against the grid of click 'reference', or nothing."""
        expected = ["low" if beat == "0" else "high" for beat in pattern]
        left = xruns
        shift = 0.0  # by the blocks and silences slipped in so far
        places = []
        for at, _ in clicks:
            since = at - clicks[reference][0] - shift
            place = round(since / interval)
            off = since - place * interval
            if off > tolerance and underruns > 0:
                underruns -= 1
                shift += off
            elif abs(off) > tolerance:
                # Whole blocks slipped in or lost before it, and maybe its
                # start lost too, so that it is heard up to a block later.
                blocks = round(off / XRUN_BLOCK)
                if abs(off - blocks * XRUN_BLOCK) > tolerance:
                    blocks = math.floor(off / XRUN_BLOCK)
                    left -= 1
                shift += blocks * XRUN_BLOCK
                left -= abs(blocks)
                if left < 0:
                    return f"click {place} lies {off * 1000:.1f} ms off the grid"
            places.append(place)
        places = [place - places[0] for place in places]
        # The first heard may come after clicks that xruns lost, and a click
        # an xrun broke may sound like the other.
        def unexplained(first):
            return first + sum(pitch != expected[(first + place) % len(expected)]
                               for place, (_, pitch) in zip(places, clicks))
        first = min(range(len(expected)), key=unexplained)
        if unexplained(first) > left:
            return f"not the pattern {pattern}"
        missing = places[-1] + 1 - len(clicks)
        if whole and missing > left - unexplained(first):
            return f"{missing} clicks missing"
        return None

    def assertBeats(self, clicks, interval, pattern, xruns=0):
        """The clicks come every interval seconds and sound the pattern from its
        first character, none missing, as assertOnGrid tells. A click comes
        late only where its tick came later than the output latency covers, as
        on a busy machine (more so under the sanitizers), so a click counts
        within 50 ms of its place: still far from any other interval these
        tests set."""
        self.assertOnGrid(clicks, interval, pattern, xruns, whole=True, tolerance=0.05)

    def assertMessages(self, program, texts):
        """The program shows these messages one after the other, each dismissed
        with its OK button, and then no more."""
        for text in texts:
            message = program.message_box()
            self.assertEqual(message.text, text)
            message.dismiss()
        # A further message would follow at once: a second without one is enough.
        quiet_until = time.monotonic() + 1.0
        while time.monotonic() < quiet_until:
            self.assertIsNone(program.message_window(), "one message too many")
            time.sleep(0.02)

    def beat(self, program, recording, count):
        """Presses START, waits for the first count clicks after the press and
        presses STOP. Returns where the press lies in the recording, and the clicks."""
        pressed = recording.at(program.start_stop("STOP"))
        clicks = recording.wait_for_clicks(count, after=pressed)
        program.start_stop("START")
        return pressed, clicks[:count]
