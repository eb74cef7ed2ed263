// Synthetic backend recordings for replay tests: calls are appended one by one, each a
// millisecond after the previous, after the empty call that loading puts first.
#pragma once
#include <memory>
#include <vector>

#include "fake-time-service.h"
#include "mock/recording.h"

namespace ox2_test {

struct recording_script {
    explicit recording_script(std::shared_ptr<liborvix::platform::replayed_event_sink> sink = nullptr)
        : store(std::make_shared<liborvix::platform::recording>(clock, std::move(sink))) {
        store->add_call({0, liborvix::platform::call_type::none});
        clock->set_time(0);
    }

    // The new call's index in the recording.
    int add(int entity, liborvix::platform::call_type type, const std::function<void(liborvix::platform::call&)>& fill = {}) {
        clock->advance(1);
        store->add_call({entity, type}, [&](liborvix::platform::call& c) {
            if (fill) fill(c);
        });
        return static_cast<int>(store->call_count() - 1);
    }
    int blob(const std::vector<uint8_t>& bytes) { return store->save_blob(bytes.data(), bytes.size()); }
    int profile_blob(const liborvix::platform::stream_profile& p) {
        std::vector<uint8_t> bytes;
        for (uint32_t field : {p.width, p.height, p.fps, p.format})
            for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(field >> (8 * b)));
        return blob(bytes);
    }
    // A call naming the one profile `p` (a commit or a close).
    int add_profile_call(int entity, liborvix::platform::call_type type, const liborvix::platform::stream_profile& p) {
        clock->advance(1);
        store->save_stream_profiles({p}, {entity, type});
        return static_cast<int>(store->call_count() - 1);
    }
    // A frame of `p` with the given pixels stored as `kind` (0 size only, 1 raw, 2 compressed).
    int add_frame(int entity, const liborvix::platform::stream_profile& p, int kind, const std::vector<uint8_t>& stored,
                  int size, const std::vector<uint8_t>& metadata = {}) {
        const int profile = profile_blob(p), pixels = kind == 0 ? -1 : blob(stored), meta = blob(metadata);
        return add(entity, liborvix::platform::call_type::uvc_frame, [&](liborvix::platform::call& c) {
            c.param1 = profile, c.param2 = pixels, c.param3 = kind, c.param4 = size, c.param5 = meta;
            c.param6 = static_cast<int>(metadata.size());
        });
    }

    std::shared_ptr<fake_time_service> clock = std::make_shared<fake_time_service>();
    std::shared_ptr<liborvix::platform::recording> store;
};

}  // namespace ox2_test
