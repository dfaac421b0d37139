#include "WindowServices.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#ifdef _WIN32
#include <windows.h>
#endif

namespace platform {

void QtZOrderService::SetTopmost(QWidget& window, bool topmost)
{
#ifdef _WIN32
    window.show();
    SetWindowPos(reinterpret_cast<HWND>(window.winId()), topmost ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
#else
    // On a window already shown, changing the flag on the native window asks
    // the window manager to add or remove the "above" state in place; changing
    // it on the widget would re-create the window, which flickers and can move
    // it. A window not shown yet takes the flag on the widget, so that showing
    // it does not re-create it either. Window systems without such a state
    // ignore the request.
    if (window.isVisible())
        window.windowHandle()->setFlag(Qt::WindowStaysOnTopHint, topmost);
    else
        window.setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    window.show();
#endif
}

void QtMessageBoxService::ShowMessage(QWidget* parent, const QString& text)
{
    QMessageBox box(QMessageBox::NoIcon, kProgramTitle, text, QMessageBox::Ok, parent);
    box.exec();
}

void QtKeyInjectionService::SendTab(QWidget& window)
{
    // Sent, not posted, so the focus has moved on when this returns. The
    // window's own focus widget is the one the key belongs to, even before
    // the window system has reported the window active.
    const auto send = [&window](QEvent::Type type) {
        QWidget* target = window.focusWidget() ? window.focusWidget() : &window;
        QKeyEvent key(type, Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t"));
        QCoreApplication::sendEvent(target, &key);
    };
    send(QEvent::KeyPress);
    send(QEvent::KeyRelease); // to the control that has the focus now, as a real release would be
}

double QtScreenMetrics::TwipsPerPixel() const
{
    return 1440.0 / QGuiApplication::primaryScreen()->logicalDotsPerInchX();
}

double QtScreenMetrics::WidthTwips() const
{
    return QGuiApplication::primaryScreen()->geometry().width() * TwipsPerPixel();
}

double QtScreenMetrics::HeightTwips() const
{
    return QGuiApplication::primaryScreen()->geometry().height() * TwipsPerPixel();
}

bool QtScreenMetrics::WindowPlacesKnown() const
{
    return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

std::vector<QRect> QtScreenMetrics::Monitors() const
{
    std::vector<QRect> monitors{QGuiApplication::primaryScreen()->geometry()};
    for (const QScreen* screen : QGuiApplication::primaryScreen()->virtualSiblings())
        if (screen != QGuiApplication::primaryScreen())
            monitors.push_back(screen->geometry());
    return monitors;
}

}
