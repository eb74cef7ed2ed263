/*
 * Keeps one static set of the playback devices in use: constructing a claim inserts the device's
 * address and throws if it is already there, destroying the claim erases it, both under one mutex.
 */
#include "pipeline/playback-claim.h"

#include <mutex>
#include <set>

#include "exceptions.h"
#include "media/playback/playback_device.h"

namespace liborvix {

namespace {

std::mutex& claims_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<const playback_device*>& claimed() {
    static std::set<const playback_device*> devices;
    return devices;
}

}  // namespace

pipeline_playback_claim::pipeline_playback_claim(std::shared_ptr<playback_device> device) : device_(std::move(device)) {
    std::lock_guard<std::mutex> lock(claims_mutex());
    // A throw here leaves the object unconstructed, so its destructor does not run and the first
    // holder's entry stays.
    if (!claimed().insert(device_.get()).second)
        throw wrong_api_call_sequence_exception("File \"" + device_->get_file_name() +
                                                "\" is already playing in another pipeline");
}

pipeline_playback_claim::~pipeline_playback_claim() {
    std::lock_guard<std::mutex> lock(claims_mutex());
    claimed().erase(device_.get());
}

}  // namespace liborvix
