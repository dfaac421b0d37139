"""The desktop as the X server and the window manager describe it, and the
pointer and the keyboard on it."""

import re

from waiting import run

# Qt sees Xvfb's screen at 96 dots per inch.
TWIPS_PER_PIXEL = 15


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
        # Given no window, xwininfo would wait for one to be clicked. Looked up
        # once: a window found afresh each time may be there one moment and
        # gone the next.
        window = self.id
        return run(tool, "-id", window, *arguments, check=False) if window else ""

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
