#include "frmMetronome.h"

#include "BeatPlayer.h"
#include "Fonts.h"
#include "Module1.h"
#include "SettingsFile.h"
#include "TimerInterval.h"
#include "Twips.h"
#include "frmSetting.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>

#include <algorithm>
#include <ostream>
#include <vector>

namespace {
const QString kStartCaption = QStringLiteral("START");
const QString kStopCaption = QStringLiteral("STOP");

// Where the window comes wholly onto the monitor it is nearest to; a window
// wider or taller than the monitor keeps its top-left corner on it. Before the
// first show the window's size leaves out the window manager's frame, which
// is not known yet; window managers keep a new window's frame on screen.
QPoint OntoNearest(const QRect& window, const std::vector<QRect>& monitors)
{
    const auto gap = [&window](const QRect& monitor) {
        const qint64 dx = std::max({0, monitor.left() - window.right(), window.left() - monitor.right()});
        const qint64 dy = std::max({0, monitor.top() - window.bottom(), window.top() - monitor.bottom()});
        return dx * dx + dy * dy;
    };
    const QRect nearest = *std::min_element(monitors.begin(), monitors.end(),
                                            [&gap](const QRect& a, const QRect& b) { return gap(a) < gap(b); });
    return {std::max(nearest.left(), std::min(window.left(), nearest.right() + 1 - window.width())),
            std::max(nearest.top(), std::min(window.top(), nearest.bottom() + 1 - window.height()))};
}
}

frmMetronome::frmMetronome(Module1& module, const PlatformServices& services) : module_(module), services_(services)
{
    setWindowTitle(platform::kProgramTitle);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);

    設定 = menuBar()->addMenu(QStringLiteral("設定"));
    メニュー詳細 = 設定->addAction(QStringLiteral("詳細"), this, &frmMetronome::メニュー詳細_Click);
    メニュー位置を保存 = 設定->addAction(QStringLiteral("位置を保存"), this, &frmMetronome::メニュー位置を保存_Click);
    メニュー最小化 = 設定->addAction(QStringLiteral("最小化"), this, &frmMetronome::メニュー最小化_Click);

    const double tpp = services_.screen.TwipsPerPixel();
    auto* client = new QWidget(this);
    client->setFixedSize(TwipsToPixels(780, tpp), TwipsToPixels(465, tpp));
    cmdStart = new QPushButton(kStartCaption, client);
    cmdStart->setGeometry(TwipsToPixels(120, tpp), 0, TwipsToPixels(615, tpp), TwipsToPixels(375, tpp));
    cmdStart->setFont(JapaneseGothicFont());
    connect(cmdStart, &QPushButton::clicked, this, &frmMetronome::cmdStart_Click);
    // The window's keyboard goes to START/STOP whenever it comes up, so Space
    // starts and stops the beat without the mouse.
    cmdStart->setFocus();
    setCentralWidget(client);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    // Settle the size now: a resize after the load's move() would make the
    // window system place the client area, not the frame, at the saved place.
    layout()->activate();

    services_.Timer1.SetEnabled(false);
    services_.Timer1.SetInterval(1000);
    services_.Timer1.SetTickHandler([this](std::int64_t beat) { Timer1_Timer(beat); });
}

frmMetronome::~frmMetronome()
{
    delete settingsDialog_; // it refers to this window
}

void frmMetronome::Form_Load()
{
    auto& settings = module_.Settings;
    ReadSettingsFile(settings, services_.files);

    SetLeftTwips(settings.SavedLeft);
    SetTopTwips(settings.SavedTop);
    const std::vector<QRect> monitors = services_.screen.Monitors();
    if (monitors.size() == 1) {
        // A place beyond the right or bottom edge (a screen that got smaller)
        // is pulled back; a place partly off the top-left stays, as the user
        // left it.
        const double tpp = services_.screen.TwipsPerPixel();
        if (LeftTwips() >= (monitors[0].x() + monitors[0].width()) * tpp)
            SetLeftTwips(0);
        if (TopTwips() >= (monitors[0].y() + monitors[0].height()) * tpp)
            SetTopTwips(0);
    } else if (std::none_of(monitors.begin(), monitors.end(),
                            [this](const QRect& monitor) { return monitor.intersects(frameGeometry()); })) {
        // Monitors of different sizes, or one unplugged, leave parts of the
        // desktop that nobody sees: the window comes wholly onto the nearest
        // monitor, as little moved as it can be.
        move(OntoNearest(frameGeometry(), monitors));
    }

    if (settings.OnTop == 1)
        services_.zOrder.SetTopmost(*this, true);

    // An interval the timer cannot take leaves it at its previous one.
    if (const auto interval = TimerIntervalFromText(settings.IntervalText))
        services_.Timer1.SetInterval(*interval);
}

void frmMetronome::CloseForSystem(std::ostream& errors)
{
    systemErrors_ = &errors;
    close();
}

void frmMetronome::ApplyOnTop() { services_.zOrder.SetTopmost(*this, module_.Settings.OnTop != 0); }

void frmMetronome::cmdStart_Click()
{
    module_.BeatIndex = 1;
    if (cmdStart->text() == kStartCaption) {
        services_.Timer1.SetEnabled(true);
        cmdStart->setText(kStopCaption);
    } else {
        StopBeat();
    }
}

void frmMetronome::StopBeat()
{
    services_.Timer1.SetEnabled(false);
    cmdStart->setText(kStartCaption);
}

void frmMetronome::Timer1_Timer(std::int64_t beat) { PlayNextBeat(module_, services_.sound, beat); }

void frmMetronome::メニュー詳細_Click()
{
    if (cmdStart->text() == kStopCaption)
        StopBeat();
    settingsDialog_ = new frmSetting(*this, module_, services_);
    settingsDialog_->Form_Load();
    settingsDialog_->show();
}

void frmMetronome::メニュー位置を保存_Click()
{
    // What Qt reports there is not the window's place: the one remembered stays.
    if (!services_.screen.WindowPlacesKnown()) {
        services_.messages.ShowMessage(
            this, QStringLiteral("この環境ではウィンドウの位置を取得できないため、位置を保存できません"));
        return;
    }
    const double tpp = services_.screen.TwipsPerPixel();
    module_.Settings.SavedLeft = PixelsToWholeTwips(frameGeometry().x(), tpp);
    module_.Settings.SavedTop = PixelsToWholeTwips(frameGeometry().y(), tpp);
    services_.messages.ShowMessage(this, QStringLiteral("現在の位置を保存しました"));
}

void frmMetronome::メニュー最小化_Click() { showMinimized(); }

void frmMetronome::closeEvent(QCloseEvent* event)
{
    // Closing this window ends the program, and a termination signal closes
    // it even while the settings dialog hides it: the dialog closes first.
    const bool dialogOpen = settingsDialog_ && settingsDialog_->isVisible();
    if (dialogOpen)
        settingsDialog_->close();
    Form_Unload();
    event->accept();
    // Qt ends the program when the last visible window closes, and this one
    // was hidden when its close began, so that does not happen by itself.
    if (dialogOpen)
        QCoreApplication::quit();
}

void frmMetronome::Form_Unload()
{
    // A session end or a termination signal may close the window a second time.
    if (unloaded_)
        return;
    unloaded_ = true;
    services_.Timer1.SetEnabled(false);
    const WriteResult written = WriteSettingsFile(module_.Settings, services_.files);
    if (written.error.empty() && written.notice.empty())
        return;
    const std::string failed = "設定を保存できませんでした。";
    if (systemErrors_) {
        // One line for a log, naming the file (the error names it already).
        std::string notice = written.notice;
        std::replace(notice.begin(), notice.end(), '\n', ' ');
        *systemErrors_ << "metronome: "
                       << (written.error.empty() ? std::string(kSettingsFileName) + ": " + notice
                                                 : failed + " " + written.error)
                       << std::endl;
    } else {
        services_.messages.ShowMessage(
            this, QString::fromStdString(written.error.empty() ? written.notice : failed + "\n" + written.error));
    }
}

double frmMetronome::LeftTwips() const { return frameGeometry().x() * services_.screen.TwipsPerPixel(); }

double frmMetronome::TopTwips() const { return frameGeometry().y() * services_.screen.TwipsPerPixel(); }

void frmMetronome::SetLeftTwips(double twips)
{
    move(TwipsToPixels(twips, services_.screen.TwipsPerPixel()), frameGeometry().y());
}

void frmMetronome::SetTopTwips(double twips)
{
    move(frameGeometry().x(), TwipsToPixels(twips, services_.screen.TwipsPerPixel()));
}
