#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace platform {

// A playback stream on the system's sound device, as the beat scheduler
// drives it, kept apart from what decides the sound: it opens, takes frames,
// and reports which frame is heard when. Frames are counted from the
// stream's start and played one after the other at the device's rate. Every
// function is called on the stream's sound thread (StreamSchedule), but Wake.
class SoundDevice {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // Fills 'count' interleaved frames, the stream's from 'first' on.
    using Renderer = std::function<void(float* out, std::int64_t first, std::size_t count)>;

    enum class State { Opening, Open, Failed };

    // Frame 'heard' was heard at 'at'; while not 'running' the device holds
    // the stream where it is.
    struct Report {
        TimePoint at;
        double heard = 0.0;
        bool running = true;
    };

    virtual ~SoundDevice() = default;

    // Where opening the stream has come to; it begins when the device is made.
    virtual State Opened() = 0;

    // The latest report that can be trusted, if any; asks the device for a
    // fresh one for the next call.
    virtual std::optional<Report> LatestReport() = 0;

    // By the latest report, at 'now': the first frame that can still be
    // written so that it is heard, and the frame after the last one the
    // device's buffer can hold. Frame 0 for both before a report.
    virtual std::int64_t Soonest(TimePoint now) const = 0;
    virtual std::int64_t Reach(TimePoint now) const = 0;

    // Whether the device counts its frames on while the stream has run dry.
    // One that does not plays silence of its own that no frame counts, which
    // would move every later frame: it must be fed up to Soonest.
    virtual bool CountsOnWhenDry() const = 0;

    // Writes 'count' frames from 'first' on, as 'render' fills them. 'first'
    // is never before a frame written already, and after the frame following
    // them only on a device that counts on when dry. False when the device failed.
    virtual bool Write(std::int64_t first, std::size_t count, const Renderer& render) = 0;

    // Waits until 'until' or Wake; when 'listen', also until the device has
    // news (it opened, or reported).
    virtual void Wait(TimePoint until, bool listen) = 0;

    // Any thread: ends the current or next Wait at once.
    virtual void Wake() = 0;
};

}
