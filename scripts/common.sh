# Shared by the set-up commands: where things are, and installing what is missing.
# shellcheck shell=bash
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Packages to build and run the program.
build_packages=(cmake ninja-build g++ pkg-config qt6-base-dev libsdl2-dev libpulse-dev libgtest-dev
                fonts-ipafont-gothic fonts-noto-cjk ca-certificates)
# The desktop of their own on which tests run windows and listen
# (tests/desktop/with-desktop): a real X server with a window manager, a
# private PulseAudio, an accessibility bus to read window texts from, and the
# tools that drive, watch and listen to the program (the end-to-end tests are
# Python).
desktop_packages=(xvfb xauth openbox xdotool wmctrl x11-utils pulseaudio pulseaudio-utils sox
                  dbus-daemon at-spi2-core libglib2.0-bin python3 imagemagick)
# To cross-build for Windows, make its installer and run the tests under wine,
# on such a desktop.
windows_packages=(cmake ninja-build g++-mingw-w64-x86-64-posix googletest wine64 nsis "${desktop_packages[@]}")
# Further packages the test suite needs: PipeWire with its PulseAudio service
# and session manager as Debian's desktop has them, the tools that build and
# check the Debian package, and clang with its runtime libraries for the fuzzers
# (Debian's default clang and the runtime of that same version).
test_packages=("${desktop_packages[@]}" pipewire wireplumber pipewire-pulse
               dpkg-dev file desktop-file-utils appstream lintian clang libclang-rt-dev)
# GNOME's compositor with Xwayland, and Qt's Wayland plugin, for the tests of
# a Wayland session.
test_packages+=(mutter xwayland qt6-wayland)

as_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}

install_missing() {
    local missing=() package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    as_root apt-get update -q
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

# enable_source_packages PACKAGE: lets apt-get source fetch PACKAGE's source,
# adding deb-src entries for the same archives as the deb ones if need be.
enable_source_packages() {
    apt-cache showsrc "$1" >/dev/null 2>&1 && return 0
    if [ -e /etc/apt/sources.list.d/debian.sources ]; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | as_root tee /etc/apt/sources.list.d/metronome-src.sources >/dev/null
    else
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | as_root tee /etc/apt/sources.list.d/metronome-src.list >/dev/null
    fi
    as_root apt-get update -q
}

# build DIR [cmake options...]
build() {
    local dir=$1; shift
    cmake -S "$repo" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
    cmake --build "$dir"
}
