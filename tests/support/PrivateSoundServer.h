#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

enum class SoundServerKind { PulseAudio, PipeWire };

inline const char* Name(SoundServerKind kind) { return kind == SoundServerKind::PipeWire ? "PipeWire" : "PulseAudio"; }

inline void PrintTo(SoundServerKind kind, std::ostream* out) { *out << Name(kind); }

// The servers the sound tests run on, named in the tests' names.
inline const auto kSoundServers = testing::Values(SoundServerKind::PipeWire, SoundServerKind::PulseAudio);
inline std::string SoundServerName(const testing::TestParamInfo<SoundServerKind>& info) { return Name(info.param); }

// The samples of a recording that are not silence.
inline std::size_t CountSounding(const std::vector<float>& samples)
{
    return static_cast<std::size_t>(std::count_if(samples.begin(), samples.end(), [](float s) { return s != 0.0f; }));
}

// What the sink played while it was recorded, interleaved stereo, and how many
// cycles of its graph the server reported as xruns meanwhile: in each, a
// block of silence may have slipped into a stream or the recording, or a
// block of them been lost (PipeWire). None on PulseAudio, which renders
// what a stall held up once it goes on.
struct SinkRecording {
    std::vector<float> samples;
    int xruns = 0;
};

// A sound server of the test's own, for as long as the object lives: a
// PulseAudio, or a PipeWire with its PulseAudio service as desktops have it.
// Its only output is a null sink that takes the program's format unchanged,
// so a recording of it holds every sample as played. Clients of this process
// find it through PULSE_SERVER, which is put back afterwards. The server can
// be stopped and started again on the same socket, as a user's server
// restarts.
class PrivateSoundServer {
public:
    explicit PrivateSoundServer(SoundServerKind kind) : kind_(kind)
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
        xrunWatcher_.kill();
        xrunWatcher_.waitForFinished();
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
        server_.setStandardOutputFile(QProcess::nullDevice());
        server_.setStandardErrorFile(QProcess::nullDevice());
        if (kind_ == SoundServerKind::PipeWire) {
            server_.start(PRIVATE_PIPEWIRE, {QString::fromStdString(folder_.string()), "test_sink"});
            const auto ready = folder_ / "ready";
            for (int i = 0; i < 400 && server_.state() != QProcess::NotRunning && !std::filesystem::exists(ready);
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (!std::filesystem::exists(ready)) {
                throw std::runtime_error("the sound server did not start");
            }
            return;
        }
        server_.start("pulseaudio",
                      {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disable-shm=yes", "-L",
                       "module-null-sink sink_name=test_sink rate=48000 channels=2 format=float32le", "-L",
                       "module-native-protocol-unix auth-anonymous=1 socket="
                           + QString::fromStdString((folder_ / "pulse.sock").string())});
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

    // Records everything the sink plays from now on, until TakeRecording,
    // and on PipeWire counts the server's xruns meanwhile.
    void StartRecording()
    {
        // PipeWire runs its whole graph in blocks as small as the least latency
        // any stream asks for, and slips blocks of silence into streams at
        // small ones: 30 ms keeps its default 1024 frames. PulseAudio's null
        // sink keeps a latency as large as its listeners allow, and a stream
        // opened then starts that much late: 5 ms keeps it short.
        const QString latency = kind_ == SoundServerKind::PipeWire ? "30" : "5";
        recorder_.setProcessEnvironment(Environment());
        recorder_.start("parec", {"--device=test_sink.monitor", "--format=float32le", "--rate=48000", "--channels=2",
                                  "--latency-msec=" + latency, "--raw", QString::fromStdString(Recording().string())});
        recorder_.waitForStarted();
        // Once the sink's sound reaches the file, nothing played is missed;
        // once the sink's latency is down, a new stream starts at once.
        for (int i = 0; i < 200
                        && !(std::filesystem::exists(Recording()) && std::filesystem::file_size(Recording()) > 0
                             && SinkLatencyIsShort());
             ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (kind_ == SoundServerKind::PipeWire) {
            xrunWatcher_.setProcessEnvironment(Environment());
            xrunWatcher_.start(PIPEWIRE_XRUNS, {QString::fromStdString((folder_ / "runtime").string())});
            // Once it watches, no xrun goes unseen; an xrun missed would only make the test stricter.
            xrunWatcher_.waitForReadyRead(5000);
        }
    }

    SinkRecording TakeRecording()
    {
        SinkRecording recording;
        if (xrunWatcher_.state() != QProcess::NotRunning) {
            xrunWatcher_.terminate();
            xrunWatcher_.waitForFinished();
            const QString report = QString::fromUtf8(xrunWatcher_.readAllStandardOutput());
            const qsizetype at = report.indexOf("xruns ");
            recording.xruns = at >= 0 ? report.mid(at + 6).trimmed().toInt() : 0;
        }
        recorder_.terminate();
        recorder_.waitForFinished();
        recording.samples = RecordedSoFar();
        return recording;
    }

    // Whether the recording holds any sound yet.
    bool HeardAnything() const { return CountSounding(RecordedSoFar()) > 0; }

    // How many playback streams the server has.
    int Streams() const { return static_cast<int>(Pactl({"list", "short", "sink-inputs"}).count('\n')); }

    // The playback streams with their properties, as a volume mixer sees them.
    QString SinkInputs() const { return Pactl({"list", "sink-inputs"}); }

    // PipeWire only: runs its graph in blocks of 'frames' frames (0: as it chooses).
    void ForceQuantum(int frames)
    {
        QProcess metadata;
        QProcessEnvironment environment = Environment();
        environment.insert("XDG_RUNTIME_DIR", QString::fromStdString((folder_ / "runtime").string()));
        metadata.setProcessEnvironment(environment);
        metadata.start("pw-metadata", {"-n", "settings", "0", "clock.force-quantum", QString::number(frames)});
        metadata.waitForFinished();
    }

    // Stops and resumes the server's process, as a server that hangs.
    void Freeze() { Signal(SIGSTOP); }
    void Thaw() { Signal(SIGCONT); }

private:
    std::vector<float> RecordedSoFar() const
    {
        std::ifstream file(Recording(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        std::vector<float> samples(bytes.size() / sizeof(float));
        std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
        return samples;
    }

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

    bool SinkLatencyIsShort() const
    {
        const QString sinks = Pactl({"list", "sinks"});
        const qsizetype at = sinks.indexOf("Latency: ");
        return at >= 0 && sinks.mid(at + 9).section(' ', 0, 0).toLongLong() < 50000;
    }

    // Signals the server's process and those it started (PipeWire's are several).
    void Signal(int number) const
    {
        const auto server = static_cast<pid_t>(server_.processId());
        ::kill(server, number);
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // pid (name) state ppid ...: the name may hold spaces, not a ')'.
            const auto close = line.rfind(')');
            int parent = 0;
            if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %*c %d", &parent) == 1
                && parent == server) {
                ::kill(static_cast<pid_t>(std::stoi(entry.path().filename().string())), number);
            }
        }
    }

    SoundServerKind kind_;
    std::filesystem::path folder_;
    std::optional<std::string> oldServer_;
    QProcess server_;
    QProcess recorder_;
    QProcess xrunWatcher_;
};
