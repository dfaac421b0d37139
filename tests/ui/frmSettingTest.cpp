/*
 * Tests the settings dialog as a user reaches it. Each slot gets a freshly loaded main window on
 * fake services from init, opens the dialog through the main window's Details action, drives it
 * with simulated keys, clicks, pastes or input-method commits, and then checks the dialog's
 * widgets, module.Settings and what the fake timer, z-order and message-box services recorded.
 * Text-box edits are passed in as Edit functions from data tables. cleanup deletes everything the
 * test left behind, because OpenDialog finds the dialog by searching the top-level widgets.
 */
#include "frmSetting.h"
#include "FakeBeatTimer.h"
#include "FakeFileService.h"
#include "FakeSoundService.h"
#include "FakeWindowServices.h"
#include "Fonts.h"
#include "Module1.h"
#include "frmMetronome.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <cmath>
#include <functional>
#include <memory>

// Something the user does to a text box.
using Edit = std::function<void(QLineEdit&)>;
// Registers the std::function type with Qt so it can go in a QTest data column; addColumn<Edit>
// and QFETCH need this.
Q_DECLARE_METATYPE(Edit)

namespace {

// These must match the dialog's message texts exactly, because the fake message box records the
// texts and the tests compare them as strings.
const QString kPatternWarning = QStringLiteral("0か1を入力してください");
const QString kRangeWarning = QStringLiteral("間隔には1から65535までの数を入力してください");
const QString kQuoteWarning = QStringLiteral("「\"」は使えません。間隔と音程から取り除いてください");

Edit Unchanged()
{
    // Leaves the box alone, so only the warnings raised while the dialog opens are counted.
    return [](QLineEdit&) {};
}

Edit TypeAtEnd(const QString& keys)
{
    // end(false) moves the cursor to the end without selecting, so the keys append. keyClicks
    // sends one key per character, so "21" makes two separate changes.
    return [keys](QLineEdit& box) {
        box.end(false);
        QTest::keyClicks(&box, keys);
    };
}

Edit ClearWithBackspace()
{
    // Select all and then Backspace empties the box in a single change.
    return [](QLineEdit& box) {
        box.selectAll();
        QTest::keyClick(&box, Qt::Key_Backspace);
    };
}

Edit PasteOverAll(const QString& text)
{
    // Replaces the whole text in one change through the clipboard. The clipboard keeps this text
    // after the test.
    return [text](QLineEdit& box) {
        QGuiApplication::clipboard()->setText(text);
        box.selectAll();
        QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    };
}

// A Japanese input method hands over the finished text in one piece.
Edit CommitFromInputMethod(const QString& text)
{
    // Inserts the text at the cursor as a single commit, with no key events, which is the path an
    // input method takes.
    return [text](QLineEdit& box) {
        box.end(false);
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(&box, &commit);
    };
}

QWidget* Control(frmSetting& dialog, const QString& name)
{
    // Rebuilt on every call because each test opens a new dialog. It maps the names used in the
    // data rows to that dialog's widgets.
    const QHash<QString, QWidget*> controls{
        {"txtInterval", dialog.txtInterval},
        {"txtSelect", dialog.txtSelect},
        {"チェック常に手前に表示", dialog.チェック常に手前に表示},
        {"コマンドバージョン情報", dialog.コマンドバージョン情報},
        {"cmdOK", dialog.cmdOK},
        {"cmdCancel", dialog.cmdCancel},
        {"Label1", dialog.Label1},
        {"Label2", dialog.Label2},
        {"Label3", dialog.Label3},
    };
    // Returns nullptr for a name not listed here, and callers dereference the result.
    return controls.value(name);
}

}

// The dialog as the user reaches it: the main window is loaded and shown, and
// its Details command opens the dialog.
class frmSettingTest : public QObject {
    Q_OBJECT

    Module1 module;
    // The fakes are members so tests can read what they recorded. They are declared before window,
    // so they are destroyed after it and its references stay valid.
    FakeSoundService sound;
    FakeBeatTimer timer;
    FakeZOrderService zOrder;
    FakeMessageBoxService messages;
    FakeScreenMetrics screen;
    FakeFileService files;
    platform::QtKeyInjectionService keys;
    std::unique_ptr<frmMetronome> window;

    // The main window as the program starts it, without a settings file, so
    // with "500", 0, 0, 0, "001"; tests then set what they need.
    void LoadMainWindow()
    {
        // The window holds references to these members. Building it again, as the centring test
        // does, replaces and destroys the previous window.
        window = std::make_unique<frmMetronome>(module,
                                                PlatformServices{sound, timer, zOrder, messages, screen, files, keys});
        window->Form_Load();
        window->show();
    }

    frmSetting* OpenDialog()
    {
        // Triggering the action opens the dialog. The first frmSetting found is returned, which
        // relies on cleanup having removed any dialog from an earlier test.
        window->メニュー詳細->trigger();
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<frmSetting*>(widget))
                return dialog;
        return nullptr;
    }

    // Lets the deletions that closing asked for happen; true when the dialog is gone.
    static bool Deleted(const QPointer<frmSetting>& dialog)
    {
        // Runs pending deleteLater requests. The QPointer clears itself once the dialog is really
        // deleted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return dialog.isNull();
    }

private slots:
    void init()
    {
        // Assigning fresh objects resets each fake in place, so the addresses the new window is
        // given stay the same.
        module = Module1{};
        timer = FakeBeatTimer{};
        zOrder = FakeZOrderService{};
        messages = FakeMessageBoxService{};
        screen = FakeScreenMetrics{};
        files = FakeFileService{};
        LoadMainWindow();
    }

    void cleanup()
    {
        // The window goes first, and the deferred deletions are then flushed so no dialog from
        // this test is left for the next one's search.
        window.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void controlsSitAtTheirTwipsPlaces_data()
    {
        // At 15 twips per pixel.
        QTest::addColumn<QString>("name");
        // Geometry is in pixels. For example, txtInterval at x 88 is 1320 twips divided by 15.
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::newRow("txtInterval") << "txtInterval" << QRect(88, 16, 73, 18) << "500";
        QTest::newRow("txtSelect") << "txtSelect" << QRect(88, 48, 137, 18) << "001";
        QTest::newRow("check box") << "チェック常に手前に表示" << QRect(256, 16, 113, 12) << "常に手前に表示";
        QTest::newRow("version") << "コマンドバージョン情報" << QRect(264, 48, 97, 25) << "バージョン情報";
        QTest::newRow("cmdOK") << "cmdOK" << QRect(128, 120, 57, 25) << "OK";
        QTest::newRow("cmdCancel") << "cmdCancel" << QRect(200, 120, 57, 25) << "Cancel";
        QTest::newRow("Label1") << "Label1" << QRect(16, 16, 65, 25) << "間\u3000\u3000\u3000隔(1/1000秒)";
        QTest::newRow("Label2") << "Label2" << QRect(16, 48, 65, 17) << "音\u3000\u3000\u3000程";
        QTest::newRow("Label3")
            << "Label3" << QRect(24, 80, 209, 25)
            << "音程の例：低・低・高なら\"001\"\u3000\u3000\u3000\u3000\u3000\u3000\u3000低・低・高・高なら\"0011\"";
    }

    void controlsSitAtTheirTwipsPlaces()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        // The initial texts, seen where the settings hold the same.
        module.Settings.IntervalText = "500";
        frmSetting* dialog = OpenDialog();
        QWidget* control = Control(*dialog, name);
        QCOMPARE(control->geometry(), geometry);
        QCOMPARE(control->property("text").toString(), text);
        // The comparison requires that only the labels use JapaneseGothicFont; any other control
        // using it fails the row.
        QCOMPARE(control->font() == JapaneseGothicFont(), name.startsWith("Label"));
    }

    void windowIsFixedWithTheControlsInTabOrder()
    {
        frmSetting* dialog = OpenDialog();
        QCOMPARE(dialog->windowTitle(), QString("設定詳細"));
        QCOMPARE(dialog->size(), QSize(383, 158));
        QCOMPARE(dialog->minimumSize(), dialog->maximumSize());
        QVERIFY(!(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(dialog->windowFlags() & Qt::WindowCloseButtonHint);
        QVERIFY(!dialog->チェック常に手前に表示->isTristate());

        // The chain starts at the dialog, so its first member is the first control. Nine steps
        // cover every control, the labels included, and the order must match exactly.
        QWidgetList chain{dialog->nextInFocusChain()};
        while (chain.size() < 9)
            chain.append(chain.last()->nextInFocusChain());
        const QWidgetList tabOrder{dialog->txtInterval,
                                   dialog->txtSelect,
                                   dialog->チェック常に手前に表示,
                                   dialog->コマンドバージョン情報,
                                   dialog->cmdOK,
                                   dialog->cmdCancel,
                                   dialog->Label1,
                                   dialog->Label2,
                                   dialog->Label3};
        QCOMPARE(chain, tabOrder);
    }

    void patternCheckWarnsPerCharacterOnEveryChange_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<int>("warnings");
        QTest::addColumn<QString>("text");
        QTest::newRow("opening with 001") << "001" << Unchanged() << 0 << "001";
        QTest::newRow("opening with 0x1") << "0x1" << Unchanged() << 1 << "0x1";
        // An empty pattern warns once and the box is left holding "0".
        QTest::newRow("opening with nothing") << "" << Unchanged() << 1 << "0";
        QTest::newRow("clearing the box") << "001" << ClearWithBackspace() << 1 << "0";
        QTest::newRow("typing 2 at the end") << "001" << TypeAtEnd("2") << 1 << "0012";
        // "0012" and then "00121" are two changes, each with one bad character, so there are two
        // warnings even though only one bad character is left.
        QTest::newRow("then typing 1") << "001" << TypeAtEnd("21") << 2 << "00121";
        // One change with two bad characters gives two warnings: one for each character, on each
        // change.
        QTest::newRow("pasting ab over all") << "001" << PasteOverAll("ab") << 2 << "ab";
        QTest::newRow("full-width zero") << "001" << CommitFromInputMethod("０") << 1 << "001０";
        // This character takes two UTF-16 units in a QString, yet one warning is expected, so the
        // check counts whole characters.
        QTest::newRow("a character beyond 16 bits")
            << "001" << PasteOverAll(QStringLiteral("\U0001D7CE1")) << 1 << QStringLiteral("\U0001D7CE1");
    }

    void patternCheckWarnsPerCharacterOnEveryChange()
    {
        QFETCH(QString, pattern);
        QFETCH(Edit, edit);
        QFETCH(int, warnings);
        QFETCH(QString, text);
        module.Settings.Pattern = pattern.toStdString();
        frmSetting* dialog = OpenDialog();
        edit(*dialog->txtSelect);
        QCOMPARE(dialog->txtSelect->text(), text);
        // This builds a list of `warnings` copies of the text, so both the count and the text are
        // checked.
        QCOMPARE(messages.texts, QStringList(warnings, kPatternWarning));
    }

    void returnMovesToTheNextControl_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("to");
        QTest::newRow("interval") << "txtInterval" << int(Qt::Key_Return) << "txtSelect";
        QTest::newRow("pattern") << "txtSelect" << int(Qt::Key_Return) << "チェック常に手前に表示";
        QTest::newRow("keypad Enter") << "txtInterval" << int(Qt::Key_Enter) << "txtSelect";
        QTest::newRow("check box") << "チェック常に手前に表示" << int(Qt::Key_Return) << "コマンドバージョン情報";
        // On the buttons, Return only moves the focus and does not press them. From Cancel it
        // wraps back to txtInterval.
        QTest::newRow("OK is not pressed") << "cmdOK" << int(Qt::Key_Return) << "cmdCancel";
        QTest::newRow("Cancel is not pressed") << "cmdCancel" << int(Qt::Key_Return) << "txtInterval";
    }

    void returnMovesToTheNextControl()
    {
        QFETCH(QString, from);
        QFETCH(int, key);
        QFETCH(QString, to);
        module.Settings.IntervalText = "500";
        // A snapshot to prove that moving the focus changes no setting. Settings must support ==.
        const Settings before = module.Settings;
        frmSetting* dialog = OpenDialog();
        // The dialog must be active for key events to reach the focused widget.
        dialog->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(dialog));
        Control(*dialog, from)->setFocus();

        // Keypad Enter is sent with KeypadModifier, as a real keypad sends it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);

        QCOMPARE(QApplication::focusWidget(), Control(*dialog, to));
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->txtInterval->text(), QString("500"));
        QCOMPARE(dialog->txtSelect->text(), QString("001"));
        QVERIFY(module.Settings == before);
        QVERIFY(messages.texts.isEmpty());
    }

    void okAppliesAllThreeAndCloses_data()
    {
        QTest::addColumn<int>("onTopBefore");
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("ticked");
        QTest::addColumn<int>("timerInterval");
        QTest::addColumn<int>("onTop");
        QTest::newRow("all three") << 0 << "300"
                                   << "0001" << true << 300 << 1;
        // The interval text is stored exactly as typed, with a leading ideographic space, a
        // full-width digit and a trailing space, while the timer gets 250 from "２50.5".
        QTest::newRow("taken as typed") << 0 << "\u3000２50.5 "
                                        << "0a1" << false << 250 << 0;
        QTest::newRow("tick cleared") << 1 << "500"
                                      << "001" << false << 500 << 0;
        // OnTop 2 shows the box ticked, and OK stores it as 1.
        QTest::newRow("odd OnTop shows ticked") << 2 << "500"
                                                << "001" << true << 500 << 1;
    }

    void okAppliesAllThreeAndCloses()
    {
        QFETCH(int, onTopBefore);
        QFETCH(QString, interval);
        QFETCH(QString, pattern);
        QFETCH(bool, ticked);
        QFETCH(int, timerInterval);
        QFETCH(int, onTop);
        module.Settings.OnTop = static_cast<std::int16_t>(onTopBefore);
        QPointer<frmSetting> dialog = OpenDialog();
        QCOMPARE(dialog->チェック常に手前に表示->isChecked(), onTopBefore != 0);
        // The main window is hidden for as long as the dialog is open.
        QVERIFY(!window->isVisible());

        dialog->txtInterval->setText(interval);
        dialog->txtSelect->setText(pattern);
        dialog->チェック常に手前に表示->setChecked(ticked);
        QTest::mouseClick(dialog->cmdOK, Qt::LeftButton);

        QCOMPARE(QString::fromStdString(module.Settings.IntervalText), interval);
        QCOMPARE(QString::fromStdString(module.Settings.Pattern), pattern);
        QCOMPARE(int(module.Settings.OnTop), onTop);
        QCOMPARE(timer.interval, timerInterval);
        // Exactly one z-order request is made, and it is true only when OnTop becomes 1.
        QCOMPARE(zOrder.requests, std::vector<bool>{onTop == 1});
        // OK leaves the beat stopped.
        QVERIFY(!timer.enabled);
        QVERIFY(window->isVisible());
        QVERIFY(Deleted(dialog));
    }

    void cancelAndCloseBoxChangeNothing_data()
    {
        QTest::addColumn<bool>("closeBox");
        QTest::newRow("Cancel") << false;
        QTest::newRow("close box") << true;
    }

    void cancelAndCloseBoxChangeNothing()
    {
        QFETCH(bool, closeBox);
        const Settings before = module.Settings;
        QPointer<frmSetting> dialog = OpenDialog();
        dialog->txtInterval->setText("300");
        dialog->txtSelect->setText("0011");
        dialog->チェック常に手前に表示->setChecked(true);
        if (closeBox) {
            // The close event is sent to the QWindow, the path the window manager's close box
            // takes, rather than to the widget.
            QCloseEvent request;
            QCoreApplication::sendEvent(dialog->windowHandle(), &request);
        } else {
            QTest::mouseClick(dialog->cmdCancel, Qt::LeftButton);
        }

        QVERIFY(module.Settings == before);
        // 500 is the interval the main window set when it loaded, and it is left as it was.
        QCOMPARE(timer.interval, 500);
        QVERIFY(zOrder.requests.empty());
        QVERIFY(window->isVisible());
        QVERIFY(Deleted(dialog));
    }

    void okRefusesWhatCannotBeKept_data()
    {
        QTest::addColumn<QString>("interval");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QString>("selected");
        QTest::newRow("zero") << "0"
                              << "001" << kRangeWarning << "txtInterval"
                              << "0";
        // Non-zero but still refused, because it does not reach 1.
        QTest::newRow("rounds to zero") << "0.4"
                                        << "001" << kRangeWarning << "txtInterval"
                                        << "0.4";
        QTest::newRow("too large") << "65536"
                                   << "001" << kRangeWarning << "txtInterval"
                                   << "65536";
        // Contains letters rather than zeros.
        QTest::newRow("not a number") << "5OO"
                                      << "001" << kRangeWarning << "txtInterval"
                                      << "5OO";
        QTest::newRow("empty") << ""
                               << "001" << kRangeWarning << "txtInterval"
                               << "";
        // For a quote, only the quote character is selected. Every other refusal selects the whole
        // text.
        QTest::newRow("quote in interval") << "3\"00"
                                           << "001" << kQuoteWarning << "txtInterval"
                                           << "\"";
        QTest::newRow("quote in pattern") << "300"
                                          << "0\"1" << kQuoteWarning << "txtSelect"
                                          << "\"";
    }

    void okRefusesWhatCannotBeKept()
    {
        QFETCH(QString, interval);
        QFETCH(QString, pattern);
        QFETCH(QString, message);
        QFETCH(QString, focus);
        QFETCH(QString, selected);
        const Settings before = module.Settings;
        QPointer<frmSetting> dialog = OpenDialog();
        dialog->txtInterval->setText(interval);
        dialog->txtSelect->setText(pattern);
        dialog->チェック常に手前に表示->setChecked(true);
        // Drops the pattern warnings that setText may have raised, so only the message from OK is
        // counted.
        messages.texts.clear();

        QTest::mouseClick(dialog->cmdOK, Qt::LeftButton);

        QCOMPARE(messages.texts, QStringList{message});
        QCOMPARE(dialog->focusWidget(), Control(*dialog, focus));
        // The cast holds because every row expects one of the two text boxes to have the focus.
        QCOMPARE(static_cast<QLineEdit*>(dialog->focusWidget())->selectedText(), selected);
        QVERIFY(module.Settings == before);
        QCOMPARE(timer.interval, 500);
        QVERIFY(zOrder.requests.empty());
        // A refused OK keeps the dialog open rather than scheduling its deletion.
        QVERIFY(!Deleted(dialog));
        QVERIFY(dialog->isVisible());
        QVERIFY(!window->isVisible());
    }

    void detailsStopsTheBeatAndOpensTheDialogCentred_data()
    {
        QTest::addColumn<double>("twipsPerPixel");
        QTest::addColumn<QSize>("screenPixels");
        QTest::newRow("1920 x 1080 at 96 dpi") << 15.0 << QSize(1920, 1080);
        // 1440 twips per inch divided by 192 dpi gives 7.5 twips per pixel, and 1440 divided by 96
        // gives 15.
        QTest::newRow("1280 x 1024 at 192 dpi") << 7.5 << QSize(1280, 1024);
    }

    void detailsStopsTheBeatAndOpensTheDialogCentred()
    {
        QFETCH(double, twipsPerPixel);
        QFETCH(QSize, screenPixels);
        screen.twipsPerPixel = twipsPerPixel;
        screen.monitors = {QRect(QPoint(0, 0), screenPixels)};
        // Loaded again so the window picks up the screen metrics set above.
        LoadMainWindow();
        // Starts the beat so the test can show that Details stops it and resets the button text.
        window->cmdStart_Click();

        frmSetting* dialog = OpenDialog();

        QVERIFY(!timer.enabled);
        QCOMPARE(window->cmdStart->text(), QString("START"));
        QVERIFY(!window->isVisible());
        QVERIFY(dialog->isVisible());
        // Centred by the outer size; the offscreen platform draws a frame too.
        const QRect frame = dialog->frameGeometry();
        QVERIFY(frame.size() != dialog->size());
        // For example, a 400 by 190 frame on 1920 by 1080 is placed at (760, 445).
        QCOMPARE(frame.topLeft(), QPoint(std::lround((screenPixels.width() - frame.width()) / 2.0),
                                         std::lround((screenPixels.height() - frame.height()) / 2.0)));
    }

    void closingTheMainWindowClosesTheDialogToo()
    {
        QPointer<frmSetting> dialog = OpenDialog();
        window->close();
        // Closing the main window deletes the open dialog as well.
        QVERIFY(Deleted(dialog));
        QVERIFY(!window->isVisible());
        QCOMPARE(files.name, std::string("setting.dat")); // the main window's shut-down ran
    }

    // A termination signal closes the main window while the dialog hides it;
    // the program must still end.
    void closingTheHiddenMainWindowEndsTheProgram()
    {
        // Runs once exec has started the event loop. Opening the dialog hides the window before it
        // is closed.
        QTimer::singleShot(0, [this] {
            OpenDialog();
            window->close();
        });
        QTimer hang; // gives up instead of hanging for ever
        hang.setSingleShot(true);
        connect(&hang, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        // After five seconds the loop exits with 1, so the comparison below fails instead of
        // hanging.
        hang.start(5000);
        // exec returns 0 only if closing the window ends the event loop normally.
        QCOMPARE(QApplication::exec(), 0);
    }

    void versionMessage()
    {
        frmSetting* dialog = OpenDialog();
        QTest::mouseClick(dialog->コマンドバージョン情報, Qt::LeftButton);
        // The version macro is joined to the literal at compile time.
        QCOMPARE(messages.texts, QStringList{"Metronome バージョン " METRONOME_VERSION});
        QVERIFY(dialog->isVisible());
    }
};

// Creates the application object the widgets need. The moc include is needed because the Q_OBJECT
// class is defined in this .cpp file.
QTEST_MAIN(frmSettingTest)
#include "frmSettingTest.moc"
