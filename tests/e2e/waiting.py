"""Waiting on a busy machine: for a command to finish, and for a condition to
hold."""

import subprocess
import time

# How long anything awaited may take on a busy machine.
PATIENCE = 20.0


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
