/*
 * Drives the metronome's main window through Qt Test, with fakes in place of sound, the beat
 * timer, window order, message boxes and screen metrics, and the real file service reading and
 * writing setting.dat. Before each test function, init gives a fresh working folder and fresh
 * fakes. The test then writes a settings line if it needs one, sets up the fakes, and calls Load,
 * which builds, loads and shows the window. Results are read back from the fakes, from module's
 * fields and from the bytes the window writes on close. cleanup destroys the window before the
 * folder it worked in.
 */
#include "frmMetronome.h"
#include "FakeBeatTimer.h"
#include "FakeSoundService.h"
#include "FakeWindowServices.h"
#include "Fonts.h"
#include "Module1.h"
#include "ScopedWorkingFolder.h"
#include "frmSetting.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <memory>
#include <sstream>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
// Wine moves a window whose frame starts left of the X screen a few pixels
// right when it maps it; Windows itself keeps the place it was given.
bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }
#else
// Off Windows nothing moves the frame, so the expected failures below are never marked.
bool UnderWine() { return false; }
#endif

// QTest columns need these types registered as metatypes before QFETCH can read them.
Q_DECLARE_METATYPE(platform::SaveSteps)
Q_DECLARE_METATYPE(std::vector<QRect>)

// Each test runs in a fresh working folder, with the settings file it writes there.
class frmMetronomeTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScopedWorkingFolder> folder;
    // Holds the loaded Settings and the BeatIndex that tests compare after Load; init replaces it
    // with a default one.
    Module1 module;
    // Load hands these services to the window, and each fake records what the window asked of it:
    // played sounds, timer state, z-order requests and message texts.
    FakeSoundService sound;
    FakeBeatTimer timer;
    FakeZOrderService zOrder;
    FakeMessageBoxService messages;
    FakeScreenMetrics screen;
    // The real file service, replaced by one with failing save steps in
    // closeReportsTheSaveToWhoeverClosed.
    platform::SystemFileService files;
    platform::QtKeyInjectionService keys;
    // Created by Load and destroyed in cleanup.
    std::unique_ptr<frmMetronome> window;

    // Writes the bytes as given into setting.dat in the fresh working folder; callers end the line
    // with CRLF themselves.
    void WriteSettings(const QByteArray& line)
    {
        QFile file("setting.dat");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(line);
    }

    // Returns an empty array when there is no file, so a test that expects a written line fails
    // its comparison instead of stopping.
    QByteArray WrittenSettings()
    {
        QFile file("setting.dat");
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Settings and fake setup must come before this, since Form_Load reads the file and the screen
    // metrics as it lays out and places the window.
    void Load()
    {
        window = std::make_unique<frmMetronome>(module,
                                                PlatformServices{sound, timer, zOrder, messages, screen, files, keys});
        window->Form_Load();
        window->show();
    }

private slots:
    // Runs before every test function, so no file or recorded call carries over from the test
    // before.
    void init()
    {
        folder = std::make_unique<ScopedWorkingFolder>();
        module = Module1{};
        sound = FakeSoundService{};
        timer = FakeBeatTimer{};
        zOrder = FakeZOrderService{};
        messages = FakeMessageBoxService{};
        screen = FakeScreenMetrics{};
        files = platform::SystemFileService{};
    }

    void cleanup()
    {
        // The window goes first, while its working folder is still current and present.
        window.reset();
        folder.reset();
    }

    // Pixel sizes scale inversely with twips per pixel: the client of 52 x 31 at 15 is 780 x 465
    // twips, and 104 x 62 at 7.5 is the same 780 x 465.
    void layoutFollowsTheTwipsOfTheScreen_data()
    {
        QTest::addColumn<double>("twipsPerPixel");
        QTest::addColumn<QSize>("client");
        QTest::addColumn<QRect>("button");
        QTest::newRow("96 dpi") << 15.0 << QSize(52, 31) << QRect(8, 0, 41, 25);
        QTest::newRow("192 dpi") << 7.5 << QSize(104, 62) << QRect(16, 0, 82, 50);
    }

    // Besides the layout, checks that the window has a fixed size, only a close button in its
    // frame, and the three menu entries in order.
    void layoutFollowsTheTwipsOfTheScreen()
    {
        QFETCH(double, twipsPerPixel);
        QFETCH(QSize, client);
        QFETCH(QRect, button);
        screen.twipsPerPixel = twipsPerPixel;
        Load();
        QCOMPARE(window->windowTitle(), QString("Metronome"));
        QCOMPARE(window->centralWidget()->size(), client);
        QCOMPARE(window->cmdStart->geometry(), button);
        QCOMPARE(window->cmdStart->text(), QString("START"));
        QCOMPARE(window->minimumSize(), window->maximumSize());
        QVERIFY(!(window->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(window->windowFlags() & Qt::WindowCloseButtonHint);
        QCOMPARE(window->設定->title(), QString("設定"));
        QStringList items;
        for (QAction* action : window->設定->actions())
            items << action->text();
        QCOMPARE(items, QStringList({"詳細", "位置を保存", "最小化"}));
    }

    // A rejected interval leaves the timer at 1000; "250.5" shows a half rounding to even, down to
    // 250.
    void loadTakesTheIntervalFromTheFile_data()
    {
        QTest::addColumn<QByteArray>("intervalField");
        QTest::addColumn<int>("interval");
        QTest::newRow("plain") << QByteArray("\"300\"") << 300;
        QTest::newRow("leading space") << QByteArray("\" 300\"") << 300;
        QTest::newRow("half to even") << QByteArray("\"250.5\"") << 250;
        QTest::newRow("not a number keeps 1000") << QByteArray("\"abc\"") << 1000;
        QTest::newRow("zero keeps 1000") << QByteArray("\"0\"") << 1000;
        QTest::newRow("too large keeps 1000") << QByteArray("\"70000\"") << 1000;
    }

    void loadTakesTheIntervalFromTheFile()
    {
        QFETCH(QByteArray, intervalField);
        QFETCH(int, interval);
        // Only the interval field varies, the rest being a valid line; loading never starts the
        // timer.
        WriteSettings(intervalField + ",0,0,0,\"001\"\r\n");
        Load();
        QCOMPARE(timer.interval, interval);
        QVERIFY(!timer.enabled);
    }

    // At 15 twips per pixel, 1500 and 900 become 100 and 60. An edge at or past the screen's size
    // in twips goes to 0, but 28785 (1919 pixels) stays, and so does a negative one: -300 becomes
    // -20, and 200 becomes 13.
    void loadPullsBackOnlyEdgesBeyondTheScreen_data()
    {
        // The fake screen is 1920 x 1080 pixels, 28800 x 16200 twips.
        QTest::addColumn<int>("savedLeft");
        QTest::addColumn<int>("savedTop");
        QTest::addColumn<QPoint>("place");
        QTest::newRow("on the screen") << 1500 << 900 << QPoint(100, 60);
        QTest::newRow("left at the screen width") << 28800 << 900 << QPoint(0, 60);
        QTest::newRow("left just inside") << 28785 << 900 << QPoint(1919, 60);
        QTest::newRow("top beyond the height") << 1500 << 20000 << QPoint(100, 0);
        QTest::newRow("both beyond") << 99999 << 99999 << QPoint(0, 0);
        QTest::newRow("negative stays") << -300 << 200 << QPoint(-20, 13);
        QTest::newRow("largest number") << 2147483647 << 2147483647 << QPoint(0, 0);
    }

    // The window moves, but module.Settings keeps the numbers that were read, and close writes
    // them back unchanged.
    void loadPullsBackOnlyEdgesBeyondTheScreen()
    {
        QFETCH(int, savedLeft);
        QFETCH(int, savedTop);
        QFETCH(QPoint, place);
        WriteSettings(QString("\"500\",%1,%2,0,\"001\"\r\n").arg(savedLeft).arg(savedTop).toLatin1());
        Load();
        // Continue lets the checks after the expected failure still run.
        if (UnderWine())
            QEXPECT_FAIL("negative stays", "wine moves a frame left of the X screen", Continue);
        QCOMPARE(window->frameGeometry().topLeft(), place);
        // The remembered place is kept as it was, and written back so at exit.
        QCOMPARE(module.Settings.SavedLeft, savedLeft);
        QCOMPARE(module.Settings.SavedTop, savedTop);
        window->close();
        QCOMPARE(WrittenSettings(), QString("\"500\",%1,%2,0,\"001\"\r\n").arg(savedLeft).arg(savedTop).toLatin1());
    }

    // In each row the saved point either lies on a monitor or is brought to the nearest monitor's
    // edge. The strip point (500, 1200) goes up to the first monitor's bottom at 1080, less the
    // window's height, and (5000, 300) goes left to the second monitor's right edge at 4480, less
    // the window's width.
    void loadBringsAPlaceOnNoMonitorOntoTheNearest_data()
    {
        // A 1920 x 1080 monitor with a taller 2560 x 1440 one to its right,
        // and that pair once a third monitor right of them has been unplugged:
        // below the first lies a strip that no monitor shows.
        const std::vector<QRect> pair{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}};
        QTest::addColumn<std::vector<QRect>>("monitors");
        QTest::addColumn<QPoint>("saved");
        QTest::addColumn<QPoint>("place");
        // The place is given less this many of the window's width and height:
        // flush with the right or bottom edge of the monitor.
        QTest::addColumn<QPoint>("lessSize");
        QTest::newRow("on the first") << pair << QPoint(100, 60) << QPoint(100, 60) << QPoint(0, 0);
        QTest::newRow("on the second, below the first's bottom")
            << pair << QPoint(3000, 1200) << QPoint(3000, 1200) << QPoint(0, 0);
        QTest::newRow("partly on the second") << pair << QPoint(1900, 1200) << QPoint(1900, 1200) << QPoint(0, 0);
        QTest::newRow("in the strip below the first") << pair << QPoint(500, 1200) << QPoint(500, 1080) << QPoint(0, 1);
        QTest::newRow("on the unplugged third") << pair << QPoint(5000, 300) << QPoint(4480, 300) << QPoint(1, 0);
        QTest::newRow("above both") << pair << QPoint(3000, -500) << QPoint(3000, 0) << QPoint(0, 0);
        QTest::newRow("far beyond both") << pair << QPoint(99999, 99999) << QPoint(4480, 1440) << QPoint(1, 1);
        QTest::newRow("second left of the primary") << std::vector<QRect>{{0, 0, 1920, 1080}, {-1280, 200, 1280, 1024}}
                                                    << QPoint(-2000, 600) << QPoint(-1280, 600) << QPoint(0, 0);
    }

    // The saved pixels are written as twips at 15 per pixel, the fake screen's scale, so 100
    // becomes 1500.
    void loadBringsAPlaceOnNoMonitorOntoTheNearest()
    {
        QFETCH(std::vector<QRect>, monitors);
        QFETCH(QPoint, saved);
        QFETCH(QPoint, place);
        QFETCH(QPoint, lessSize);
        screen.monitors = monitors;
        const QString line = QString("\"500\",%1,%2,0,\"001\"\r\n").arg(saved.x() * 15).arg(saved.y() * 15);
        WriteSettings(line.toLatin1());
        Load();
        // Where a row sets lessSize, whole widths or heights of this size are taken off the
        // expected place.
        const QSize size = window->geometry().size();
        if (UnderWine())
            QEXPECT_FAIL("second left of the primary", "wine moves a frame left of the X screen", Continue);
        QCOMPARE(window->frameGeometry().topLeft(),
                 place - QPoint(lessSize.x() * size.width(), lessSize.y() * size.height()));
        window->close();
        QCOMPARE(WrittenSettings(), line.toLatin1()); // the remembered place is kept
    }

    // Only 1 raises the window at load, while ApplyOnTop asks for on-top for any nonzero value, 2
    // and -1 included.
    void onTopAtLoadAndInApplyOnTop_data()
    {
        QTest::addColumn<int>("onTop");
        QTest::addColumn<bool>("raisedAtLoad");
        QTest::addColumn<bool>("applyOnTop");
        QTest::newRow("0") << 0 << false << false;
        QTest::newRow("1") << 1 << true << true;
        QTest::newRow("2") << 2 << false << true;
        QTest::newRow("-1") << -1 << false << true;
    }

    void onTopAtLoadAndInApplyOnTop()
    {
        QFETCH(int, onTop);
        QFETCH(bool, raisedAtLoad);
        QFETCH(bool, applyOnTop);
        WriteSettings(QString("\"500\",0,0,%1,\"001\"\r\n").arg(onTop).toLatin1());
        Load();
        QCOMPARE(zOrder.requests, raisedAtLoad ? std::vector<bool>{true} : std::vector<bool>{});
        // Cleared so that only the request made by ApplyOnTop is compared.
        zOrder.requests.clear();
        window->ApplyOnTop();
        QCOMPARE(zOrder.requests, std::vector<bool>{applyOnTop});
    }

    // Each round ticks twice and then presses; the caption and the timer alternate, and BeatIndex
    // is back to 1 after every press.
    void startAndStopFollowTheCaption()
    {
        WriteSettings("\"500\",0,0,0,\"001\"\r\n");
        Load();
        struct Step {
            const char* caption;
            bool enabled;
        };
        const Step afterPress[] = {{"STOP", true}, {"START", false}, {"STOP", true}, {"START", false}};
        for (const Step& step : afterPress) {
            // Of the eight ticks, only the four after a START reach sound.played; the ticks before
            // each START add nothing.
            timer.Tick();
            timer.Tick();
            QTest::mouseClick(window->cmdStart, Qt::LeftButton);
            QCOMPARE(window->cmdStart->text(), QString(step.caption));
            QCOMPARE(timer.enabled, step.enabled);
            QCOMPARE(module.BeatIndex, 1); // every press, starting or stopping
        }
        // Each START sounded the pattern from its first character: L L after the
        // first START, and again L L after the second.
        QCOMPARE(sound.played, (std::vector<std::string>{"metro0.wav", "metro0.wav", "metro0.wav", "metro0.wav"}));
    }

    // With the pattern "0011", character 0 plays metro0.wav and 1 plays metro1.wav; the fifth tick
    // wraps back to the first character.
    void ticksPlayThePatternInOrder()
    {
        WriteSettings("\"500\",0,0,0,\"0011\"\r\n");
        Load();
        window->cmdStart_Click();
        for (int i = 0; i < 5; ++i)
            timer.Tick();
        QCOMPARE(sound.played,
                 (std::vector<std::string>{"metro0.wav", "metro0.wav", "metro1.wav", "metro1.wav", "metro0.wav"}));
    }

    void savePositionRemembersThePlaceAndKeepsRunning_data()
    {
        QTest::addColumn<double>("twipsPerPixel");
        QTest::addColumn<QPoint>("place");
        QTest::addColumn<int>("savedLeft");
        QTest::addColumn<int>("savedTop");
        QTest::newRow("96 dpi") << 15.0 << QPoint(100, 60) << 1500 << 900;
        // 12.5 twips per pixel: 1 -> 12.5 -> 12 and 3 -> 37.5 -> 38, halves to even.
        QTest::newRow("halves to even") << 12.5 << QPoint(1, 3) << 12 << 38;
    }

    // Saving puts the current place, in twips, into module.Settings only: the beat keeps running,
    // a message confirms it, and no file appears until the window closes.
    void savePositionRemembersThePlaceAndKeepsRunning()
    {
        QFETCH(double, twipsPerPixel);
        QFETCH(QPoint, place);
        QFETCH(int, savedLeft);
        QFETCH(int, savedTop);
        screen.twipsPerPixel = twipsPerPixel;
        Load();
        window->cmdStart_Click();
        window->move(place);
        window->メニュー位置を保存->trigger();
        QCOMPARE(module.Settings.SavedLeft, savedLeft);
        QCOMPARE(module.Settings.SavedTop, savedTop);
        QCOMPARE(messages.texts, QStringList{"現在の位置を保存しました"});
        QCOMPARE(window->cmdStart->text(), QString("STOP"));
        QVERIFY(timer.enabled);
        QVERIFY(!QFile::exists("setting.dat")); // reaches the file only at exit
    }

    // Where the fake screen cannot report places, saving only shows a message, and the remembered
    // 1500 and 900 survive to the file.
    void savePositionKeepsTheRememberedPlaceWhereNoPlaceIsKnown()
    {
        WriteSettings("\"500\",1500,900,0,\"001\"\r\n");
        screen.placesKnown = false;
        Load();
        window->move(400, 300);
        window->メニュー位置を保存->trigger();
        QCOMPARE(messages.texts, QStringList{"この環境ではウィンドウの位置を取得できないため、位置を保存できません"});
        window->close();
        QCOMPARE(WrittenSettings(), QByteArray("\"500\",1500,900,0,\"001\"\r\n"));
    }

    // The details command stops the beat, but BeatIndex stays at 3, one from the press plus one
    // per tick, rather than going back to 1.
    void detailsStopsTheBeatButKeepsItsPosition()
    {
        WriteSettings("\"500\",0,0,0,\"0011\"\r\n");
        Load();
        window->cmdStart_Click();
        timer.Tick();
        timer.Tick();
        window->メニュー詳細->trigger();
        QCOMPARE(window->cmdStart->text(), QString("START"));
        QVERIFY(!timer.enabled);
        QCOMPARE(module.BeatIndex, 3);
    }

    // Finds the dialog among the top-level widgets by its type, cancels it, and checks that focus
    // returns to the start button so that Space toggles it.
    void spaceOnStartStopWorksAtStartAndAfterTheDialog()
    {
        Load();
        QCOMPARE(window->focusWidget(), window->cmdStart);
        window->メニュー詳細->trigger();
        frmSetting* dialog = nullptr;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* found = dynamic_cast<frmSetting*>(top))
                dialog = found;
        QVERIFY(dialog);
        QTest::mouseClick(dialog->cmdCancel, Qt::LeftButton);
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QCOMPARE(QApplication::focusWidget(), window->cmdStart);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QCOMPARE(window->cmdStart->text(), QString("STOP"));
    }

    // Odd but accepted values (a leading space, OnTop 1 and a pattern holding 'a') go back to the
    // file byte for byte, with no message.
    void closeWritesTheRememberedPlaceNotTheCurrentOne()
    {
        WriteSettings("\" 300\",1500,900,1,\"0a1\"\r\n");
        Load();
        window->move(400, 300);
        window->close();
        QCOMPARE(WrittenSettings(), QByteArray("\" 300\",1500,900,1,\"0a1\"\r\n"));
        QVERIFY(messages.texts.isEmpty());
    }

    // With no file, the interval is 500 and close writes the default line.
    void firstStartWithoutAFileWritesTheDefaults()
    {
        Load();
        QCOMPARE(timer.interval, 500);
        window->close();
        QCOMPARE(WrittenSettings(), QByteArray("\"500\",0,0,0,\"001\"\r\n"));
    }

    void failedWriteIsReportedAndOldFileKept()
    {
        // A folder in the settings file's place cannot be replaced.
        QVERIFY(QDir().mkpath("setting.dat/keep"));
        // Load and close use the real save steps here: closing must report exactly once and leave
        // the folder and its contents in place.
        Load();
        window->close();
        QCOMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts.at(0).startsWith("設定を保存できませんでした。"));
        QVERIFY(QFileInfo("setting.dat/keep").isDir());
    }

    // A person who closes the window is told in a message box. The system (a
    // termination signal, the end of the session) gets one line on the error
    // stream instead, naming the file: nobody may be there to click OK.
    void closeReportsTheSaveToWhoeverClosed_data()
    {
        QTest::addColumn<bool>("bySystem");
        QTest::addColumn<platform::SaveSteps>("steps");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QByteArray>("written");
        QTest::addColumn<QStringList>("texts");
        QTest::addColumn<QString>("errors");
        // Copies of the real steps with one step swapped for a failure: creating the temporary
        // file fails with a read-only error, and writing fails with a disk-full one.
        platform::SaveSteps readOnly = platform::RealSaveSteps();
        readOnly.createTemporary = [](std::string&, platform::OpenFile&) {
            return std::make_error_code(std::errc::read_only_file_system);
        };
        platform::SaveSteps full = platform::RealSaveSteps();
        full.write = [](platform::OpenFile, std::string_view, std::size_t&) {
            return std::make_error_code(std::errc::no_space_on_device);
        };
        const platform::SaveSteps real = platform::RealSaveSteps();
        const QByteArray old = "\"500\",0,0,0,\"001\"\r\n";
        const QString failed = "設定を保存できませんでした。";
        const QString readOnlyError = "setting.dat: creating the temporary file: Read-only file system";
        const QString fullError = "setting.dat: writing: No space left on device";
        // Both texts hold a quote that the file cannot carry: two notices.
        const QByteArray replaced = "\" 5'0\",0,0,0,\"'01\"\r\n";
        // Each notice names the field whose '"' became "'": when a person closes, both go in one
        // message box; when the system closes, they go on one line joined by a space.
        const QString notices = "間隔の「\"」は保存できないため「'」に置き換えました\n"
                                "音程の「\"」は保存できないため「'」に置き換えました";
        // Rows that fail keep the old line on disk.
        QTest::newRow("read-only folder, by a person")
            << false << readOnly << "500"
            << "0101" << old << QStringList{failed + "\n" + readOnlyError} << "";
        QTest::newRow("disk full, by a person") << false << full << "500"
                                                << "0101" << old << QStringList{failed + "\n" + fullError} << "";
        QTest::newRow("quotes replaced, by a person") << false << real << " 5\"0"
                                                      << "\"01" << replaced << QStringList{notices} << "";
        QTest::newRow("read-only folder, by the system")
            << true << readOnly << "500"
            << "0101" << old << QStringList{} << "metronome: " + failed + " " + readOnlyError + "\n";
        QTest::newRow("disk full, by the system")
            << true << full << "500"
            << "0101" << old << QStringList{} << "metronome: " + failed + " " + fullError + "\n";
        QTest::newRow("quotes replaced, by the system")
            << true << real << " 5\"0"
            << "\"01" << replaced << QStringList{}
            << "metronome: setting.dat: " + QString(notices).replace('\n', ' ') + "\n";
        // A clean save by the system writes the new pattern and prints nothing.
        QTest::newRow("saved, by the system")
            << true << real << "500"
            << "0101" << QByteArray("\"500\",0,0,0,\"0101\"\r\n") << QStringList{} << "";
    }

    void closeReportsTheSaveToWhoeverClosed()
    {
        QFETCH(bool, bySystem);
        QFETCH(platform::SaveSteps, steps);
        QFETCH(QString, interval);
        QFETCH(QString, pattern);
        QFETCH(QByteArray, written);
        QFETCH(QStringList, texts);
        QFETCH(QString, errors);
        WriteSettings("\"500\",0,0,0,\"001\"\r\n");
        // Replacing the file service after init and before Load gives this window the row's save
        // steps.
        files = platform::SystemFileService(steps);
        Load();
        // Set after Load so that close writes these texts rather than those read from the file.
        module.Settings.IntervalText = interval.toStdString();
        module.Settings.Pattern = pattern.toStdString();
        std::ostringstream stream;
        if (bySystem)
            window->CloseForSystem(stream);
        else
            window->close();
        QVERIFY(!window->isVisible());
        QCOMPARE(messages.texts, texts);
        QCOMPARE(QString::fromStdString(stream.str()), errors);
        QCOMPARE(WrittenSettings(), written);
        // Only setting.dat is left, so no temporary file outlives either a failed or a successful
        // save.
        QCOMPARE(QDir().entryList(QDir::Files), QStringList{"setting.dat"});
    }

    void minimiseCommandMinimises()
    {
        Load();
        window->メニュー最小化->trigger();
        QVERIFY(window->windowState() & Qt::WindowMinimized);
    }

    // The captions' boxes are sized for this face's metrics: one with taller
    // lines clips the two-line labels, and a missing one shows no Japanese at all.
    void gothicIsAnInstalledFaceThatFitsTheBoxes()
    {
        // The face is mapped before Load so that the window's fonts resolve to it; QFontInfo
        // reports the face actually used, and inFont checks that it holds the kanji.
        MapJapaneseGothic();
        Load();
        const QFont font = window->cmdStart->font();
        QCOMPARE(QFontInfo(font).family(), QString("IPAGothic"));
        QVERIFY(QFontMetrics(font).inFont(QChar(u'設')));
    }
};

// QTEST_MAIN supplies main for this test class, and the moc include builds the Q_OBJECT code for a
// class declared in a .cpp file.
QTEST_MAIN(frmMetronomeTest)
#include "frmMetronomeTest.moc"
