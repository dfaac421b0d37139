#include "WindowSystem.h"

#include <QByteArray>
#include <QtGlobal>

namespace platform {

void PreferXwayland()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        || qEnvironmentVariableIsEmpty("DISPLAY"))
        return;
    // Qt tries these in turn: when the X server cannot be reached after all,
    // the program still comes up on Wayland.
    qputenv("QT_QPA_PLATFORM", QByteArrayLiteral("xcb;wayland"));
}

}
