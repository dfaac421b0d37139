#pragma once

#include "ClickMixer.h"
#include "DeviceFormat.h"
#include "GridAnchor.h"
#include "SoundDevice.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

namespace platform {

// A running beat: started at 'start', beat k (k >= 1) heard k intervals later.
struct Beat {
    std::chrono::steady_clock::time_point start;
    std::chrono::milliseconds interval;
};

// One playback stream and the schedule of what goes into it: for a beat,
// its grid on the stream's frames, fixed by the device's first reports; then,
// turn after turn, the clicks handed over written onto their frames as far
// ahead as the device's buffer reaches, silence only where the device must
// be fed, and the device's reports turned into when the beat is heard.
// Outside a beat it plays the clicks handed over at once and ends once they
// have been heard.
//
// Threads: the UI thread hands clicks over through the mixer, reads State
// and OriginHeard, and calls Stop and WakeBy; the stream's sound thread
// calls everything else, and alone uses the device. A stream ends in one
// way: its sound thread leaves its turns (RunOnSoundThread) because it was
// told to stop, the device failed or, outside a beat, its clicks have been
// heard; it then closes the device, which takes back what has not sounded.
class SoundStream {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class State {
        // The device is opening the stream.
        Opening,
        Playing,
        Failed,
        // Stopped, or done with the clicks it was opened for.
        Ended,
    };

    // 'beat': the beat the stream plays, if any; its clicks on its grid
    // unless not 'onGrid' (the naive build's: each where writing goes on).
    SoundStream(std::unique_ptr<SoundDevice> device, std::optional<Beat> beat, bool onGrid = true);

    SoundStream(const SoundStream&) = delete;
    SoundStream& operator=(const SoundStream&) = delete;

    // In a beat, turns come this often, each writing all that is ready; a
    // click to be written sooner wakes the sound thread (WakeBy).
    static constexpr std::chrono::milliseconds kBeatTurn{500};

    // UI thread.
    ClickMixer& Mixer() { return mixer_; }
    State CurrentState() const { return state_.load(std::memory_order_acquire); }
    // When the grid's origin frame is heard, once the grid is fixed.
    std::optional<TimePoint> OriginHeard() const;
    // Tells the sound thread to stop at once, without waiting for it.
    void Stop();
    // Wakes the sound thread if its next turn comes after 'due'.
    void WakeBy(TimePoint due);

    // Sound thread. One turn at 'now': reads the device's report, fixes the
    // grid, writes. Returns when the next turn is due.
    TimePoint Turn(TimePoint now);
    // Whether the sound thread is to leave its turns.
    bool Finished() const;
    // Whether the turns wait for the device's news too: while it opens,
    // until it has reported, and while the grid is fixed.
    bool Listening() const { return listening_; }
    // Waits for the next turn, or for the device's news when listening.
    void Wait(TimePoint until);
    // Closes the device, on the sound thread: what it has not played is dropped.
    void Close();

private:
    // Turns come this often until the device has reported and while the grid
    // is fixed (each asks for a report), while the device opens, and outside
    // a beat.
    static constexpr std::chrono::milliseconds kAnchorTurn{4};
    static constexpr std::chrono::milliseconds kOpeningTurn{50};
    static constexpr std::chrono::milliseconds kOutsideBeatTurn{50};
    // A device that must be fed gets this much silence beyond the first
    // frame that can still be written, so that the next turn may come a
    // little late.
    static constexpr std::int64_t kFeedAhead = kDeviceRate * 30 / 1000;
    // Outside a beat, the stream ends this long after its last click has
    // been heard: room for the device's steps.
    static constexpr std::int64_t kDrainTail = kDeviceRate / 10;

    void SetOriginHeard(TimePoint at);
    // Any thread.
    void WakeDevice();
    // Sound thread: the frame heard at 'now' by 'report'.
    static double HeardNow(const SoundDevice::Report& report, TimePoint now);

    std::unique_ptr<SoundDevice> device_;
    // Between the UI thread's Wake and the sound thread's Close.
    std::mutex deviceMutex_;
    const std::optional<Beat> beat_;
    ClickMixer mixer_{kDeviceChannels};
    std::atomic<State> state_{State::Opening};
    std::atomic<bool> stopping_{false};
    // Nanoseconds on the steady clock; 0 while not known.
    std::atomic<std::int64_t> originHeard_{0};
    std::atomic<std::int64_t> nextTurn_{0};
    // Sound thread only.
    std::optional<GridAnchor> anchor_;
    std::int64_t written_ = 0;
    // Outside a beat: where the last click written ends.
    std::int64_t soundEnd_ = 0;
    bool listening_ = true;
};

// Runs the stream's turns on a sound thread of its own until it is
// finished, then closes its device there. The thread holds the stream, and
// nobody waits for it: a device that hangs holds no caller.
void RunOnSoundThread(std::shared_ptr<SoundStream> stream);

}
