#pragma once

#include "PlatformServices.h"

#include <QWidget>

class QCheckBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;
class frmMetronome;
struct Module1;

// The settings dialog: edits the interval, the pattern and the always-on-top
// choice. It stands in for the main window while it is up, and is built anew
// for each opening and deleted when it closes.
class frmSetting final : public QWidget {
public:
    frmSetting(frmMetronome& main, Module1& module, const PlatformServices& services);

    void Form_Load();

    void txtSelect_Change();
    void cmdOK_Click();
    void cmdCancel_Click();
    void コマンドバージョン情報_Click();

    QLineEdit* txtInterval;
    QLineEdit* txtSelect;
    QCheckBox* チェック常に手前に表示;
    QPushButton* コマンドバージョン情報;
    QPushButton* cmdOK;
    QPushButton* cmdCancel;
    QLabel* Label1;
    QLabel* Label2;
    QLabel* Label3;

protected:
    void closeEvent(QCloseEvent* event) override;
    // The key preview: every key for a control passes here first.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Returns true when the key is to be discarded.
    bool Form_KeyPress(const QKeyEvent& key);
    void Form_Unload();
    void CentreOnScreen();

    frmMetronome& main_;
    Module1& module_;
    PlatformServices services_;
};
