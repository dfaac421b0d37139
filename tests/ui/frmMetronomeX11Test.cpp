#include "FakeBeatTimer.h"
#include "FakeSoundService.h"
#include "FakeWindowServices.h"
#include "Module1.h"
#include "ScopedWorkingFolder.h"
#include "frmMetronome.h"
#include "frmSetting.h"

#include <QCheckBox>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>

// The main window on a real X server with a real window manager: what the
// window manager is told, read back with the X tools a person would use.
class frmMetronomeX11Test : public QObject {
    Q_OBJECT

    static QString Run(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.start(program, arguments);
        process.waitForFinished();
        return QString::fromUtf8(process.readAllStandardOutput());
    }

    static QString Property(WId window, const QString& name)
    {
        return Run("xprop", {"-id", QString::number(window), name});
    }

    // The outer frame's corner: the client's place less the frame the window manager drew.
    static QPoint FramePlace(WId window)
    {
        const QString info = Run("xwininfo", {"-id", QString::number(window)});
        const auto x = QRegularExpression("Absolute upper-left X:\\s+(-?\\d+)").match(info).captured(1).toInt();
        const auto y = QRegularExpression("Absolute upper-left Y:\\s+(-?\\d+)").match(info).captured(1).toInt();
        const auto extents =
            QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(Property(window, "_NET_FRAME_EXTENTS"));
        return {x - extents.captured(1).toInt(), y - extents.captured(3).toInt()};
    }

    static QMargins FrameExtents(WId window)
    {
        const auto extents =
            QRegularExpression("= (\\d+), (\\d+), (\\d+), (\\d+)").match(Property(window, "_NET_FRAME_EXTENTS"));
        return {extents.captured(1).toInt(), extents.captured(3).toInt(), extents.captured(2).toInt(),
                extents.captured(4).toInt()};
    }

    static bool IsAbove(WId window) { return Property(window, "_NET_WM_STATE").contains("_NET_WM_STATE_ABOVE"); }

    // The window manager gets equal minimum and maximum sizes and offers
    // neither resizing nor maximising; returns the size it was given.
    static QString FixedSize(WId window)
    {
        const QString hints = Property(window, "WM_NORMAL_HINTS");
        const auto minimum = QRegularExpression("minimum size: (\\d+ by \\d+)").match(hints).captured(1);
        const auto maximum = QRegularExpression("maximum size: (\\d+ by \\d+)").match(hints).captured(1);
        const QString actions = Property(window, "_NET_WM_ALLOWED_ACTIONS");
        if (minimum.isEmpty() || minimum != maximum || actions.contains("_NET_WM_ACTION_RESIZE")
            || actions.contains("_NET_WM_ACTION_MAXIMIZE"))
            return {};
        return minimum;
    }

    // The main window with the real window services, loaded from a settings
    // line in a working folder of its own, and shown.
    struct ShownMainWindow {
        explicit ShownMainWindow(const QByteArray& settingsLine)
        {
            QFile file("setting.dat");
            if (file.open(QIODevice::WriteOnly))
                file.write(settingsLine);
            file.close();
            window.Form_Load();
            window.show();
        }

        ScopedWorkingFolder folder; // first: everything after it works in this folder
        Module1 module;
        FakeSoundService sound;
        FakeBeatTimer timer;
        platform::QtZOrderService zOrder;
        FakeMessageBoxService messages;
        platform::QtScreenMetrics screen;
        platform::PosixFileService files;
        platform::QtKeyInjectionService keys;
        frmMetronome window{module, {sound, timer, zOrder, messages, screen, files, keys}};
    };

private slots:
    void placementSizeAndTopmostLayer()
    {
        ShownMainWindow main("\"500\",1500,900,1,\"001\"\r\n");
        frmMetronome& window = main.window;
        QCOMPARE(main.screen.TwipsPerPixel(), 15.0);
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const WId id = window.windowHandle()->winId();
        QTRY_VERIFY(Property(id, "_NET_FRAME_EXTENTS").contains("="));

        QTRY_COMPARE(FramePlace(id), QPoint(100, 60));
        QTRY_VERIFY(IsAbove(id));

        QVERIFY2(!FixedSize(id).isEmpty(), qPrintable(Property(id, "WM_NORMAL_HINTS")));

        // Leaving and re-entering the topmost layer keeps the same window in the same place.
        main.module.Settings.OnTop = 0;
        window.ApplyOnTop();
        QTRY_VERIFY(!IsAbove(id));
        main.module.Settings.OnTop = 2;
        window.ApplyOnTop();
        QTRY_VERIFY(IsAbove(id));
        QCOMPARE(window.windowHandle()->winId(), id);
        QCOMPARE(FramePlace(id), QPoint(100, 60));
        QVERIFY(window.isVisible());
    }

    // The dialog is placed before the window manager has framed it, yet it is
    // centred by its outer size; OK brings the main window back where it was.
    void settingsDialogCentredByItsFrame()
    {
        ShownMainWindow main("\"500\",1500,900,0,\"001\"\r\n");
        frmMetronome& window = main.window;
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(Property(window.windowHandle()->winId(), "_NET_FRAME_EXTENTS").contains("="));

        window.メニュー詳細->trigger();
        frmSetting* dialog = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<frmSetting*>(widget))
                dialog = found;
        QVERIFY(dialog);
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        const WId id = dialog->windowHandle()->winId();
        QTRY_VERIFY(Property(id, "_NET_FRAME_EXTENTS").contains("="));
        const QMargins frame = FrameExtents(id);
        QVERIFY(!frame.isNull());
        const QSize outer = dialog->size().grownBy(frame);
        const QSize screenSize = QGuiApplication::primaryScreen()->size();
        QCOMPARE(FramePlace(id), QPoint(std::lround((screenSize.width() - outer.width()) / 2.0),
                                        std::lround((screenSize.height() - outer.height()) / 2.0)));
        QVERIFY(!window.isVisible());
        QCOMPARE(FixedSize(id), QString("383 by 158"));

        dialog->チェック常に手前に表示->setChecked(true);
        dialog->cmdOK_Click();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const WId mainId = window.windowHandle()->winId();
        QTRY_VERIFY(IsAbove(mainId));
        QTRY_COMPARE(FramePlace(mainId), QPoint(100, 60));
    }
};

QTEST_MAIN(frmMetronomeX11Test)
#include "frmMetronomeX11Test.moc"
