"""What the program plays, heard through the sound server that
tests/desktop/with-desktop runs: a recording of its null sink, with the clicks
in it, and the server itself."""

import array
import contextlib
import os
import select
import signal
import subprocess
import tempfile
import time

from waiting import PATIENCE, run, wait_until

SINK = "metronome_sink"
RATE = 48000
# PipeWire runs its whole graph in blocks as small as the least latency any
# stream asks for, and slips blocks of silence into streams at small ones: a
# recorder asking 30 ms leaves its default 1024 frames.
RECORDER_LATENCY_MS = 30
# What a PipeWire xrun slips into a stream or loses from it: one cycle of its
# graph, at its default size.
XRUN_BLOCK = 1024 / RATE
# A click starts where the sound first gets this loud; the clicks peak at 0.7.
LOUD = 0.05
BLOCK = RATE // 1000  # the recording is searched a millisecond at a time
QUIET_BLOCKS = 40  # before a click: it lasts 35 ms
PITCH_WINDOW = RATE // 100


class SoundServer:
    """The desktop's sound server, which tests/desktop/with-desktop starts
    again whenever it ends."""

    @staticmethod
    def _processes():
        """The server's process and those it started (PipeWire runs several)."""
        with open(os.environ["METRONOME_SOUND_SERVER_PID_FILE"]) as file:
            server = int(file.read())
        children = []
        for entry in os.listdir("/proc"):
            with contextlib.suppress(OSError, ValueError), open(f"/proc/{entry}/stat") as file:
                # pid (name) state parent ...: the name may hold spaces, not a ")".
                if int(file.read().rpartition(")")[2].split()[1]) == server:
                    children.append(int(entry))
        return [server] + children

    @staticmethod
    def underruns():
        """How often the desktop's PulseAudio has run out of a stream, by its
        log: it then plays silence, which the clock of a program may not count
        (wine's does not), so that the program's later clicks come later."""
        log = os.path.join(os.path.dirname(os.environ["PULSE_SERVER"].removeprefix("unix:")), "pulseaudio.log")
        with open(log, errors="replace") as file:
            return sum("Implicit underrun of '" in line or "Underrun on '" in line for line in file)

    @staticmethod
    def playing():
        """Whether a program plays to the server: a playback stream is open."""
        return bool(run("pactl", "list", "short", "sink-inputs").strip())

    def freeze(self, test):
        """Stops the server's processes, as a server that hangs."""
        processes = self._processes()
        test.addCleanup(self._signal, processes, signal.SIGCONT)
        self._signal(processes, signal.SIGSTOP)

    def kill(self):
        """Ends the server; it comes back a moment later."""
        self._signal(self._processes()[:1], signal.SIGTERM)
        time.sleep(0.5)
        wait_until("the sound server to answer again",
                   lambda: subprocess.run(["pactl", "info"], capture_output=True, timeout=PATIENCE).returncode == 0)

    @staticmethod
    def _signal(processes, number):
        for process in processes:
            with contextlib.suppress(ProcessLookupError):
                os.kill(process, number)


class Xruns:
    """The xruns the desktop's PipeWire reports (tests/desktop/pipewire-xruns):
    cycles of its graph in which it served a stream too late, so that a block
    of silence slipped into the program's stream or the recording, or a block
    of them was lost. None on PulseAudio, which renders what a stall held up
    once it goes on."""

    WATCHER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "desktop", "pipewire-xruns")

    def __init__(self, test):
        self._counted = 0
        self._watcher = None
        if os.environ.get("METRONOME_SOUND_SERVER") == "pipewire":
            # PULSE_SERVER is unix:FOLDER/pulse.sock; PipeWire's own socket is in FOLDER/runtime.
            self._runtime = os.path.join(os.path.dirname(os.environ["PULSE_SERVER"].removeprefix("unix:")), "runtime")
            self._watch()
            test.addCleanup(self._stop)

    def _watch(self):
        self._watcher = subprocess.Popen([self.WATCHER, self._runtime], stdout=subprocess.PIPE, text=True)
        # It says so once the server reports to it; an xrun missed before would only make a test stricter.
        if select.select([self._watcher.stdout], [], [], 5)[0]:
            self._watcher.stdout.readline()

    def _stop(self):
        self._watcher.terminate()
        report = self._watcher.communicate(timeout=PATIENCE)[0]
        self._counted += next((int(line.split()[1]) for line in report.splitlines() if line.startswith("xruns ")), 0)

    def count(self):
        """How many the server has reported so far."""
        if self._watcher is not None:
            self._stop()
            self._watch()
        return self._counted


class Recording:
    """What the sound server's null sink plays, recorded from its monitor, and
    the xruns the server reports meanwhile."""

    def __init__(self, test):
        file = tempfile.NamedTemporaryFile(prefix="metronome-e2e-", suffix=".raw")
        test.addCleanup(file.close)
        self.path = file.name
        self.process = subprocess.Popen(
            ["parec", f"--device={SINK}.monitor", "--format=float32le", f"--rate={RATE}", "--channels=1",
             "--raw", f"--latency-msec={RECORDER_LATENCY_MS}"], stdout=file)
        test.addCleanup(self._stop)
        self._samples = array.array("f")
        self._next_block = 0  # the clicks are found up to here
        self._last_loud_block = -QUIET_BLOCKS
        self._clicks = []
        wait_until("the recording to start", self.seconds)
        self.xruns = Xruns(test)
        # The sink plays in real time, so from now on a moment maps to a place in the recording.
        self._reference = (time.monotonic(), self.seconds())

    def _stop(self):
        self.process.terminate()
        self.process.wait()

    def seconds(self):
        """How much has been recorded so far."""
        return os.path.getsize(self.path) / self._samples.itemsize / RATE

    def at(self, moment):
        """The place in the recording of a moment on the time.monotonic() clock."""
        reference_moment, reference_place = self._reference
        return reference_place + moment - reference_moment

    def samples(self):
        """Everything recorded so far."""
        self.clicks()
        return self._samples

    def clicks(self, after=0.0):
        """Each click heard so far from the given place on: when it starts (seconds
        into the recording) and whether it is "low" (the 880 Hz click) or "high"
        (1760 Hz). Only what was recorded since the last call is looked at, so that
        waiting for clicks leaves the processor to the program."""
        samples = self._samples
        with open(self.path, "rb") as file:
            file.seek(len(samples) * samples.itemsize)
            data = file.read()
        samples.frombytes(data[:len(data) // samples.itemsize * samples.itemsize])
        while (self._next_block + 1) * BLOCK + PITCH_WINDOW <= len(samples):
            index = self._next_block
            self._next_block += 1
            block = samples[index * BLOCK:(index + 1) * BLOCK]
            if max(block) < LOUD and min(block) > -LOUD:
                continue
            if index - self._last_loud_block >= QUIET_BLOCKS:
                start = index * BLOCK + next(i for i, value in enumerate(block) if abs(value) >= LOUD)
                self._clicks.append((start / RATE, self._pitch(samples[start:start + PITCH_WINDOW])))
            self._last_loud_block = index
        return [click for click in self._clicks if click[0] > after]

    def wait_for_clicks(self, count, after=0.0):
        return wait_until(f"{count} clicks", lambda: (clicks := self.clicks(after))[count - 1:] and clicks)

    @staticmethod
    def _pitch(window):
        # Over 10 ms (the pitch window), an 880 Hz tone crosses zero about 18
        # times, 1760 Hz about 35.
        crossings = sum(1 for a, b in zip(window, window[1:]) if (a < 0) != (b < 0))
        return "low" if crossings < 26 else "high"
