#pragma once

#include "PlatformServices.h"

#include <QMainWindow>
#include <QPointer>

#include <iosfwd>

class QAction;
class QMenu;
class QPushButton;
class frmSetting;
struct Module1;

// The main window: a START/STOP button under a one-item menu. Its load is the
// program's start-up, its unload (on close) the shut-down.
class frmMetronome final : public QMainWindow {
public:
    frmMetronome(Module1& module, const PlatformServices& services);
    ~frmMetronome() override;

    void Form_Load();
    // Closes the window for the system (a termination signal, the end of the
    // session) rather than for a person, who may not be there to dismiss a
    // message box: what the save has to report goes to errors as one line.
    void CloseForSystem(std::ostream& errors);
    // Puts this window into or out of the always-on-top layer from Settings.OnTop.
    void ApplyOnTop();

    void cmdStart_Click();
    void Timer1_Timer(std::int64_t beat);
    void メニュー詳細_Click();
    void メニュー位置を保存_Click();
    void メニュー最小化_Click();

    QPushButton* cmdStart;
    QMenu* 設定;
    QAction* メニュー詳細;
    QAction* メニュー位置を保存;
    QAction* メニュー最小化;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void Form_Unload();
    void StopBeat();
    double LeftTwips() const;
    double TopTwips() const;
    void SetLeftTwips(double twips);
    void SetTopTwips(double twips);

    Module1& module_;
    PlatformServices services_;
    bool unloaded_ = false;
    // Where the save reports when the system closes the window; a message box otherwise.
    std::ostream* systemErrors_ = nullptr;
    // The settings dialog while it is open; it deletes itself when it closes.
    QPointer<frmSetting> settingsDialog_;
};
