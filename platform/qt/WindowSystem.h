#pragma once

namespace platform {

// Chooses Qt's window system; called before the application object is made.
// In a Wayland session with Xwayland the program runs as an X11 client, since
// a Wayland client can neither place its window, nor keep it above others, nor
// learn where it is. A platform the user chose (QT_QPA_PLATFORM) stands.
void PreferXwayland();

}
