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

// One 1920 x 1080 pixel monitor at 96 dots per inch unless the test says
// otherwise; the first monitor is the primary one.
class FakeScreenMetrics final : public platform::ScreenMetrics {
public:
    double TwipsPerPixel() const override { return twipsPerPixel; }
    double WidthTwips() const override { return monitors.front().width() * twipsPerPixel; }
    double HeightTwips() const override { return monitors.front().height() * twipsPerPixel; }
    std::vector<QRect> Monitors() const override { return monitors; }
    bool WindowPlacesKnown() const override { return placesKnown; }
    double twipsPerPixel = 15;
    std::vector<QRect> monitors{{0, 0, 1920, 1080}};
    bool placesKnown = true;
};
