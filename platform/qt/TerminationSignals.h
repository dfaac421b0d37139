#pragma once

#include <functional>

namespace platform {

// Runs the handler on the UI thread when the process gets SIGTERM, SIGINT or
// SIGHUP (a session ending, a kill, Ctrl+C), so the program can shut down as
// if its window had been closed. Call once, after the application object exists.
void HandleTerminationSignals(std::function<void()> handler);

}
