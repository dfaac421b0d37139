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

int main(int argc, char* argv[])
{
    platform::PreferXwayland();
    QApplication app(argc, argv);
    QApplication::setWindowIcon(ProgramIcon());
    MapJapaneseGothic();

    Module1 module;
    platform::QtBeatTimer Timer1;
    // Each click is placed by the grid time of its tick, and the sound stream
    // runs only while the beat does.
    platform::PulseSoundService sound([&Timer1] { return Timer1.TickInProgress(); });
    Timer1.SetRunningHandler([&sound](bool running) { sound.SetBeatRunning(running); });
    platform::QtZOrderService zOrder;
    platform::QtMessageBoxService messages;
    platform::QtScreenMetrics screen;
    platform::PosixFileService files;
    platform::QtKeyInjectionService keys;

    frmMetronome window(module, {sound, Timer1, zOrder, messages, screen, files, keys});
    // A termination signal or the end of the session shuts down like the close box.
    platform::HandleTerminationSignals([&window] { window.close(); });
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &window, [&window] { window.close(); });

    window.Form_Load();
    window.show();
    return QApplication::exec();
}
