#include "frmSetting.h"

#include "Fonts.h"
#include "Module1.h"
#include "TimerInterval.h"
#include "Twips.h"
#include "frmMetronome.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
const QString kPatternWarning = QStringLiteral("0か1を入力してください");
}

frmSetting::frmSetting(frmMetronome& main, Module1& module, const PlatformServices& services)
    : main_(main), module_(module), services_(services)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("設定詳細"));
    // A window of its own rather than one owned by the hidden main window, so
    // that it keeps its own place in the taskbar while it stands in for it.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                   | Qt::WindowCloseButtonHint);

    const double tpp = services_.screen.TwipsPerPixel();
    setFixedSize(TwipsToPixels(5745, tpp), TwipsToPixels(2370, tpp));
    const auto place = [tpp](QWidget* control, int left, int top, int width, int height) {
        control->setGeometry(TwipsToPixels(left, tpp), TwipsToPixels(top, tpp), TwipsToPixels(width, tpp),
                             TwipsToPixels(height, tpp));
    };

    // Created in tab order: the focus chain follows the order of creation.
    txtInterval = new QLineEdit(QStringLiteral("500"), this);
    place(txtInterval, 1320, 240, 1095, 270);
    txtSelect = new QLineEdit(QStringLiteral("001"), this);
    place(txtSelect, 1320, 720, 2055, 270);
    チェック常に手前に表示 = new QCheckBox(QStringLiteral("常に手前に表示"), this);
    place(チェック常に手前に表示, 3840, 240, 1695, 180);
    コマンドバージョン情報 = new QPushButton(QStringLiteral("バージョン情報"), this);
    place(コマンドバージョン情報, 3960, 720, 1455, 375);
    cmdOK = new QPushButton(QStringLiteral("OK"), this);
    place(cmdOK, 1920, 1800, 855, 375);
    cmdCancel = new QPushButton(QStringLiteral("Cancel"), this);
    place(cmdCancel, 3000, 1800, 855, 375);
    Label1 = new QLabel(QStringLiteral("間\u3000\u3000\u3000隔(1/1000秒)"), this);
    place(Label1, 240, 240, 975, 375);
    Label2 = new QLabel(QStringLiteral("音\u3000\u3000\u3000程"), this);
    place(Label2, 240, 720, 975, 255);
    // The ideographic spaces carry the second example onto a line of its own.
    Label3 = new QLabel(QStringLiteral("音程の例：低・低・高なら\"001\"") + QString(7, QChar(0x3000))
                            + QStringLiteral("低・低・高・高なら\"0011\""),
                        this);
    place(Label3, 360, 1200, 3135, 375);
    for (QLabel* label : {Label1, Label2, Label3}) {
        label->setFont(JapaneseGothicFont());
        // Captions start at the top and wrap inside their boxes, which are
        // sized for the second lines of Label1 and Label3.
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
    }

    connect(txtSelect, &QLineEdit::textChanged, this, &frmSetting::txtSelect_Change);
    connect(コマンドバージョン情報, &QPushButton::clicked, this, &frmSetting::コマンドバージョン情報_Click);
    connect(cmdOK, &QPushButton::clicked, this, &frmSetting::cmdOK_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmSetting::cmdCancel_Click);

    for (QWidget* control : std::initializer_list<QWidget*>{txtInterval, txtSelect, チェック常に手前に表示,
                                                            コマンドバージョン情報, cmdOK, cmdCancel})
        control->installEventFilter(this);
}

void frmSetting::Form_Load()
{
    main_.hide();
    CentreOnScreen();
    const Settings& settings = module_.Settings;
    txtInterval->setText(QString::fromStdString(settings.IntervalText));
    txtSelect->setText(QString::fromStdString(settings.Pattern));
    // Any value but 0 keeps the main window on top (ApplyOnTop), so it shows as ticked.
    チェック常に手前に表示->setChecked(settings.OnTop != 0);
}

void frmSetting::CentreOnScreen()
{
    // Centred by the outer size. This window's frame is not known before the
    // window manager has framed it, but the main window, already framed by the
    // same window manager, wears the same one.
    const QRect mainFrame = main_.frameGeometry();
    const QRect mainClient = main_.geometry();
    const double tpp = services_.screen.TwipsPerPixel();
    const double outerWidth = (width() + mainFrame.width() - mainClient.width()) * tpp;
    const double outerHeight = (height() + mainFrame.height() - mainClient.height()) * tpp;
    // Before the first show, move() places the outer corner.
    move(TwipsToPixels((services_.screen.WidthTwips() - outerWidth) / 2, tpp),
         TwipsToPixels((services_.screen.HeightTwips() - outerHeight) / 2, tpp));
}

void frmSetting::txtSelect_Change()
{
    if (txtSelect->text().isEmpty()) {
        services_.messages.ShowMessage(this, kPatternWarning);
        txtSelect->setText(QStringLiteral("0")); // checked again here, and passes
    }
    // One warning for each character that is not a beat, on every change; the
    // text stays as the user left it. Characters, not UTF-16 units, are counted.
    const qsizetype length = txtSelect->text().toUcs4().size();
    for (qsizetype i = 0; i < length; ++i) {
        const QList<uint> text = txtSelect->text().toUcs4();
        if (i < text.size() && text[i] != U'0' && text[i] != U'1')
            services_.messages.ShowMessage(this, kPatternWarning);
    }
}

bool frmSetting::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && Form_KeyPress(static_cast<const QKeyEvent&>(*event)))
        return true;
    return QWidget::eventFilter(watched, event);
}

bool frmSetting::Form_KeyPress(const QKeyEvent& key)
{
    // Return moves on to the next control, as Tab does; it never presses a button.
    if (key.key() != Qt::Key_Return && key.key() != Qt::Key_Enter)
        return false;
    services_.keys.SendTab(*this);
    return true;
}

void frmSetting::cmdOK_Click()
{
    // The settings file keeps each text between double quotes and so cannot carry one.
    for (QLineEdit* box : {txtInterval, txtSelect}) {
        if (const qsizetype quote = box->text().indexOf(u'"'); quote >= 0) {
            services_.messages.ShowMessage(this,
                                           QStringLiteral("「\"」は使えません。間隔と音程から取り除いてください"));
            box->setFocus();
            box->setSelection(quote, 1);
            return;
        }
    }
    const std::string intervalText = txtInterval->text().toStdString();
    const auto interval = TimerIntervalFromText(intervalText);
    if (!interval) {
        services_.messages.ShowMessage(this, QStringLiteral("間隔には%1から%2までの数を入力してください")
                                                 .arg(kMinimumIntervalMilliseconds)
                                                 .arg(kMaximumIntervalMilliseconds));
        txtInterval->setFocus();
        txtInterval->selectAll();
        return;
    }

    Settings& settings = module_.Settings;
    settings.IntervalText = intervalText;
    settings.Pattern = txtSelect->text().toStdString();
    services_.Timer1.SetInterval(*interval);
    settings.OnTop = チェック常に手前に表示->isChecked() ? 1 : 0;
    main_.ApplyOnTop();
    close();
}

void frmSetting::cmdCancel_Click() { close(); }

void frmSetting::コマンドバージョン情報_Click()
{
    services_.messages.ShowMessage(
        this, QStringLiteral("%1 バージョン %2").arg(platform::kProgramTitle, QStringLiteral(METRONOME_VERSION)));
}

// The close box, OK and Cancel all come here.
void frmSetting::closeEvent(QCloseEvent* event)
{
    Form_Unload();
    event->accept();
}

void frmSetting::Form_Unload()
{
    main_.show();
    // The keyboard goes back with it; a window manager that guards against
    // windows taking the focus would otherwise leave it nowhere.
    main_.activateWindow();
}
