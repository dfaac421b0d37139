#include "BeatPlayer.h"
#include "FileService.h"
#include "Module1.h"
#include "QtBeatTimer.h"
#include "SdlSoundService.h"
#include "SettingsFile.h"

#include <QCoreApplication>

#include <csignal>
#include <iostream>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    std::signal(SIGINT, [](int) { QCoreApplication::quit(); });
    std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });

    Module1 module;
    platform::SdlSoundService sound;
    platform::PosixFileService files;
    platform::QtBeatTimer Timer1;

    ReadSettingsFile(module.Settings);
    Timer1.SetInterval(std::max(1, std::atoi(module.Settings.IntervalText.c_str())));
    Timer1.SetTickHandler([&] { PlayNextBeat(module, sound); });
    module.BeatIndex = 1;
    Timer1.SetEnabled(true);

    const int status = QCoreApplication::exec();
    const WriteResult written = WriteSettingsFile(module.Settings, files);
    if (!written.error.empty())
        std::cerr << written.error << '\n';
    return status;
}
