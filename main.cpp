#include "FileService.h"
#include "Fonts.h"
#include "Module1.h"
#include "ProgramIcon.h"
#include "QtBeatTimer.h"
#include "WindowServices.h"
#include "WindowSystem.h"
#include "frmMetronome.h"

#ifdef _WIN32
#include "WasapiSoundService.h"
using SystemSoundService = platform::WasapiSoundService;
#else
#include "PulseSoundService.h"
#include "TerminationSignals.h"
using SystemSoundService = platform::PulseSoundService;
#endif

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
    // ahead of each beat's sound, at the pace the sound side gives, and each
    // tick hands its beat's click over with the beat's number.
    SystemSoundService sound;
    platform::QtBeatTimer Timer1(sound, sound.Lookahead());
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
#ifndef _WIN32
    // Windows ends a program through its windows, which Qt passes on as the
    // end of the session below.
    platform::HandleTerminationSignals(terminate);
#endif
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, terminate);

    window.Form_Load();
    window.show();
    return QApplication::exec();
}
