// Exported sensor, profile, streaming, option, region, raw-data and extrinsics functions over a
// device of scripted sensors.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "core/debug.h"
#include "core/roi.h"
#include "environment.h"
#include "frame.h"
#include "notification.h"
#include "unit/api-fakes.h"

using namespace liborvix;

namespace {

// A callback object that counts its frames and its release() calls.
struct counting_callback : ox2_frame_callback {
    // The callback owns the frame it receives, so it must release it after counting.
    void on_frame(ox2_frame* f) override {
        ++frames;
        ox2_release_frame(f);
    }
    // Counts without deleting, because the tests keep these objects on the stack. A second release
    // therefore shows up as a count of 2 rather than as a crash.
    void release() override { ++releases; }
    std::atomic<int> frames{0};
    std::atomic<int> releases{0};
};

// Same stack-friendly counting as above, for the callback a sensor holds for its notifications.
struct counting_notifications : ox2_notifications_callback {
    void on_notification(ox2_notification*) override {}
    void release() override { ++releases; }
    int releases = 0;
};

// A device with one sensor and two profiles. The rig keeps its own shared pointers, so a test can
// act through the exported handles and then inspect the scripted objects behind them.
struct rig {
    rig() {
        // The order matters: tests that take profile 0 from the list expect the 640 x 480 video
        // profile.
        sensor->profiles = {video, motion};
        device->sensors = {sensor};
        device->register_info(OX2_CAMERA_INFO_NAME, "Scripted Camera");
    }

    // The returned handle does not depend on the list, which is deleted here. The caller has to
    // delete the sensor handle.
    ox2_sensor* create_sensor() {
        ox2_sensor_list* list = ox2_query_sensors(&handle, nullptr);
        ox2_sensor* s = ox2_create_sensor(list, 0, nullptr);
        ox2_delete_sensor_list(list);
        return s;
    }

    // The number serves as both stamps of the frame, and tests recognise the frame by it. The
    // holder owns the frame until a test calls take() to pass it to emit().
    frame_holder frame_for_sensor(int number) {
        return frame_holder(frames->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 4, ox2_test::stamped(number, number), true));
    }

    std::shared_ptr<ox2_test::scripted_sensor> sensor = std::make_shared<ox2_test::scripted_sensor>();
    std::shared_ptr<ox2_test::scripted_device> device = std::make_shared<ox2_test::scripted_device>();
    std::shared_ptr<video_stream_profile> video = ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_YUYV, 640, 480);
    std::shared_ptr<motion_stream_profile> motion = std::make_shared<motion_stream_profile>();
    // Initialised from the device member and so declared after it. It is a plain member and must
    // never be given to ox2_delete_device.
    ox2_device handle{nullptr, nullptr, device};
    std::unique_ptr<frame_source> frames = ox2_test::make_source(0);
};

// The user pointer must be a std::atomic<int>, as the cast is unchecked. The frame is released
// here because the callback owns it.
void count_frame(ox2_frame* f, void* user) {
    ++*static_cast<std::atomic<int>*>(user);
    ox2_release_frame(f);
}

}  // namespace

TEST(ApiSensors, SensorHandleOutlivesTheDeviceHandle) {
    rig r;
    // A heap copy of the rig's handle, since ox2_delete_device below deletes the object it is
    // given.
    ox2_device* device = new ox2_device(r.handle);
    ox2_sensor_list* list = ox2_query_sensors(device, nullptr);
    EXPECT_EQ(ox2_get_sensors_count(list, nullptr), 1);
    ox2_sensor* sensor = ox2_create_sensor(list, 0, nullptr);
    ox2_delete_sensor_list(list);
    ox2_delete_device(device);
    r.device.reset();
    ox2_error* e = nullptr;
    // The list and the device handle are gone by now, and the sensor handle alone must still reach
    // its profiles.
    ox2_stream_profile_list* profiles = ox2_get_stream_profiles(sensor, &e);
    EXPECT_EQ(ox2_get_stream_profiles_count(profiles, &e), 2);
    // The way back from sensor to device gives a new handle, which needs its own delete.
    ox2_device* again = ox2_create_device_from_sensor(sensor, &e);
    EXPECT_STREQ(ox2_get_device_info(again, OX2_CAMERA_INFO_NAME, &e), "Scripted Camera");
    EXPECT_EQ(e, nullptr);
    ox2_delete_device(again);
    ox2_delete_stream_profiles_list(profiles);
    ox2_delete_sensor(sensor);
}

// A null list counts as empty, whereas most other calls in these tests treat null as an error.
TEST(ApiSensors, CountOfANullListIsZeroWithoutError) {
    ox2_error* e = nullptr;
    EXPECT_EQ(ox2_get_sensors_count(nullptr, &e), 0);
    EXPECT_EQ(e, nullptr);
}

TEST(ApiProfiles, ProfileRecordsStayUsableAfterTheirList) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    ox2_stream_profile_list* list = ox2_get_stream_profiles(s, nullptr);
    // The pointer refers to a record that belongs to the profile, not to the list, so it stays
    // valid for as long as the rig's sensor keeps the profile.
    const ox2_stream_profile* p = ox2_get_stream_profile(list, 0, nullptr);
    ox2_delete_stream_profiles_list(list);
    int width = 0, height = 0;
    ox2_error* e = nullptr;
    // Either output may be null when the caller wants just one value, and passing two nulls is
    // accepted as well. Starting both variables at 0 shows that the values really were written.
    ox2_get_video_stream_resolution(p, &width, nullptr, &e);
    EXPECT_EQ(width, 640);
    ox2_get_video_stream_resolution(p, nullptr, &height, &e);
    EXPECT_EQ(height, 480);
    ox2_get_video_stream_resolution(p, nullptr, nullptr, &e);
    EXPECT_EQ(e, nullptr);
    ox2_delete_sensor(s);
}

TEST(ApiProfiles, CloneTakesTheNewIdentityAndAFreshUniqueId) {
    rig r;
    // Gives the original an id from the shared counter, so that the inequality below compares two
    // ids that were actually handed out.
    r.video->set_unique_id(environment::get_instance().next_stream_id());
    const ox2_stream_profile* original = r.video->get_c_wrapper();
    ox2_error* e = nullptr;
    ox2_stream_profile* copy = ox2_clone_stream_profile(original, OX2_STREAM_INFRARED, 2, OX2_FORMAT_DISPARITY32, &e);
    ASSERT_NE(copy, nullptr);
    ox2_stream stream;
    ox2_format format;
    int index, uid, fps;
    ox2_get_stream_profile_data(copy, &stream, &format, &index, &uid, &fps, &e);
    EXPECT_EQ(stream, OX2_STREAM_INFRARED);
    EXPECT_EQ(format, OX2_FORMAT_DISPARITY32);
    EXPECT_EQ(index, 2);
    // The clone call takes no frame rate or size, so 30 here and the width of 640 below can only
    // have come from the original.
    EXPECT_EQ(fps, 30);
    EXPECT_NE(uid, r.video->get_unique_id());
    EXPECT_NE(copy, original);
    int width = 0;
    ox2_get_video_stream_resolution(copy, &width, nullptr, &e);
    EXPECT_EQ(width, 640);
    // Changes the copy in place: the same pointer must report the new stream afterwards.
    ox2_set_stream_profile_data(copy, OX2_STREAM_DEPTH, 0, OX2_FORMAT_Z16, &e);
    ox2_get_stream_profile_data(copy, &stream, &format, &index, &uid, &fps, &e);
    EXPECT_EQ(stream, OX2_STREAM_DEPTH);
    EXPECT_EQ(e, nullptr);
    // A clone belongs to the caller, unlike the records obtained from a list or a profile, which
    // are not deleted by the tests.
    ox2_delete_stream_profile(copy);
}

TEST(ApiProfiles, ExtrinsicsOfAStreamToItselfAndOfRegisteredPairs) {
    auto a = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 4);
    auto b = ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 4);
    ox2_extrinsics out;
    ox2_error* e = nullptr;
    ox2_get_extrinsics(a->get_c_wrapper(), a->get_c_wrapper(), &out, &e);
    const auto identity = identity_extrinsics();
    // Compared byte by byte, so a stream's extrinsics to itself must be the exact identity and not
    // merely close to it.
    EXPECT_EQ(std::memcmp(&out, &identity, sizeof out), 0);
    ox2_extrinsics shift = identity;
    shift.translation[0] = 0.05f;
    ox2_register_extrinsics(a->get_c_wrapper(), b->get_c_wrapper(), shift, &e);
    ox2_get_extrinsics(a->get_c_wrapper(), b->get_c_wrapper(), &out, &e);
    EXPECT_FLOAT_EQ(out.translation[0], 0.05f);
    // Only the direction from a to b was registered, and the reverse has to be derived. With an
    // identity rotation the inverse just negates the translation, so 0.05 becomes -0.05.
    ox2_get_extrinsics(b->get_c_wrapper(), a->get_c_wrapper(), &out, &e);
    EXPECT_FLOAT_EQ(out.translation[0], -0.05f);
    EXPECT_EQ(e, nullptr);
}

TEST(ApiStreaming, OpenPassesOwnedProfilesAndRefusesAnUnownedOne) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    const ox2_stream_profile* both[] = {r.video->get_c_wrapper(), r.motion->get_c_wrapper()};
    ox2_error* e = nullptr;
    ox2_open_multiple(s, both, 2, &e);
    EXPECT_EQ(e, nullptr);
    ASSERT_EQ(r.sensor->opened_with.size(), 2u);
    // Compares shared pointers: the sensor must receive the very profile object the rig holds,
    // recovered from its record, and not a copy.
    EXPECT_EQ(r.sensor->opened_with[0], r.video);
    // Closed first, so that the next open is refused because of its profile and the later check of
    // the opened flag is meaningful.
    ox2_close(s, &e);

    // Lives on the stack with no shared pointer owning it, so the sensor could not share ownership
    // of it. The open must fail and leave the sensor closed.
    video_stream_profile unowned;
    ox2_open(s, unowned.get_c_wrapper(), &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_UNKNOWN);
    EXPECT_FALSE(r.sensor->opened);
    ox2_free_error(e);
    ox2_delete_sensor(s);
}

TEST(ApiStreaming, SecondStartFailsAndTheFirstCallbackKeepsReceiving) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    ox2_open(s, r.video->get_c_wrapper(), nullptr);
    std::atomic<int> received{0};
    ox2_error* e = nullptr;
    ox2_start(s, count_frame, &received, &e);
    ASSERT_EQ(e, nullptr);
    counting_callback second;
    ox2_start_cpp(s, &second, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ox2_get_liborvix_exception_type(e), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    ox2_free_error(e);
    // The failed start had already taken over the object and so has to release it, exactly once,
    // even though it never delivered a frame.
    EXPECT_EQ(second.releases, 1);
    // Both frames must reach the first callback, which shows that the refused start did not
    // disturb the running stream.
    r.sensor->emit(r.frame_for_sensor(1).take());
    r.sensor->emit(r.frame_for_sensor(2).take());
    EXPECT_EQ(received, 2);
    EXPECT_EQ(second.frames, 0);
    ox2_stop(s, nullptr);
    ox2_close(s, nullptr);
    ox2_delete_sensor(s);
}

TEST(ApiStreaming, StartCppReleasesTheObjectOnceWhenTheStartFails) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    counting_callback callback;
    ox2_error* e = nullptr;
    // With a null sensor the call fails before it takes over the callback, so the count stays 0
    // and the object is still the caller's.
    ox2_start_cpp(nullptr, &callback, &e);
    EXPECT_EQ(callback.releases, 0);
    ox2_free_error(e);
    e = nullptr;
    // Here the arguments are valid and the start itself fails, as the sensor was never opened.
    // Ownership has passed by then, so the library must release the object.
    ox2_start_cpp(s, &callback, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "start_streaming(...) failed. Sensor was not opened!");
    ox2_free_error(e);
    EXPECT_EQ(callback.releases, 1);
    ox2_delete_sensor(s);
}

TEST(ApiStreaming, StartIntoAQueue) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    ox2_frame_queue* queue = ox2_create_frame_queue(4, nullptr);
    ox2_open(s, r.video->get_c_wrapper(), nullptr);
    ox2_error* e = nullptr;
    ox2_start_queue(s, queue, &e);
    EXPECT_EQ(e, nullptr);
    r.sensor->emit(r.frame_for_sensor(4).take());
    // The timeout is 0, so this works only because emit() has already put the frame in the queue
    // before returning.
    ox2_frame* f = ox2_wait_for_frame(queue, 0, &e);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(ox2_get_frame_number(f, nullptr), 4u);
    ox2_release_frame(f);
    ox2_stop(s, nullptr);
    ox2_close(s, nullptr);
    // Deleted after the stop and close, so the sensor can no longer push into it.
    ox2_delete_frame_queue(queue);
    ox2_delete_sensor(s);
}

TEST(ApiStreaming, NewNotificationCallbackReleasesThePreviousOne) {
    rig r;
    ox2_sensor* s = r.create_sensor();
    counting_notifications first, second;
    ox2_set_notifications_callback_cpp(s, &first, nullptr);
    ox2_set_notifications_callback_cpp(s, &second, nullptr);
    EXPECT_EQ(first.releases, 1);
    EXPECT_EQ(second.releases, 0);
    // Drops the sensor's hold on the second callback and must happen inside the test: second is
    // destroyed before the rig, so a release left to the rig's destructor would reach a dead
    // object.
    r.sensor->notifications.reset();
    EXPECT_EQ(second.releases, 1);
    ox2_delete_sensor(s);
}

TEST(ApiStreaming, NotificationGettersReadTheNotification) {
    notification n(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, 3, OX2_LOG_SEVERITY_ERROR, "Laser hot");
    n.serialized_data = "{}";
    // The record only points at the notification, which must outlive it.
    ox2_notification record{&n};
    ox2_error* e = nullptr;
    EXPECT_STREQ(ox2_get_notification_description(&record, &e), "Laser hot");
    EXPECT_STREQ(ox2_get_notification_serialized_data(&record, &e), "{}");
    EXPECT_EQ(ox2_get_notification_severity(&record, &e), OX2_LOG_SEVERITY_ERROR);
    EXPECT_EQ(ox2_get_notification_category(&record, &e), OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
    EXPECT_EQ(ox2_get_notification_timestamp(&record, &e), n.timestamp);
    EXPECT_EQ(e, nullptr);
}

namespace {
class roi_sensor : public ox2_test::scripted_sensor, public roi_sensor_interface {
public:
    // Stores the region as given, so what a test reads back is exactly what passed the exported
    // function's checks.
    struct method : region_of_interest_method {
        void set(const region_of_interest& r) override { roi = r; }
        region_of_interest get() const override { return roi; }
        region_of_interest roi{};
    };
    region_of_interest_method& get_roi_method() const override { return *method_; }
    // The cast is not checked at run time, so the argument has to be this class's own method type.
    void set_roi_method(std::shared_ptr<region_of_interest_method> m) override {
        method_ = std::static_pointer_cast<method>(m);
    }
    std::shared_ptr<method> method_ = std::make_shared<method>();
};

// Replies with the command reversed, so a reply cannot be mistaken for the input buffer: {1, 2, 3}
// comes back as {3, 2, 1}.
class echo_device : public ox2_test::scripted_device, public debug_interface {
public:
    std::vector<uint8_t> send_receive_raw_data(const std::vector<uint8_t>& input) override {
        sent = input;
        return {input.rbegin(), input.rend()};
    }
    // Starts non-empty so that an empty value proves an empty command arrived.
    std::vector<uint8_t> sent{0xff};
};
}  // namespace

TEST(ApiRegion, BoundsThatPassReachTheMethod) {
    auto sensor = std::make_shared<roi_sensor>();
    // The handle gets a raw pointer, so the shared pointer above must stay alive for the whole
    // test.
    ox2_sensor s({}, sensor.get(), 0);
    ox2_error* e = nullptr;
    // A region whose minimum equals its maximum is within bounds, even at zero. The next call
    // replaces it, and the getter must return the later values.
    ox2_set_region_of_interest(&s, 0, 0, 0, 0, &e);
    ox2_set_region_of_interest(&s, 1, 2, 30, 40, &e);
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    ox2_get_region_of_interest(&s, &min_x, &min_y, &max_x, &max_y, &e);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(min_x, 1);
    EXPECT_EQ(min_y, 2);
    EXPECT_EQ(max_x, 30);
    EXPECT_EQ(max_y, 40);
}

TEST(ApiRawData, CommandGoesOutAndTheReplyComesBack) {
    auto device = std::make_shared<echo_device>();
    ox2_device handle{nullptr, nullptr, device};
    unsigned char command[] = {1, 2, 3};
    ox2_error* e = nullptr;
    ox2_raw_data_buffer* reply = ox2_send_and_receive_raw_data(&handle, command, 3, &e);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(ox2_get_raw_data_size(reply, &e), 3);
    EXPECT_EQ(ox2_get_raw_data(reply, &e)[0], 3);
    ox2_delete_raw_data(reply);
    // A null pointer is allowed together with length 0. The device is still called, and the empty
    // reply is still a buffer that has to be deleted.
    reply = ox2_send_and_receive_raw_data(&handle, nullptr, 0, &e);
    EXPECT_TRUE(device->sent.empty());
    EXPECT_EQ(ox2_get_raw_data_size(reply, &e), 0);
    EXPECT_EQ(e, nullptr);
    ox2_delete_raw_data(reply);
}

TEST(ApiOptions, OptionsOfAHandleWithoutOptionsAreRefused) {
    ox2_sensor empty({}, nullptr, 0);
    ox2_error* e = nullptr;
    // Asking whether an option is supported answers 0 without an error when there is no options
    // interface, while reading the option's value reports one.
    EXPECT_EQ(ox2_supports_option(&empty, OX2_OPTION_GAIN, &e), 0);
    EXPECT_EQ(e, nullptr);
    ox2_get_option(&empty, OX2_OPTION_GAIN, &e);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(ox2_get_error_message(e), "Object does not support \"liborvix::options_interface\" interface! ");
    ox2_free_error(e);
}
