"""What a screen reader is told on the accessibility bus."""

import ast
import re
from dataclasses import dataclass

from waiting import run, wait_until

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
