#pragma once

#include "LeadingSoundService.h"

#include <memory>
#include <optional>

namespace platform {

// Plays clicks through a shared-mode WASAPI stream on the default output
// device. While the beat runs, the stream's frames are its clock: beat k
// starts on frame origin + k * interval, the origin being the frame heard
// when the beat started (by the device's clock), so the first click comes one
// interval after START and no clock model moves a click. Ticks run a
// lookahead ahead of their sound and each click goes into the device's
// buffer on its frame, so a stalled program loses nothing; a click whose
// frame has gone by is dropped, never played late. Stopping the beat takes
// back what has not sounded. The stream lives on a render thread of its own,
// which alone talks to the device: the caller never waits for it. A device
// that fails, disappears or does not answer is opened anew on a later beat.
class WasapiSoundService final : public LeadingSoundService {
public:
    WasapiSoundService();
    ~WasapiSoundService() override;

private:
    struct Stream;

    void OpenStream(const std::optional<Beat>& beat) override;
    void CloseStream() override;
    BeatStream* OpenedStream() const override;

    // Shared with its render thread, which ends on its own once told to.
    std::shared_ptr<Stream> stream_;
};

}
