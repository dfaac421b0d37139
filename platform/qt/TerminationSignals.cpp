/*
 * Routes SIGTERM, SIGINT and SIGHUP through a socket pair: the signal handler writes one byte, and
 * a notifier on the event loop reads it and calls the handler there.
 */
#include "TerminationSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {

namespace {

// End 1 is written by the signal handler, end 0 watched by the notifier; both stay -1 until the
// pair is made.
int signalPipe[2] = {-1, -1};

// Only async-signal-safe work here: the byte wakes the event loop, which does the rest.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

}

void HandleTerminationSignals(std::function<void()> handler)
{
    // If the pair cannot be made, no signal is caught and the handler never runs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [handler = std::move(handler)] {
        char byte;
        // Takes the byte out, so the notifier does not fire again for the same signal.
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        handler();
    });

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by a signal resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(signal, &action, nullptr);
}

}
