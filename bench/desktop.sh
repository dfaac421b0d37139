# Shared by the benchmark's scripts that drive the program on the desktop
# tests/desktop/with-desktop set up.
# shellcheck shell=bash

# CPU time of the threads of process PID alive now, in nanoseconds: exact,
# where the clock ticks of /proc/PID/stat only sample. Between two readings no
# thread of the program ends (the sound threads start at START and end after
# STOP).
cpu_ns() { cat "/proc/$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%.0f\n", s}'; }
# Context switches of all its threads: each one a wakeup or a preemption.
switches() { cat "/proc/$1"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {s += $2} END {print s}'; }

# find_window PID TITLE: prints the window of process PID whose title matches
# the regular expression TITLE, once it is shown.
find_window() {
    local window=""
    until [ -n "$window" ]; do
        window=$(xdotool search --onlyvisible --pid "$1" --name "$2" 2>/dev/null | head -n1 || true)
        [ -n "$window" ] && break
        kill -0 "$1" || { echo "bench: process $1 did not start" >&2; return 1; }
        sleep 0.005
    done
    echo "$window"
}

# Clicks the START/STOP button: the client area is 52 x 31 pixels below the
# menu bar, the button 41 x 25 pixels at its left 8. (xwininfo, as xdotool
# counts the window manager's frame twice.)
press_button() {
    local x y height
    read -r x y height < <(xwininfo -id "$1" | awk '/Absolute upper-left X/ {x = $NF} /Absolute upper-left Y/ {y = $NF}
        /Height:/ {h = $NF} END {print x, y, h}')
    xdotool mousemove $((x + 28)) $((y + height - 19)) click --delay 0 1
}
