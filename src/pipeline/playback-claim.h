// A played file delivers each stream to one frame callback: a second pipeline opening and starting
// the same playback device would start without ever getting a set, and unsettle the first. A
// started pipeline therefore holds its playback device for itself.
#pragma once
#include <memory>

namespace liborvix {

class playback_device;

// Marks a playback device as played by one pipeline for the object's life.
class pipeline_playback_claim {
public:
    // wrong_api_call_sequence_exception naming the file when another pipeline holds the device.
    explicit pipeline_playback_claim(std::shared_ptr<playback_device> device);
    ~pipeline_playback_claim();
    pipeline_playback_claim(const pipeline_playback_claim&) = delete;
    pipeline_playback_claim& operator=(const pipeline_playback_claim&) = delete;

private:
    std::shared_ptr<playback_device> device_;  // keeps the marked address from being reused
};

}  // namespace liborvix
