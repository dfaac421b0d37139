#pragma once

#include <QCoreApplication>
#include <QTimer>

// The application object that Qt's timers and event loop need, for tests
// that run real platform services without a window.
class TestApplication {
public:
    TestApplication() : app_(argc_, argv_) {}

private:
    int argc_ = 1;
    char name_[8] = "tests";
    char* argv_[1] = {name_};
    QCoreApplication app_;
};

// Runs the event loop for a while.
inline void RunFor(int milliseconds)
{
    QTimer::singleShot(milliseconds, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
}
