#include "FileService.h"
#include "Fonts.h"
#include "Module1.h"
#include "ProgramIcon.h"
#include "PulseSoundService.h"
#include "QtBeatTimer.h"
#include "TerminationSignals.h"
#include "WindowServices.h"
#include "WindowSystem.h"
#include "frmMetronome.h"

#include <QApplication>

#include <iostream>

int main(int argc, char* argv[])
{
    platform::PreferXwayland();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    MapJapaneseGothic();

    Module1 module;
    // The sound device's clock leads the beat: the timer ticks a lookahead
    // ahead of each beat's sound, at the pace the sound side gives.
    platform::PulseSoundService sound;
    platform::QtBeatTimer Timer1(sound, platform::PulseSoundService::Lookahead());
    sound.SetBeatSource([&Timer1] { return Timer1.BeatInProgress(); });
    platform::QtZOrderService zOrder;
    platform::QtMessageBoxService messages;
    platform::QtScreenMetrics screen;
    platform::SystemFileService files;
    platform::QtKeyInjectionService keys;

    frmMetronome window(module, {sound, Timer1, zOrder, messages, screen, files, keys});
    // A termination signal or the end of the session saves like the close box,
    // but with nobody to click OK: a failed save goes to standard error, and
    // exit() also ends any message box or dialog that would wait for a click.
    const auto terminate = [&window] {
        window.CloseForSystem(std::cerr);
        QCoreApplication::exit(0);
    };
    platform::HandleTerminationSignals(terminate);
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, terminate);

    window.Form_Load();
    window.show();
    return QApplication::exec();
}
