#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A PulseAudio server of the test's own, for as long as the object lives:
// its only output is a null sink that takes the program's format unchanged,
// so a recording of it holds every sample as played. Clients of this process
// find it through PULSE_SERVER, which is put back afterwards. The server can
// be stopped and started again on the same socket, as a user's server
// restarts.
class PrivateSoundServer {
public:
    PrivateSoundServer()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "sound-server-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no temporary folder");
        }
        folder_ = pattern;
        if (const char* old = std::getenv("PULSE_SERVER")) {
            oldServer_ = old;
        }
        setenv("PULSE_SERVER", ("unix:" + (folder_ / "pulse.sock").string()).c_str(), 1);
        Start();
    }

    ~PrivateSoundServer()
    {
        recorder_.kill();
        recorder_.waitForFinished();
        Stop();
        if (oldServer_) {
            setenv("PULSE_SERVER", oldServer_->c_str(), 1);
        } else {
            unsetenv("PULSE_SERVER");
        }
        std::filesystem::remove_all(folder_);
    }

    PrivateSoundServer(const PrivateSoundServer&) = delete;
    PrivateSoundServer& operator=(const PrivateSoundServer&) = delete;

    void Start()
    {
        server_.setProcessEnvironment(Environment());
        server_.setProgram("pulseaudio");
        server_.setArguments({"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                              "module-null-sink sink_name=test_sink rate=48000 channels=2 format=float32le", "-L",
                              "module-native-protocol-unix auth-anonymous=1 socket="
                                  + QString::fromStdString((folder_ / "pulse.sock").string())});
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start();
        for (int i = 0; i < 200 && !Answers(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (!Answers()) {
            throw std::runtime_error("the sound server did not start");
        }
    }

    void Stop()
    {
        server_.terminate();
        server_.waitForFinished();
    }

    // Records everything the sink plays from now on, until TakeRecording.
    void StartRecording()
    {
        recorder_.setProcessEnvironment(Environment());
        recorder_.setProgram("parec");
        recorder_.setArguments({"--device=test_sink.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                                "--latency-msec=5", "--raw", QString::fromStdString(Recording().string())});
        recorder_.start();
        recorder_.waitForStarted();
        // Once the recorder's stream exists, nothing played is missed.
        for (int i = 0; i < 200 && !Pactl({"list", "short", "source-outputs"}).contains("parec"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<float> TakeRecording()
    {
        recorder_.terminate();
        recorder_.waitForFinished();
        std::ifstream file(Recording(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

    // How many playback streams the server has.
    int Streams() const { return static_cast<int>(Pactl({"list", "short", "sink-inputs"}).count('\n')); }

    // The playback streams with their properties, as a volume mixer sees them.
    QString SinkInputs() const { return Pactl({"list", "sink-inputs"}); }

    // Stops and resumes the server's process, as a server that hangs.
    void Freeze() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
    void Thaw() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }

private:
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        const QString folder = QString::fromStdString(folder_.string());
        environment.insert("HOME", folder);
        environment.insert("XDG_RUNTIME_DIR", folder);
        return environment;
    }

    std::filesystem::path Recording() const { return folder_ / "recording.raw"; }

    QString Pactl(const QStringList& arguments) const
    {
        QProcess pactl;
        pactl.setProcessEnvironment(Environment());
        pactl.start("pactl", arguments);
        pactl.waitForFinished();
        return pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0
                   ? QString::fromUtf8(pactl.readAllStandardOutput())
                   : QString("?");
    }

    bool Answers() const { return Pactl({"info"}) != "?"; }

    std::filesystem::path folder_;
    std::optional<std::string> oldServer_;
    QProcess server_;
    QProcess recorder_;
};
