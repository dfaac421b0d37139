"""The beat as a musician hears it: when it starts and stops, and that a
program held up by a busy machine loses no beat and keeps its grid."""

import array
import math
import os
import signal
import time
import unittest
import wave

from desktop import EndToEndTest
from program import Program, working_folder
from recording import RATE, XRUN_BLOCK, Recording
from waiting import wait_until

# How far the recording's time line can be off the presses': the recorder's
# own latency and the program's handling of the press. PipeWire's recorder
# hears the sink a graph block or two later.
SLACK = 0.06 if os.environ.get("METRONOME_SOUND_SERVER") == "pipewire" else 0.03


def setting(interval_ms, pattern="0001"):
    return f'"{interval_ms}",0,0,0,"{pattern}"\r\n'.encode()


class BeatTest(EndToEndTest):
    def test_first_click_one_interval_after_start_and_none_after_stop(self):
        for interval_ms in (100, 300):
            with self.subTest(interval=interval_ms):
                interval = interval_ms / 1000
                recording = Recording(self)
                program = self.start(setting(interval_ms))
                for _ in range(3):
                    pressed = recording.at(program.start_stop("STOP"))
                    clicks = recording.wait_for_clicks(5, after=pressed - interval)
                    stopped = recording.at(program.start_stop("START"))
                    # Nothing starts once STOP has been pressed.
                    wait_until("the recording to go on", lambda: recording.seconds() > stopped + 2.0)
                    # Each block an xrun took from the recording brings what
                    # follows it earlier; each it slipped in, later.
                    xruns = recording.xruns.count()
                    self.assertGreater(clicks[0][0], pressed + interval - SLACK - xruns * XRUN_BLOCK,
                                       f"clicks {clicks}, {xruns} xruns")
                    self.assertOnGrid(clicks, interval, "0001", xruns)
                    self.assertEqual(recording.clicks(after=stopped + SLACK + xruns * XRUN_BLOCK), [])

    def test_a_stalled_program_loses_no_beat_and_keeps_its_grid(self):
        # Stopped six times for 400 ms, as a machine that swaps or starves a
        # process does: the beats are in the sound server already. Then once
        # for longer than they reach: the beats whose time passed are not
        # heard, and the rest keep the grid and the pattern.
        recording = Recording(self)
        program = self.start(setting(100))
        pressed = recording.at(program.start_stop("STOP"))
        for stall in (0.4,) * 6:
            time.sleep(0.3)
            program.process.send_signal(signal.SIGSTOP)
            time.sleep(stall)
            program.process.send_signal(signal.SIGCONT)
        time.sleep(1.0)
        clicks = recording.clicks(after=pressed)
        self.assertOnGrid(clicks, 0.1, "0001", recording.xruns.count(), whole=True)

        program.process.send_signal(signal.SIGSTOP)
        time.sleep(2.5)
        program.process.send_signal(signal.SIGCONT)
        time.sleep(1.5)
        program.start_stop("START")
        after = recording.clicks(after=pressed)
        self.assertOnGrid(after, 0.1, "0001", recording.xruns.count())
        self.assertGreater(len(after), len(clicks) + 10, "the beat goes on after the long stall")

    def test_extremes_of_the_settings_stay_bounded(self):
        # The shortest interval with the longest pattern and the longest click
        # files the program plays: every millisecond a beat, none missing,
        # memory bounded, and STOP still answers at once.
        folder = working_folder(self, setting(1, ("0001" * 8192)[:32767]))
        for name, pitch in (("metro0.wav", 440), ("metro1.wav", 880)):
            tone = array.array("h", (round(8000 * math.sin(2 * math.pi * pitch * i / RATE)) for i in range(10 * RATE)))
            with wave.open(os.path.join(folder, name), "wb") as file:
                file.setnchannels(1)
                file.setsampwidth(2)
                file.setframerate(RATE)
                file.writeframes(tone.tobytes())
        recording = Recording(self)
        program = Program(self, folder)
        pressed = recording.at(program.start_stop("STOP"))
        time.sleep(4.0)
        started = time.monotonic()
        stopped = recording.at(program.start_stop("START"))
        self.assertLess(time.monotonic() - started, 1.0)
        with open(f"/proc/{program.process.pid}/status") as status:
            peak = int(next(line for line in status if line.startswith("VmHWM:")).split()[1])
        self.assertLess(peak, 200 * 1024, "peak resident memory in KiB")
        # Each millisecond from a second after the first beat to STOP sounds: a
        # piece of one of the tones. (In that first second the program reads
        # the long file 1500 times to fill its lookahead, and a busy machine
        # can leave a few early beats behind.)
        wait_until("the recording to go on", lambda: recording.seconds() > stopped + 0.5)
        samples = recording.samples()
        first = next(i for i in range(int(pressed * RATE), len(samples)) if abs(samples[i]) > 0.05) + RATE
        quiet = [start / RATE for start in range(first, int((stopped - 0.05) * RATE), RATE // 1000)
                 if max(abs(value) for value in samples[start:start + RATE // 1000]) < 0.05]
        # Each xrun the server reports may have lost a block of sound.
        xruns = recording.xruns.count()
        self.assertLessEqual(len(quiet), xruns * math.ceil(XRUN_BLOCK * 1000),
                             f"milliseconds without a beat, {xruns} xruns: {quiet}")


if __name__ == "__main__":
    unittest.main()
