// The stereo models with colour and motion modules on the USB bench, through the exported
// functions over the live backend (which lists no HID devices): which of them are listed and
// built, and a colour model streaming depth and colour into a synchronising block.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "usb-mount.h"

namespace {

using namespace ox2_cameras;

// Holds the error slot that a run of library calls writes to and frees it when the scope ends, so
// a test that leaves early through an ASSERT still releases it.
struct no_error {
    ~no_error() { ox2_free_error(error); }
    // Copies the text into a string, so the result outlives the error it came from. With no error
    // set it is empty, and that is what the tests compare with to show that a run of calls went
    // well.
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_error* error = nullptr;
};

// The default profile of `stream` among a sensor's profiles.
const ox2_stream_profile* default_profile(const ox2_stream_profile_list* profiles, ox2_stream wanted) {
    // Returns the first match, or null when the stream has no default profile, so callers check
    // before use. Errors are not collected here. The streaming test deletes its profile lists only
    // after both sensors are closed, as the pointer returned was obtained from one of them.
    for (int i = 0; i < ox2_get_stream_profiles_count(profiles, nullptr); ++i) {
        const auto* p = ox2_get_stream_profile(profiles, i, nullptr);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, nullptr);
        if (stream == wanted && ox2_is_stream_profile_default(p, nullptr)) return p;
    }
    return nullptr;
}

// Frames of both sensors go through the synchronising block; what they carried is noted.
struct sync_feed {
    // Static so that it can be passed as a plain callback; the feed travels in `user` and must
    // therefore live until both sensors have stopped.
    static void on_frame(ox2_frame* f, void* user) {
        auto* self = static_cast<sync_feed*>(user);
        {
            // Both sensors report into the same two flags, and the test reads them under this
            // mutex too. The scope ends before the frame is passed on, so the lock is not held
            // while the block works.
            std::lock_guard<std::mutex> lock(self->mutex);
            // The flag can only fall: one frame without a counter keeps it false for the rest of
            // the run. Both queries have to come before the frame is given away below.
            self->with_counter = self->with_counter && ox2_supports_frame_metadata(f, OX2_FRAME_METADATA_FRAME_COUNTER, nullptr);
            self->hardware_clock =
                    self->hardware_clock && ox2_get_frame_timestamp_domain(f, nullptr) == OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK;
        }
        ox2_process_frame(self->sync, f, nullptr);  // takes the frame
    }
    ox2_processing_block* sync = nullptr;
    std::mutex mutex;
    // These start true, so on their own they do not show that a frame came. The test's check for a
    // set with both streams does that.
    bool with_counter = true;
    bool hardware_clock = true;
};

TEST(StereoModulesOnUsb, ModelsWithoutTheirHidDevicesAreNotBuilt) {
    usbsim::testbed bench;
    std::vector<std::shared_ptr<usb_mount>> mounted;
    uint8_t port = 1;
    for (uint16_t pid : {0x0B07, 0x0AD5, 0x0B01}) {
        auto model = std::make_shared<camera_model>(pid);
        auto desc = usb_description_of(*model);
        // Each camera gets a port of its own, 1, 2 and 3 in the order of the product ids.
        desc.ports = {port++};
        // Keeps every mount until the test ends, past the enumeration and both attempts to build.
        mounted.push_back(mount(bench, model, desc));
    }

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    // The motion-only model needs its HID device to be listed; the colour one with motion is
    // listed and then cannot be built.
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 2) << ok.message();
    std::vector<std::string> names, failures;
    for (int i = 0; i < 2; ++i) {
        // A slot per attempt keeps the expected failure out of `ok` and lets each message belong
        // to one device. The text is copied into `failures` before the slot is freed at the end of
        // the pass.
        no_error attempt;
        ox2_device* dev = ox2_create_device(list, i, &attempt.error);
        if (dev) {
            names.emplace_back(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, nullptr));
            ox2_delete_device(dev);
        } else {
            failures.push_back(attempt.message());
            EXPECT_EQ(ox2_get_liborvix_exception_type(attempt.error), OX2_EXCEPTION_TYPE_UNKNOWN);
        }
    }
    // Names and failures are gathered apart, so the order in which the two devices are listed does
    // not matter. Comparing whole vectors also proves that exactly one was built and exactly one
    // failed.
    EXPECT_EQ(names, std::vector<std::string>({"Quellix OrVix K736"}));
    EXPECT_EQ(failures, std::vector<std::string>({"HID device is missing!"}));
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}

TEST(StereoModulesOnUsb, ColourModelStreamsDepthAndColourIntoFrameSets) {
    usbsim::testbed bench;
    auto model = std::make_shared<camera_model>(0x0B07);
    auto mounted = mount(bench, model);

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 1) << ok.message();
    ox2_device* dev = ox2_create_device(list, 0, &ok.error);
    ASSERT_NE(dev, nullptr) << ok.message();
    // Every command of the construction went over the vendor interface (5), none through the
    // depth unit's command control.
    EXPECT_FALSE(model->commands().empty());
    // The check above, that commands did arrive, gives this loop its meaning: without commands it
    // would pass for nothing.
    for (const auto& r : mounted->camera().requests()) EXPECT_FALSE(r.unit() == 3 && r.selector() == 1);

    ox2_sensor_list* sensors = ox2_query_sensors(dev, &ok.error);
    ox2_sensor* depth = ox2_create_sensor(sensors, 0, &ok.error);
    ox2_sensor* colour = ox2_create_sensor(sensors, 1, &ok.error);
    // Sensors are taken by position, 0 for depth and 1 for colour; the name confirms the second.
    EXPECT_STREQ(ox2_get_sensor_info(colour, OX2_CAMERA_INFO_NAME, &ok.error), "RGB Camera");
    ox2_stream_profile_list* depth_profiles = ox2_get_stream_profiles(depth, &ok.error);
    ox2_stream_profile_list* colour_profiles = ox2_get_stream_profiles(colour, &ok.error);
    const auto* z16 = default_profile(depth_profiles, OX2_STREAM_DEPTH);
    const auto* rgb8 = default_profile(colour_profiles, OX2_STREAM_COLOR);
    ASSERT_NE(z16, nullptr);
    ASSERT_NE(rgb8, nullptr);
    int width = 0, height = 0;
    ox2_get_video_stream_resolution(rgb8, &width, &height, &ok.error);
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);

    sync_feed feed;
    // The block and its output queue are joined before either sensor starts, because the callback
    // hands its frames to `feed.sync` from the first one on.
    feed.sync = ox2_create_sync_processing_block(&ok.error);
    ox2_frame_queue* sets = ox2_create_frame_queue(64, &ok.error);
    ox2_start_processing_queue(feed.sync, sets, &ok.error);
    ox2_open(depth, z16, &ok.error);
    ox2_open(colour, rgb8, &ok.error);
    ox2_start(depth, &sync_feed::on_frame, &feed, &ok.error);
    ox2_start(colour, &sync_feed::on_frame, &feed, &ok.error);
    // The slot has been shared by all the setup calls, so this one check stops the test before it
    // waits for frames that could not come.
    ASSERT_EQ(ok.message(), "");
    // The frame clocks run only while both sensors are started: on after the second start, off
    // before the first stop.
    mounted->set_frame_clock(0, true);
    mounted->set_frame_clock(3, true);

    // A set may carry one stream alone, so up to 90 sets are looked at and the search ends at the
    // first that holds both.
    bool both = false;
    for (int i = 0; i < 90 && !both; ++i) {
        no_error wait;
        ox2_frame* set = ox2_wait_for_frame(sets, 5000, &wait.error);
        ASSERT_NE(set, nullptr) << wait.message();
        std::vector<ox2_stream> streams;
        for (int k = 0; k < ox2_embedded_frames_count(set, nullptr); ++k) {
            // An extracted part is released on its own, in addition to the set it came from.
            ox2_frame* part = ox2_extract_frame(set, k, nullptr);
            const auto* p = ox2_get_frame_stream_profile(part, nullptr);
            ox2_stream stream;
            ox2_format format;
            int index, uid, fps;
            ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, nullptr);
            streams.push_back(stream);
            ox2_release_frame(part);
        }
        // Exactly one frame of each stream is asked for, so a set with two depth frames and one
        // colour frame does not count.
        both = std::count(streams.begin(), streams.end(), OX2_STREAM_DEPTH) == 1 &&
               std::count(streams.begin(), streams.end(), OX2_STREAM_COLOR) == 1;
        ox2_release_frame(set);
    }
    EXPECT_TRUE(both);

    mounted->set_frame_clock(0, false);
    mounted->set_frame_clock(3, false);
    ox2_stop(depth, &ok.error);
    ox2_stop(colour, &ok.error);
    ox2_close(depth, &ok.error);
    ox2_close(colour, &ok.error);
    EXPECT_EQ(ok.message(), "");
    {
        std::lock_guard<std::mutex> lock(feed.mutex);
        EXPECT_TRUE(feed.with_counter);
        EXPECT_TRUE(feed.hardware_clock);
    }
    // The block goes only after both sensors are stopped and closed, since their callback uses it.
    // The rest is released roughly in reverse order of creation, ending with the context.
    ox2_delete_processing_block(feed.sync);
    ox2_delete_frame_queue(sets);
    ox2_delete_stream_profiles_list(colour_profiles);
    ox2_delete_stream_profiles_list(depth_profiles);
    ox2_delete_sensor(colour);
    ox2_delete_sensor(depth);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(dev);
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}

}  // namespace
