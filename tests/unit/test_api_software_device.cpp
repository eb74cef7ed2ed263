// A software device driven through the exported functions alone: two sensors, frames pushed by
// hand, synchronised into pairs by a sync block fed from the frame callbacks.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "liborvix2/ox2.h"

namespace {

std::atomic<int> deleted{0};
// The cast has to match the uint16_t array allocated in frame_of, since delete[] needs the type
// used by new[].
void count_deletion(void* pixels) {
    ++deleted;
    delete[] static_cast<uint16_t*>(pixels);
}

// The user pointer is the sync block. The frame is not released here because processing it hands
// it over to the block. Errors are dropped, so a failure would show up as missing sets in the
// test.
void feed_block(ox2_frame* frame, void* block) {
    ox2_error* e = nullptr;
    ox2_process_frame(static_cast<ox2_processing_block*>(block), frame, &e);
    ox2_free_error(e);
}

// Collects the error of a whole test in one place and checks it at scope end. Declared first in a
// test, it is destroyed last, after the other locals.
struct no_error {
    ~no_error() { EXPECT_EQ(error, nullptr) << (error ? ox2_get_error_message(error) : ""); ox2_free_error(error); }
    ox2_error* error = nullptr;
};

// A 4 x 2 image with 2 bytes per pixel, hence a stride of 8. The timestamp depends on the number
// alone, so frame 3 of either stream is stamped 99.9, and that lets the sync block match the two.
ox2_software_video_frame frame_of(const ox2_stream_profile* profile, int number) {
    return {new uint16_t[4 * 2](), count_deletion, 8, 2, 33.3 * number, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK, number,
            profile};
}

}  // namespace

TEST(ApiSoftwareDevice, PushedFramesComeOutAsDepthAndInfraredPairs) {
    // The counter is global and must be cleared in case the test runs more than once in a process.
    deleted = 0;
    no_error ok;
    ox2_device* dev = ox2_create_software_device(&ok.error);
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &ok.error), "Software-Device");
    ox2_sensor* depth = ox2_software_device_add_sensor(dev, "Depth", &ok.error);
    ox2_sensor* infrared = ox2_software_device_add_sensor(dev, "Infrared", &ok.error);
    const ox2_stream_profile* depth_profile = ox2_software_sensor_add_video_stream(
            depth, {OX2_STREAM_DEPTH, 0, 1, 4, 2, 30, 2, OX2_FORMAT_Z16, {}}, &ok.error);
    const ox2_stream_profile* ir_profile = ox2_software_sensor_add_video_stream(
            infrared, {OX2_STREAM_INFRARED, 1, 2, 4, 2, 30, 2, OX2_FORMAT_Y16, {}}, &ok.error);
    // Chooses how this device's streams are matched and is set before the frames flow. DI pairs
    // depth with infrared.
    ox2_software_device_create_matcher(dev, OX2_MATCHER_DI, &ok.error);

    ox2_processing_block* sync = ox2_create_sync_processing_block(&ok.error);
    ox2_frame_queue* sets = ox2_create_frame_queue(16, &ok.error);
    // The output queue is attached before the sensors start, so no set can leave the block without
    // a place to go. Its capacity of 16 is well above the 6 sets expected.
    ox2_start_processing_queue(sync, sets, &ok.error);
    ox2_open(depth, depth_profile, &ok.error);
    ox2_open(infrared, ir_profile, &ok.error);
    ox2_start(depth, feed_block, sync, &ok.error);
    ox2_start(infrared, feed_block, sync, &ok.error);

    constexpr int frames = 5;
    for (int n = 1; n <= frames; ++n) {
        // Depth is pushed before infrared in each round, and the order of the first two results
        // checked below follows from it.
        ox2_software_sensor_on_video_frame(depth, frame_of(depth_profile, n), &ok.error);
        ox2_software_sensor_on_video_frame(infrared, frame_of(ir_profile, n), &ok.error);
    }

    std::vector<std::map<ox2_stream, unsigned long long>> pairs;
    ox2_frame* set = nullptr;
    // Polling does not wait, so the loop relies on the pushes above having run through the
    // callback and the block before they returned.
    while (ox2_poll_for_frame(sets, &set, &ok.error)) {
        std::map<ox2_stream, unsigned long long> parts;
        for (int i = 0; i < ox2_embedded_frames_count(set, &ok.error); ++i) {
            // An extracted part carries its own reference and is released separately from the set
            // that contains it.
            ox2_frame* part = ox2_extract_frame(set, i, &ok.error);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(ox2_get_frame_stream_profile(part, &ok.error), &stream, &format, &index, &uid,
                                        &fps, &ok.error);
            parts[stream] = ox2_get_frame_number(part, &ok.error);
            ox2_release_frame(part);
        }
        ox2_release_frame(set);
        pairs.push_back(parts);
    }
    // Until a stream's first frame has arrived the block does not wait for it: the first depth
    // and infrared frames leave alone, every later one in its pair.
    ASSERT_EQ(pairs.size(), static_cast<size_t>(frames + 1));
    EXPECT_EQ(pairs[0], (std::map<ox2_stream, unsigned long long>{{OX2_STREAM_DEPTH, 1}}));
    EXPECT_EQ(pairs[1], (std::map<ox2_stream, unsigned long long>{{OX2_STREAM_INFRARED, 1}}));
    // The two lone frames take places 0 and 1, so from 2 on the index equals the frame number:
    // pairs[2] holds both frames numbered 2, up to pairs[5].
    for (int n = 2; n <= frames; ++n) {
        const auto& pair = pairs[static_cast<size_t>(n)];
        EXPECT_EQ(pair.size(), 2u);
        EXPECT_EQ(pair.at(OX2_STREAM_DEPTH), static_cast<unsigned long long>(n));
        EXPECT_EQ(pair.at(OX2_STREAM_INFRARED), static_cast<unsigned long long>(n));
    }

    // Both sensors stop before the block is deleted, because their callbacks hold a bare pointer
    // to it.
    ox2_stop(depth, &ok.error);
    ox2_stop(infrared, &ok.error);
    ox2_close(depth, &ok.error);
    ox2_close(infrared, &ok.error);
    ox2_delete_processing_block(sync);
    ox2_delete_frame_queue(sets);
    ox2_delete_sensor(depth);
    ox2_delete_sensor(infrared);
    ox2_delete_device(dev);
    // Five frames on each of two sensors give 10 buffers. They are counted only after the queue,
    // block and handles are gone, so a frame kept or freed twice anywhere shows up here.
    EXPECT_EQ(deleted, 2 * frames);
}

// Unique ids need to differ only within one sensor: id 41 is refused the second time on A but
// accepted on B.
TEST(ApiSoftwareDevice, RepeatedUniqueIdWithinASensorIsRefused) {
    ox2_device* dev = ox2_create_software_device(nullptr);
    ox2_sensor* a = ox2_software_device_add_sensor(dev, "A", nullptr);
    ox2_sensor* b = ox2_software_device_add_sensor(dev, "B", nullptr);
    const ox2_video_stream stream{OX2_STREAM_COLOR, 0, 41, 4, 2, 30, 2, OX2_FORMAT_YUYV, {}};
    ox2_error* e = nullptr;
    EXPECT_NE(ox2_software_sensor_add_video_stream(a, stream, &e), nullptr);
    EXPECT_EQ(ox2_software_sensor_add_video_stream(a, stream, &e), nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "Stream unique ID already exist!");
    ox2_free_error(e);
    e = nullptr;
    EXPECT_NE(ox2_software_sensor_add_video_stream(b, stream, &e), nullptr);
    EXPECT_EQ(e, nullptr);
    // The refused stream must not have been added, so A still lists one profile.
    ox2_stream_profile_list* profiles = ox2_get_stream_profiles(a, nullptr);
    EXPECT_EQ(ox2_get_stream_profiles_count(profiles, nullptr), 1);
    ox2_delete_stream_profiles_list(profiles);
    ox2_delete_sensor(a);
    ox2_delete_sensor(b);
    ox2_delete_device(dev);
}

namespace {

// Pixels whose deleter calls are counted one by one.
std::mutex deleted_mutex;
std::vector<void*> deleted_pixels;
// Records the address under the lock and frees the memory after leaving it. The array type must
// match the uint8_t buffers allocated by the tests below.
void delete_and_count(void* pixels) {
    {
        std::lock_guard<std::mutex> lock(deleted_mutex);
        deleted_pixels.push_back(pixels);
    }
    delete[] static_cast<uint8_t*>(pixels);
}
// Looks a buffer up by address, so the answer holds only since the list was last cleared; the
// allocator may hand out the same address again.
size_t deletions_of(void* pixels) {
    std::lock_guard<std::mutex> lock(deleted_mutex);
    return static_cast<size_t>(std::count(deleted_pixels.begin(), deleted_pixels.end(), pixels));
}

// Where a software sensor stands when a frame is pushed.
enum class sensor_state { opened, streaming, capped, stopped, closed };

// A software device with a 4 x 2 Z16 stream, brought to a state; it holds every frame delivered.
struct push_rig {
    // Walks the sensor through open, start, stop and close and ends the walk at the requested
    // state. A closed sensor has therefore also been started and stopped.
    explicit push_rig(sensor_state state) {
        dev = ox2_create_software_device(nullptr);
        sensor = ox2_software_device_add_sensor(dev, "Depth", nullptr);
        other = ox2_software_device_add_sensor(dev, "Other", nullptr);
        profile = ox2_software_sensor_add_video_stream(sensor, {OX2_STREAM_DEPTH, 0, 1, 4, 2, 30, 2, OX2_FORMAT_Z16, {}},
                                                       nullptr);
        // A valid profile that belongs to the other sensor, for the row that pushes it to the
        // wrong one.
        other_profile = ox2_software_sensor_add_video_stream(
                other, {OX2_STREAM_DEPTH, 0, 2, 4, 2, 30, 2, OX2_FORMAT_Z16, {}}, nullptr);
        ox2_open(sensor, profile, nullptr);
        if (state == sensor_state::opened) return;
        // Keeps every frame without releasing it, so the tests decide when the last release
        // happens. The callback holds this rig's address, so the rig must not be copied or moved.
        ox2_start(sensor, [](ox2_frame* f, void* rig) { static_cast<push_rig*>(rig)->held.push_back(f); }, this, nullptr);
        if (state == sensor_state::capped) {
            // With a limit of 1, the single frame pushed next and never released uses up the
            // allowance, and the following push is dropped.
            ox2_set_option(reinterpret_cast<ox2_options*>(sensor), OX2_OPTION_FRAMES_QUEUE_SIZE, 1, nullptr);
            ox2_software_sensor_on_video_frame(sensor, frame(new uint8_t[16]()), nullptr);  // held: the cap is met
        }
        if (state == sensor_state::stopped || state == sensor_state::closed) ox2_stop(sensor, nullptr);
        if (state == sensor_state::closed) ox2_close(sensor, nullptr);
    }
    ~push_rig() {
        // The frames go back before the sensor and device handles are deleted.
        release_held();
        ox2_stop(sensor, nullptr);  // whatever the state: refusals are fine here
        ox2_close(sensor, nullptr);
        ox2_delete_sensor(sensor);
        ox2_delete_sensor(other);
        ox2_delete_device(dev);
    }
    // Clears the list after releasing, so the destructor can call this again without releasing a
    // frame twice.
    void release_held() {
        for (auto* f : held) ox2_release_frame(f);
        held.clear();
    }
    // Describes two rows of 8 bytes, so the buffer must have at least 16 bytes. Every frame names
    // delete_and_count as its deleter.
    ox2_software_video_frame frame(void* pixels) const {
        return {pixels, delete_and_count, 8, 2, 1.0, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, 1, profile};
    }

    ox2_device* dev;
    ox2_sensor* sensor;
    ox2_sensor* other;
    const ox2_stream_profile* profile;
    const ox2_stream_profile* other_profile;
    std::vector<ox2_frame*> held;
};

}  // namespace

// One rule for who owns pushed pixels: a push that reports an error never calls the deleter, so
// the caller frees them itself (a double free under the address sanitizer otherwise); a push that
// succeeds calls it exactly once, at the frame's last release, or at once when the frame is dropped
// at the frames-queue limit.
TEST(ApiSoftwareDevice, APushThatFailsLeavesThePixelsWithTheCallerOneThatSucceedsHandsThemOver) {
    enum outcome { refused, delivered, dropped };
    struct row {
        const char* what;
        sensor_state state;
        // Receives the sensor pointer and the frame record by reference, so a row can spoil either
        // one just before the push.
        std::function<void(push_rig&, ox2_sensor*&, ox2_software_video_frame&)> spoil;
        outcome expected;
        // Compared only for refused rows; the other rows carry UNKNOWN as a filler.
        ox2_exception_type type;
    };
    const auto as_pushed = [](push_rig&, ox2_sensor*&, ox2_software_video_frame&) {};
    constexpr auto UNKNOWN = OX2_EXCEPTION_TYPE_UNKNOWN;
    constexpr auto INVALID = OX2_EXCEPTION_TYPE_INVALID_VALUE;
    constexpr auto SEQUENCE = OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE;
    // The stride rows sit on both sides of the minimum, 4 pixels x 2 bytes = 8: a stride of 7 is
    // refused, and 12 is accepted as 4 bytes of padding per row.
    const std::vector<row> rows = {
            {"a null sensor", sensor_state::streaming,
             [](push_rig&, ox2_sensor*& s, ox2_software_video_frame&) { s = nullptr; }, refused, UNKNOWN},
            {"null pixels", sensor_state::streaming,
             [](push_rig&, ox2_sensor*&, ox2_software_video_frame& f) { f.pixels = nullptr; }, refused, UNKNOWN},
            {"a null profile", sensor_state::streaming,
             [](push_rig&, ox2_sensor*&, ox2_software_video_frame& f) { f.profile = nullptr; }, refused, UNKNOWN},
            {"a profile of another sensor", sensor_state::streaming,
             [](push_rig& r, ox2_sensor*&, ox2_software_video_frame& f) { f.profile = r.other_profile; }, refused,
             INVALID},
            {"a stride short of a row", sensor_state::streaming,
             [](push_rig&, ox2_sensor*&, ox2_software_video_frame& f) { f.stride = 7; }, refused, INVALID},
            {"3 bytes per pixel on Z16", sensor_state::streaming,
             [](push_rig&, ox2_sensor*&, ox2_software_video_frame& f) { f.bpp = 3; }, refused, INVALID},
            {"before the first start", sensor_state::opened, as_pushed, refused, SEQUENCE},
            {"after stop", sensor_state::stopped, as_pushed, refused, SEQUENCE},
            {"after close", sensor_state::closed, as_pushed, refused, SEQUENCE},
            {"while streaming", sensor_state::streaming, as_pushed, delivered, UNKNOWN},
            {"with padded rows", sensor_state::streaming,
             [](push_rig&, ox2_sensor*&, ox2_software_video_frame& f) { f.stride = 12; }, delivered, UNKNOWN},
            {"beyond the frames-queue limit", sensor_state::capped, as_pushed, dropped, UNKNOWN},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        push_rig rig(r.state);
        // 32 bytes leave room for the largest accepted layout, two padded rows of 12 bytes, or 24.
        auto* pixels = new uint8_t[32]();
        {
            std::lock_guard<std::mutex> lock(deleted_mutex);
            deleted_pixels.clear();  // another row's pixels may have had the same address
        }
        ox2_sensor* sensor = rig.sensor;
        auto record = rig.frame(pixels);
        r.spoil(rig, sensor, record);
        // Already 1 in the capped state, where the rig holds the frame that fills the limit, and 0
        // in the others, so the checks compare with this value.
        const size_t held_before = rig.held.size();
        ox2_error* e = nullptr;
        ox2_software_sensor_on_video_frame(sensor, record, &e);
        if (r.expected == refused) {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(ox2_get_liborvix_exception_type(e), r.type) << ox2_get_error_message(e);
            ox2_free_error(e);
            EXPECT_EQ(rig.held.size(), held_before);
            EXPECT_EQ(deletions_of(pixels), 0u);
            delete[] pixels;  // the caller's still
            continue;
        }
        EXPECT_EQ(e, nullptr) << (e ? ox2_get_error_message(e) : "");
        ox2_free_error(e);
        // A dropped frame counts as success for the caller, so there is no error and no delivery,
        // and the deleter has already run by the time the push returns.
        if (r.expected == dropped) {
            EXPECT_EQ(rig.held.size(), held_before);
            EXPECT_EQ(deletions_of(pixels), 1u);
        } else {
            ASSERT_EQ(rig.held.size(), held_before + 1);
            // The same address must come out: the pixels are handed over, not copied.
            EXPECT_EQ(ox2_get_frame_data(rig.held.back(), nullptr), pixels);
            EXPECT_EQ(deletions_of(pixels), 0u);
        }
        rig.release_held();
        // Delivered pixels are freed by the release just above. For a dropped frame the count must
        // stay at 1, which shows that the deleter is not called again.
        EXPECT_EQ(deletions_of(pixels), 1u);
    }
}

// Two threads list a sensor's streams while a third adds 2,000 and a fourth pushes frames on the
// first: each listing is whole and lives as long as its handle, and every push finds its stream.
TEST(ApiSoftwareDeviceConcurrency, StreamsAddedWhileTwoThreadsListThemAndFramesFlow) {
    constexpr int streams = 2000;
    no_error ok;
    ox2_device* dev = ox2_create_software_device(&ok.error);
    ox2_sensor* sensor = ox2_software_device_add_sensor(dev, "Depth", &ok.error);
    // The id is also used as the stream index. Ids are added in rising order from 0, so a
    // profile's position in a listing must equal its id, and the listing threads check just that.
    const auto stream_of = [](int uid) {
        return ox2_video_stream{OX2_STREAM_DEPTH, uid, uid, 4, 2, 30, 2, OX2_FORMAT_Z16, {}};
    };
    // Added and opened before the threads start, so the pushing thread has a valid stream from its
    // first frame.
    const ox2_stream_profile* first = ox2_software_sensor_add_video_stream(sensor, stream_of(0), &ok.error);
    ox2_open(sensor, first, &ok.error);
    ox2_start(sensor, [](ox2_frame* f, void*) { ox2_release_frame(f); }, nullptr, &ok.error);

    std::atomic<bool> all_added{false};
    // The threads only count failures, and the main thread checks the total once after joining
    // them.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int uid = 1; uid < streams; ++uid)
            if (!ox2_software_sensor_add_video_stream(sensor, stream_of(uid), nullptr)) ++failures;
        // Set even when an add has failed, as the other three threads loop until they see it.
        all_added = true;
    });
    for (int lister = 0; lister < 2; ++lister)
        threads.emplace_back([&] {
            // Local to each listing thread, so a count is compared only with that thread's own
            // earlier listing.
            int seen = 0;
            while (!all_added) {
                ox2_stream_profile_list* list = ox2_get_stream_profiles(sensor, nullptr);
                const int count = ox2_get_stream_profiles_count(list, nullptr);
                if (count < seen) ++failures;  // a stream once listed stays listed
                seen = count;
                for (int i = 0; i < count; ++i) {
                    ox2_stream stream;
                    ox2_format format;
                    int index, uid, fps;
                    // Reads through the list while streams are still being added, which requires
                    // the listing to stay intact until its handle is deleted.
                    ox2_get_stream_profile_data(ox2_get_stream_profile(list, i, nullptr), &stream, &format, &index, &uid,
                                                &fps, nullptr);
                    if (uid != i) ++failures;
                }
                ox2_delete_stream_profiles_list(list);
            }
        });
    // Static because the deleter is passed as a plain function pointer, so its lambda cannot
    // capture a local. It is reset by hand since a static keeps its value between runs.
    static std::atomic<int> pushed_deleted;
    pushed_deleted = 0;
    std::atomic<int> pushed{0};
    threads.emplace_back([&] {
        // Eight 16-bit values make up one 4 x 2 frame, and the buffer is reused for every push.
        // The vector owns the memory, so the deleter only counts.
        std::vector<uint16_t> pixels(8);
        while (!all_added) {
            ox2_error* e = nullptr;
            ox2_software_sensor_on_video_frame(
                    sensor, {pixels.data(), [](void*) { ++pushed_deleted; }, 8, 2, 1.0, OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME, 1, first},
                    &e);
            if (e) {
                ++failures;
                ox2_free_error(e);
            } else {
                ++pushed;
            }
        }
    });
    // The threads use this function's locals by reference, so they must all finish before the
    // checks and before those locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    ox2_stream_profile_list* list = ox2_get_stream_profiles(sensor, &ok.error);
    // The first stream plus the 1,999 added by the thread.
    EXPECT_EQ(ox2_get_stream_profiles_count(list, &ok.error), streams);
    ox2_delete_stream_profiles_list(list);
    ox2_stop(sensor, &ok.error);
    ox2_close(sensor, &ok.error);
    // Each accepted push must have run its deleter once; refused pushes are counted as failures
    // and not here. Compared after stop and close, when no frame is still on its way.
    EXPECT_EQ(pushed_deleted.load(), pushed.load());
    ox2_delete_sensor(sensor);
    ox2_delete_device(dev);
}
