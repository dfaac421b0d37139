"""What ctest printed, read back: each run of each test (a test repeated with
--repeat runs again under the same name), whether it passed, and what it
printed when it failed (--output-on-failure)."""

import re
from dataclasses import dataclass, field

# "  3/110 Test  #3: name  # comment .....***Failed    4.99 sec"; a run
# repeated by --repeat has no count in front.
RESULT = re.compile(r"^\s*(?:\d+/\d+ )?Test\s+#\d+: (\S+).*?\.{3,}\s*(.*?)\s+[\d.]+ sec\s*$")
START = re.compile(r"^\s*Start\s+\d+: ")
SUMMARY = re.compile(r"^\d+% tests passed|^The following tests")


@dataclass
class Run:
    test: str
    status: str  # as ctest says it: Passed, ***Failed, ***Timeout, ...
    output: list = field(default_factory=list)

    @property
    def passed(self):
        return self.status in ("Passed", "***Skipped")


def runs(text):
    """Every run of every test, in the order ctest printed them."""
    found = []
    current = None
    for line in text.splitlines():
        result = RESULT.match(line)
        if result:
            current = Run(result.group(1), result.group(2))
            found.append(current)
        elif START.match(line) or SUMMARY.match(line):
            current = None
        elif current is not None and not current.passed:
            current.output.append(line)
    return found


def first_message(output):
    """The first thing a failed run said about its failure, on one line."""
    lines = [line.strip() for line in output if line.strip()]
    for i, line in enumerate(lines):
        # GoogleTest: "file.cpp:154: Failure" and what was expected.
        if line.endswith(": Failure"):
            return " ".join(lines[i:i + 5])
        # unittest: "FAIL: test_x (...)", then the traceback ending in the error.
        if line.startswith(("FAIL:", "ERROR:")):
            error = next((later for later in lines[i + 1:] if re.match(r"^\w+(Error|Exception)\b", later)), "")
            return f"{line} {error}".strip()
    return next((line for line in lines if re.search(r"error|timed out|fail", line, re.I)), lines[0] if lines else "")


def shorten(message, limit=400):
    return message if len(message) <= limit else message[:limit - 3] + "..."
