"""The built program on the desktop that tests/desktop/with-desktop provides,
used as a person uses it: started in a working folder of its own, driven with
the mouse and the keyboard, watched through what the X server and the window
manager know of its windows and what a screen reader is told on the
accessibility bus, and heard through a recording of the sound server's sink."""

import array
import ast
import contextlib
import functools
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass

PROGRAM = os.environ["METRONOME_PROGRAM"]
CLICKS = os.environ["METRONOME_CLICKS"]
SCREENSHOTS = os.environ["METRONOME_SCREENSHOTS"]

# How long anything awaited may take on a busy machine.
PATIENCE = 20.0
# Qt sees Xvfb's screen at 96 dots per inch.
TWIPS_PER_PIXEL = 15
SINK = "metronome_sink"
RATE = 48000
# PipeWire runs its whole graph in blocks as small as the least latency any
# stream asks for, and slips blocks of silence into streams at small ones: a
# recorder asking 30 ms leaves its default 1024 frames.
RECORDER_LATENCY_MS = 30
# A click starts where the sound first gets this loud; the clicks peak at 0.7.
LOUD = 0.05
BLOCK = RATE // 1000  # the recording is searched a millisecond at a time
QUIET_BLOCKS = 40  # before a click: it lasts 35 ms
PITCH_WINDOW = RATE // 100


def run(*command, check=True):
    return subprocess.run(command, check=check, capture_output=True, text=True, timeout=PATIENCE).stdout


def wait_until(what, condition, timeout=PATIENCE):
    """Polls condition until it gives a true value, and returns that value."""
    deadline = time.monotonic() + timeout
    while not (value := condition()):
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(0.05)
    return value


def click_at(x, y):
    # The server queues the move before the click, so no --sync is needed
    # (which would wait forever when the pointer is already there).
    run("xdotool", "mousemove", str(x), str(y), "click", "--delay", "0", "1")


def press(*keys):
    run("xdotool", "key", "--delay", "20", *keys)


def type_text(text):
    run("xdotool", "type", "--delay", "20", text)


def screen_size():
    info = run("xwininfo", "-root")
    return int(re.search(r"Width: (\d+)", info)[1]), int(re.search(r"Height: (\d+)", info)[1])


class Window:
    """A top-level X window, as the X server and the window manager describe it."""

    def __init__(self, id):
        self._id = id

    @property
    def id(self):
        return self._id

    def __eq__(self, other):
        return isinstance(other, Window) and self.id == other.id

    def __hash__(self):
        return hash(self.id)

    def __repr__(self):
        return f"Window({self.id})"

    def _ask(self, tool, *arguments):
        # Given no window, xwininfo would wait for one to be clicked.
        return run(tool, "-id", self.id, *arguments, check=False) if self.id else ""

    def _property(self, name):
        return self._ask("xprop", name)

    def client(self):
        """The client area on the screen: x, y, width, height."""
        info = self._ask("xwininfo")
        numbers = [re.search(rf"{label}:\s+(-?\d+)", info) for label in
                   ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")]
        return tuple(int(number[1]) for number in numbers) if all(numbers) else None

    def shown(self):
        return "Map State: IsViewable" in self._ask("xwininfo")

    def frame(self):
        """The window manager's frame around the client area: left, right, top, bottom."""
        extents = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self._property("_NET_FRAME_EXTENTS"))
        return tuple(map(int, extents.groups())) if extents else None

    def place(self):
        """The outer corner, frame included."""
        x, y, _, _ = self.client()
        left, _, top, _ = self.frame()
        return x - left, y - top

    def outer_size(self):
        _, _, width, height = self.client()
        left, right, top, bottom = self.frame()
        return width + left + right, height + top + bottom

    def states(self):
        return set(re.findall(r"_NET_WM_STATE_\w+", self._property("_NET_WM_STATE")))

    def has_keyboard(self):
        return run("xdotool", "getactivewindow", check=False).strip() == self.id

    def iconic(self):
        return "window state: Iconic" in self._property("WM_STATE")

    def transient(self):
        return "window id #" in self._property("WM_TRANSIENT_FOR")

    def close(self):
        """Asks the window manager to close the window, as its close box does."""
        run("wmctrl", "-i", "-c", self.id)

    def click_close_box(self):
        # The close box is the last button of openbox's title bar, at its right end.
        x, y, width, _ = self.client()
        left, right, top, _ = self.frame()
        click_at(x + width + right - 9, y - top // 2)

    def drag_by(self, dx, dy):
        """Drags the window by its title bar."""
        x, y, width, _ = self.client()
        grip_x, grip_y = x + width // 2, y - self.frame()[2] // 2
        run("xdotool", "mousemove", str(grip_x), str(grip_y), "mousedown", "1", "sleep", "0.1",
            "mousemove", str(grip_x + dx // 2), str(grip_y + dy // 2), "sleep", "0.1",
            "mousemove", str(grip_x + dx), str(grip_y + dy), "sleep", "0.1", "mouseup", "1")


ROOT = "/org/a11y/atspi/accessible/root"


@dataclass(frozen=True)
class Node:
    path: str
    role: str
    name: str


def _string(reply):
    """The first string in a reply printed by gdbus."""
    literal = re.search(r"""'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*\"""", reply)
    return ast.literal_eval(literal[0]) if literal else None


class Accessibility:
    """The program's windows and controls as a screen reader finds them on the
    accessibility bus: each with its role, its name (a caption or a label's
    text), its text (a text box) and its place on the screen."""

    def __init__(self, pid):
        self.address = _string(run("gdbus", "call", "--session", "--dest", "org.a11y.Bus",
                                   "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"))
        self.peer = wait_until("the program on the accessibility bus", lambda: self._peer_of(pid))

    def _call(self, destination, path, method, *arguments):
        # An object may go away between two calls; it then answers nothing.
        return run("gdbus", "call", "--address", self.address, "--dest", destination,
                   "--object-path", path, "--method", method, *arguments, check=False)

    def _peer_of(self, pid):
        bus = ("org.freedesktop.DBus", "/org/freedesktop/DBus")
        for name in re.findall(r"'(:[\d.]+)'", self._call(*bus, "org.freedesktop.DBus.ListNames")):
            if re.search(rf"\b{pid}\b", self._call(*bus, "org.freedesktop.DBus.GetConnectionUnixProcessID", name)):
                return name
        return None

    def children(self, path=ROOT):
        reply = self._call(self.peer, path, "org.a11y.atspi.Accessible.GetChildren")
        for child in re.findall(r"\('[^']*', (?:objectpath )?'([^']*)'\)", reply):
            role = _string(self._call(self.peer, child, "org.a11y.atspi.Accessible.GetRoleName"))
            name = self.name(child)
            if role is not None and name is not None:
                yield Node(child, role, name)

    def name(self, path):
        """The name of the object at the path, as it is now."""
        return _string(self._call(self.peer, path, "org.freedesktop.DBus.Properties.Get",
                                  "org.a11y.atspi.Accessible", "Name"))

    def find(self, role=None, name=None, under=ROOT):
        """The first object of the role and name, either if None, under the path,
        depth first; or None."""
        for node in self.children(under):
            if role in (None, node.role) and name in (None, node.name):
                return node
            if found := self.find(role, name, node.path):
                return found
        return None

    def all(self, role, under=ROOT):
        for node in self.children(under):
            if node.role == role:
                yield node
            yield from self.all(role, node.path)

    def press(self, node):
        """Performs the node's first action (a button's or menu item's press) as
        a screen reader does, without pointer or keyboard. The reply is not
        awaited: a press that opens a modal message box is answered only once
        the box has closed."""
        run("dbus-send", "--type=method_call", f"--bus={self.address}", f"--dest={self.peer}", node.path,
            "org.a11y.atspi.Action.DoAction", "int32:0")

    def message_text(self, node):
        """The text of a message box: its labels' texts, line by line."""
        return "\n".join(label.name for label in self.all("label", node.path) if label.name)

    def text(self, node):
        return _string(self._call(self.peer, node.path, "org.a11y.atspi.Text.GetText", "0", "int32 -1"))

    def extents(self, node):
        """x, y, width, height on the screen."""
        reply = self._call(self.peer, node.path, "org.a11y.atspi.Component.GetExtents", "uint32 0")
        numbers = re.findall(r"-?\d+", reply)
        return tuple(map(int, numbers)) if len(numbers) == 4 else None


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


class Recording:
    """What the sound server's null sink plays, recorded from its monitor."""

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


def working_folder(test, setting=None):
    """A fresh working folder with the click files and, if given, the bytes of "setting.dat"."""
    folder = tempfile.mkdtemp(prefix="metronome-e2e-")
    test.addCleanup(shutil.rmtree, folder)
    for click in ("metro0.wav", "metro1.wav"):
        shutil.copy(os.path.join(CLICKS, click), folder)
    if setting is not None:
        with open(os.path.join(folder, "setting.dat"), "wb") as file:
            file.write(setting)
    return folder


class MessageBox:
    """A message box of the program on the screen, with its text."""

    def __init__(self, program, window, node):
        self.program = program
        self.window = window
        self.node = node
        self.text = program.a11y.message_text(node)

    def dismiss(self):
        self.program.click(self.program.a11y.find("push button", "OK", self.node.path), self.window, self.node)
        wait_until("the message box to close", lambda: not self.window.shown())


class MainWindow(Window):
    """The main window, shown or not. Its X window is looked up on each use,
    since Qt replaces the X window of a hidden window that changes its layer."""

    def __init__(self, program):
        super().__init__(None)
        self.program = program

    @property
    def id(self):
        found = [window for window in self.program.windows("Metronome", shown=False) if not window.transient()]
        return found[0].id if len(found) == 1 else None


class Dialog:
    """The settings dialog, once it has the keyboard."""

    def __init__(self, program):
        self.program = program
        self.window = wait_until("the settings dialog", lambda: next(iter(program.windows("設定詳細")), None))
        wait_until("the settings dialog to be framed", self.window.frame)
        self.node = wait_until("the settings dialog on the accessibility bus",
                               lambda: program.a11y.find(name="設定詳細"))
        self.wait_for_keyboard()

    def wait_for_keyboard(self):
        wait_until("the settings dialog to have the keyboard", self.window.has_keyboard)

    def click(self, caption):
        self.program.click(self.program.a11y.find(name=caption, under=self.node.path), self.window, self.node)

    def boxes(self):
        """The texts of the interval and the pattern boxes."""
        a11y = self.program.a11y
        return [a11y.text(box) for box in a11y.all("text", self.node.path)]


class Program:
    """The program running in a working folder, with its main window on the screen."""

    def __init__(self, test, folder, stderr=None):
        self.folder = folder
        self.process = subprocess.Popen([PROGRAM], cwd=folder, stderr=stderr,
                                        env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))
        test.addCleanup(self._kill)
        self.main = MainWindow(self)
        # On Wayland alone only the accessibility bus sees the window.
        if "DISPLAY" in os.environ:
            wait_until("the main window", lambda: self.main.shown() and self.main.frame())
        self.a11y = Accessibility(self.process.pid)
        self.main_node = wait_until("the main window on the accessibility bus",
                                    lambda: self.a11y.find("frame", "Metronome"))
        self.start_button = self.a11y.find("push button", under=self.main_node.path)

    def _kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()

    def windows(self, title=None, shown=True):
        """The program's windows with the given title if any; those on the screen
        unless asked for all."""
        command = ["xdotool", "search", "--all", "--pid", str(self.process.pid)]
        if shown:
            command += ["--onlyvisible"]
        if title:
            command += ["--name", f"^{re.escape(title)}$"]
        return [Window(id) for id in run(*command, check=False).split()]

    def click(self, control, window, window_node):
        """Clicks the middle of a control once the program knows where the window
        manager put its window; returns the moment of the click."""
        wait_until(f"{window_node.name} to settle", lambda: self.a11y.extents(window_node) == window.client())
        x, y, width, height = self.a11y.extents(control)
        moment = time.monotonic()
        click_at(x + width // 2, y + height // 2)
        return moment

    def caption(self):
        """The caption of the main window's START/STOP button."""
        return self.a11y.name(self.start_button.path)

    def start_stop(self, expected_caption):
        """Clicks the START/STOP button, waits for the caption that follows and
        returns the moment of the click."""
        moment = self.click(self.start_button, self.main, self.main_node)
        wait_until(f"the caption {expected_caption}", lambda: self.caption() == expected_caption)
        return moment

    def choose(self, item):
        """Opens the 設定 menu with the mouse and picks an item with the keyboard."""
        items = ["詳細", "位置を保存", "最小化"]
        before = set(self.windows())
        self.click(self.a11y.find("menu item", "設定", self.main_node.path), self.main, self.main_node)
        popup = wait_until("the menu to open", lambda: next(iter(set(self.windows()) - before), None))
        press(*["Down"] * (items.index(item) + 1), "Return")
        wait_until("the menu to close", lambda: not popup.shown())

    def command(self, item):
        """Picks an item of the 設定 menu through the accessibility bus, where
        there is no pointer or keyboard to pick it with (headless mutter)."""
        self.a11y.press(self.a11y.find("menu item", item, self.main_node.path))

    def answer_message(self):
        """Waits for a message box, presses its OK through the accessibility bus
        and returns its text."""
        node = wait_until("a message box on the accessibility bus", lambda: self.a11y.find("alert message"))
        text = self.a11y.message_text(node)
        self.a11y.press(self.a11y.find("push button", "OK", node.path))
        wait_until("the message box to close", lambda: not self.a11y.find("alert message"))
        return text

    def message_window(self):
        """The window of a message box on the screen, if any: one over another window."""
        return next((window for window in self.windows("Metronome") if window.transient()), None)

    def message_box(self):
        window = wait_until("a message box", self.message_window)
        node = wait_until("the message box on the accessibility bus", lambda: self.a11y.find("alert message"))
        return MessageBox(self, window, node)

    def dialog(self):
        return Dialog(self)

    def exit_code(self):
        return self.process.wait(PATIENCE)

    def setting(self):
        with open(os.path.join(self.folder, "setting.dat"), "rb") as file:
            return file.read()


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

    def assertSilentAfterStop(self, recording, interval):
        """No click starts later than shortly after now, for one and a half
        intervals. Shortly: a click due before STOP may still be on its way,
        through the program's output latency and the sound server's buffer,
        together some 130 ms."""
        stopped = recording.seconds() + 0.2
        wait_until("the recording to go on", lambda: recording.seconds() > stopped + 1.5 * interval)
        self.assertEqual(recording.clicks(after=stopped), [])

    def assertOnGrid(self, clicks, interval, pattern):
        """Every click lies on the grid of the first, within a millisecond,
        with the click of its place in the pattern."""
        first = clicks[0][0]
        for at, pitch in clicks:
            place = round((at - first) / interval)
            self.assertAlmostEqual(at - first, place * interval, delta=0.001, msg=f"clicks {clicks}")
            expected = "low" if pattern[place % len(pattern)] == "0" else "high"
            self.assertEqual(pitch, expected, f"click {place} of {clicks}")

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

    def assertBeats(self, clicks, interval, pattern):
        """The clicks come every interval seconds and sound the pattern from its
        first character. A click comes late only where its tick came later
        than the output latency covers, as on a busy machine (more so under
        the sanitizers), so a gap counts within 50 ms: still far from any
        other interval these tests set."""
        expected = ["low" if beat == "0" else "high" for beat in pattern]
        heard = [pitch for _, pitch in clicks]
        self.assertEqual(heard, (expected * len(heard))[:len(heard)], f"clicks {clicks}")
        gaps = [later - earlier for (earlier, _), (later, _) in zip(clicks, clicks[1:])]
        for gap in gaps:
            self.assertAlmostEqual(gap, interval, delta=0.05, msg=f"clicks {clicks}")
