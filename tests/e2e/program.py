"""The built program, used as a person uses it: started in a working folder of
its own, driven with the mouse and the keyboard or through the accessibility
bus, with its main window, settings dialog and message boxes."""

import os
import re
import shutil
import subprocess
import tempfile
import time

from accessibility import Accessibility
from waiting import PATIENCE, run, wait_until
from x11 import Window, click_at, press

PROGRAM = os.environ["METRONOME_PROGRAM"]
CLICKS = os.environ["METRONOME_CLICKS"]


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
        self.process = self.launch(folder, stderr)
        test.addCleanup(self._kill)
        self.main = MainWindow(self)
        # On Wayland alone only the accessibility bus sees the window.
        if "DISPLAY" in os.environ:
            wait_until("the main window", lambda: self.main.shown() and self.main.frame())
        self.reach_accessibility()

    @staticmethod
    def launch(folder, stderr):
        return subprocess.Popen([PROGRAM], cwd=folder, stderr=stderr,
                                env=dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"))

    def reach_accessibility(self):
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
        self.open_menu()
        popup = wait_until("the menu to open", lambda: next(iter(set(self.windows()) - before), None))
        press(*["Down"] * (items.index(item) + 1), "Return")
        wait_until("the menu to close", lambda: not popup.shown())

    def open_menu(self):
        self.click(self.a11y.find("menu item", "設定", self.main_node.path), self.main, self.main_node)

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
