#pragma once

#include "WindowServices.h"

#include <QStringList>
#include <QWidget>

#include <vector>

// Remembers each request: true to enter the topmost layer, false to leave it.
class FakeZOrderService final : public platform::ZOrderService {
public:
    void SetTopmost(QWidget& window, bool topmost) override
    {
        requests.push_back(topmost);
        window.show();
    }
    std::vector<bool> requests;
};

// Collects the texts instead of blocking on a modal box.
class FakeMessageBoxService final : public platform::MessageBoxService {
public:
    void ShowMessage(QWidget*, const QString& text) override { texts.append(text); }
    QStringList texts;
};

// One 1920 x 1080 pixel screen at 96 dots per inch unless the test says otherwise.
class FakeScreenMetrics final : public platform::ScreenMetrics {
public:
    double TwipsPerPixel() const override { return twipsPerPixel; }
    double WidthTwips() const override { return widthPixels * twipsPerPixel; }
    double HeightTwips() const override { return heightPixels * twipsPerPixel; }
    double DesktopRightTwips() const override { return WidthTwips(); }
    double DesktopBottomTwips() const override { return HeightTwips(); }
    double twipsPerPixel = 15;
    int widthPixels = 1920;
    int heightPixels = 1080;
};
