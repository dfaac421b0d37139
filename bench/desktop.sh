# Shared by the benchmark's scripts that drive the program on the desktop
# tests/desktop/with-desktop set up.
# shellcheck shell=bash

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
