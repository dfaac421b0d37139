#pragma once

#include <QRect>
#include <QString>

#include <vector>

class QWidget;

namespace platform {

// Moves a window into or out of the layer of windows kept above all others,
// and shows it, keeping its place and size.
class ZOrderService {
public:
    virtual ~ZOrderService() = default;
    virtual void SetTopmost(QWidget& window, bool topmost) = 0;
};

// A modal message with one OK button and no icon, captioned with the program's title.
class MessageBoxService {
public:
    virtual ~MessageBoxService() = default;
    virtual void ShowMessage(QWidget* parent, const QString& text) = 0;
};

// The screen in twips (1/1440 inch), the unit of every window position the program keeps.
class ScreenMetrics {
public:
    virtual ~ScreenMetrics() = default;
    virtual double TwipsPerPixel() const = 0;
    // The primary screen, where new windows are centred.
    virtual double WidthTwips() const = 0;
    virtual double HeightTwips() const = 0;
    // Each monitor's rectangle in pixels, in the coordinates windows are
    // placed in, the primary first. Together they may leave parts of the
    // desktop's bounding rectangle that no monitor shows.
    virtual std::vector<QRect> Monitors() const = 0;
    // False where the window system never tells a program where its windows
    // are (Wayland): a place read there would be made up.
    virtual bool WindowPlacesKnown() const = 0;
};

// Presses Tab for the user: sends one Tab key press to the control that has the
// focus in the window, and returns once it has been handled.
class KeyInjectionService {
public:
    virtual ~KeyInjectionService() = default;
    virtual void SendTab(QWidget& window) = 0;
};

inline const QString kProgramTitle = QStringLiteral("Metronome");

class QtZOrderService final : public ZOrderService {
public:
    void SetTopmost(QWidget& window, bool topmost) override;
};

class QtMessageBoxService final : public MessageBoxService {
public:
    void ShowMessage(QWidget* parent, const QString& text) override;
};

class QtKeyInjectionService final : public KeyInjectionService {
public:
    void SendTab(QWidget& window) override;
};

class QtScreenMetrics final : public ScreenMetrics {
public:
    double TwipsPerPixel() const override;
    double WidthTwips() const override;
    double HeightTwips() const override;
    std::vector<QRect> Monitors() const override;
    bool WindowPlacesKnown() const override;
};

}
