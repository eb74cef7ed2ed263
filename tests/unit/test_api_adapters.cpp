// Every exported adapter's failures, in one table: the failing call, the message and type of its
// error record, the neutral value it returns and the argument text it records. Functions without
// an error parameter (the deleter form) leave one warning line with the message instead.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>

#include "frame.h"
#include "points.h"
#include "proc/processing-block.h"
#include "unit/api-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::address;

namespace {

// A result as the table compares it: pointers by null-ness, numbers by value.
template <class T>
double result_value(T value) {
    // The choice has to be made at compile time: converting a pointer to double does not compile,
    // and the branch not taken is left out of the instantiation. A null handle becomes 0.0 and a
    // valid one 1.0, so a row whose function returns a pointer writes its neutral value as 0. An
    // enum or a count keeps its number, as with the 2 expected from
    // ox2_get_frame_timestamp_domain.
    if constexpr (std::is_pointer_v<T>)
        return value ? 1.0 : 0.0;
    else
        return static_cast<double>(value);
}

// Wraps a call whose return value matters. The adapters return pointers, integers, enums and
// floating-point numbers; turning each result into a double inside the wrapper gives all these
// calls one signature, so they can sit in the same array.
template <class F>
std::function<double(ox2_error**)> returning(F call) {
    // The callable is captured by value because the parameter is gone by the time the loop runs
    // the row. What the callable itself captured by reference still has to be alive then.
    return [call](ox2_error** e) { return result_value(call(e)); };
}

// Counterpart of the wrapper above for adapters that return void, which result_value could not
// take. It reports a fixed 0.0, so the neutral column of such a row has to be 0, and what the row
// really checks is the error record.
template <class F>
std::function<double(ox2_error**)> returning_nothing(F call) {
    return [call](ox2_error** e) {
        call(e);
        return 0.0;
    };
}

// One row of the table. Rows are written as brace lists, so the order of the members is the order
// of the columns, and moving a member means rewriting the rows and the list built in logged().
struct adapter_case {
    // Used in the trace of a row and, where there is an error record, as the expected name of the
    // failed function. It must therefore be the exported name exactly, not a description.
    const char* function;
    // Receives the place where the adapter stores its error. Rows made by logged() are called with
    // null here and ignore it.
    std::function<double(ox2_error**)> call;
    // Compared as a whole with the text of the error record, including punctuation and trailing
    // spaces. For the deleter form it is the text looked for among the captured warnings.
    std::string message;
    ox2_exception_type type;
    // Written in the terms of result_value: 0 covers a null pointer, false and zero. A few enum
    // results have a neutral value that is not zero: 2 for the timestamp domain, 5 for the
    // notification severity and 4 for the notification category.
    double neutral;
    // Also selects the branch taken in the loop, so a row that expects an error record must not
    // leave this empty. The text is a list of name:value pairs joined by a comma and a space, and
    // it holds just what the adapter records: the rows of ox2_wait_for_frame expect the queue but
    // no timeout.
    std::string args;  // empty for the deleter form
};

// Builds the row of a function that has no error parameter. The empty argument text at the end
// sends the row to the log branch of the loop, which reads neither the type nor the neutral value,
// so those two are filled in merely to complete the list.
adapter_case logged(const char* function, std::function<void()> call, std::string message) {
    // Adapts a plain void call to the signature shared by the table: the error pointer is dropped
    // and a number is returned because the signature asks for one. The loop discards that number
    // for these rows.
    return {function, [call](ox2_error**) {
                call();
                return 0.0;
            },
            std::move(message), OX2_EXCEPTION_TYPE_UNKNOWN, 0, ""};
}

// The name is that of the exported function's parameter, which need not match the kind of object:
// ox2_delete_sensor is expected to complain about "device". null_argument("list") gives: null
// pointer passed for argument "list", with the quotes being part of the text.
std::string null_argument(const char* name) { return std::string("null pointer passed for argument \"") + name + "\""; }
std::string invalid_enum(const char* name) { return std::string("invalid enum value for argument \"") + name + "\""; }
// Covers both ends of a range. With two profiles in the list, index 2 is the first one refused,
// and -1 is tried elsewhere for the lower end. The region-of-interest rows use the same text when
// a minimum exceeds its maximum, as with min_x 10 and max_x 5.
std::string out_of_range(const char* name) { return std::string("out of range value for argument \"") + name + "\""; }
// Expects the fully qualified name of the interface that was asked for. The space after the
// exclamation mark belongs to the message, and since texts are compared whole, trimming it would
// make these rows fail.
std::string missing(const char* name) { return std::string("Object does not support \"") + name + "\" interface! "; }

// The type expected for null arguments and for missing interfaces. The range failures of
// ox2_set_region_of_interest also carry it, unlike the other out-of-range rows.
constexpr auto unknown = OX2_EXCEPTION_TYPE_UNKNOWN;
// The type expected for invalid enum values, for indexes and coordinates out of range, and for
// options or camera information that the object does not have.
constexpr auto invalid = OX2_EXCEPTION_TYPE_INVALID_VALUE;

// Handles over fakes and one frame of each kind the table needs.
struct world {
    // The members below are initialised before this body runs, so the device, the profiles, the
    // frame source and the processing block already exist here. The body adds what needs more than
    // one step: the sensor with its handle, the lists and the frames.
    world() {
        auto sensor = std::make_shared<ox2_test::scripted_sensor>();
        // One profile of each kind lets the table pass a genuine profile of the wrong type: the
        // motion profile goes to the video functions and the video profile to
        // ox2_get_motion_intrinsics, which must fail on the missing interface and not on a null
        // argument.
        sensor->profiles = {video_profile, motion_profile};
        // The device gets the shared pointer before the handle below is made, because the handle
        // is given a raw pointer and the local shared pointer ends with this constructor.
        device->sensors = {sensor};
        // No row may open or start this sensor successfully: the ox2_close and ox2_stop rows
        // expect the errors of a sensor that was not opened and is not streaming.
        sensor_handle = std::make_unique<ox2_sensor>(device_handle, sensor.get(), 0);
        // The device has one sensor, so index 1 is the first one past the end in the
        // ox2_create_sensor rows. Adding a second sensor to the device would make that row
        // succeed.
        sensor_list.device = device_handle;
        // Two entries, which makes index 2 the first invalid one in the ox2_get_stream_profile
        // row.
        profile_list.list = {video_profile, motion_profile};

        // 4 by 4 pixels of 2 bytes need 32 bytes. The size given here and the geometry assigned on
        // the next line have to agree, as nothing in this constructor checks one against the
        // other.
        video = frame_of(OX2_EXTENSION_VIDEO_FRAME, 4 * 4 * 2);
        // The stride of 8 bytes is 4 pixels of 16 bits. The static cast is unchecked and relies on
        // the extension kind passed to frame_of, so kind and cast must be changed together.
        static_cast<video_frame*>(video.frame)->assign(4, 4, 8, 16);
        // A depth frame with the same geometry as the video frame. Being 4 pixels wide, it makes x
        // 4 the first column out of range in the distance rows, while y -1 tries the other end.
        depth = frame_of(OX2_EXTENSION_DEPTH_FRAME, 4 * 4 * 2);
        static_cast<depth_frame*>(depth.frame)->assign(4, 4, 8, 16);
        // The same 4 by 4 pixels at 3 bytes each, so 48 bytes with a stride of 12. Its row asks
        // for the distance at 1,1, which lies inside the frame, so the failure comes from the
        // pixel size: 24 bits are reported as "3 bytes per pixel".
        depth24 = frame_of(OX2_EXTENSION_DEPTH_FRAME, 4 * 4 * 3);
        static_cast<depth_frame*>(depth24.frame)->assign(4, 4, 12, 24);
        // A points frame is not a video frame, which the ox2_get_frame_height row relies on. It
        // also gives ox2_export_to_ply a frame of the right kind, leaving the null file name as
        // the cause of that failure.
        cloud = frame_of(OX2_EXTENSION_POINTS, 20 * 3);
        // A set of two parts, so that index 2 is the first invalid one for ox2_extract_frame. The
        // set also serves as a valid frame that is neither a video frame nor a points frame.
        std::vector<frame_holder> parts;
        parts.push_back(frame_of(OX2_EXTENSION_VIDEO_FRAME, 4));
        parts.push_back(frame_of(OX2_EXTENSION_VIDEO_FRAME, 4));
        // The parts are moved into the call, which hands their references over to the set. The set
        // comes from the block's source and not from the one that made the single frames, so both
        // sources have to outlive the holders.
        set = frame_holder(block->get_source().allocate_composite_frame(std::move(parts)));
    }

    // Allocates with empty additional data and wraps the raw pointer in a holder at once, so the
    // reference is released with the world. No stream profile is attached; the metadata row
    // accordingly expects a message that speaks of an UNKNOWN stream.
    frame_holder frame_of(ox2_extension kind, size_t size) { return frame_holder(frames->alloc_frame(kind, size, {}, true)); }

    // Must stay above device_handle, whose initialiser reads it: members are initialised in the
    // order of their declaration. The same holds for block and block_handle further down.
    std::shared_ptr<ox2_test::scripted_device> device = std::make_shared<ox2_test::scripted_device>();
    ox2_device device_handle{nullptr, nullptr, device};
    // Held through a pointer because the handle needs the sensor, which is created only in the
    // constructor body and so cannot be named in an initialiser here.
    std::unique_ptr<ox2_sensor> sensor_handle;
    ox2_sensor_list sensor_list;
    ox2_stream_profile_list profile_list;
    ox2_device_list device_list;
    std::shared_ptr<video_stream_profile> video_profile = ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 4);
    std::shared_ptr<motion_stream_profile> motion_profile = std::make_shared<motion_stream_profile>();
    // Nothing here registers extrinsics between this profile and video_profile. The second
    // ox2_get_extrinsics row depends on that to get "Requested extrinsics are not available!" with
    // otherwise valid arguments.
    std::shared_ptr<video_stream_profile> unrelated_profile = ox2_test::make_video_profile(OX2_STREAM_COLOR, OX2_FORMAT_RGB8, 4, 4);
    // Declared before the frame holders on purpose of lifetime: members are destroyed in reverse
    // order, so the holders release their frames while this source and the block still exist.
    std::unique_ptr<frame_source> frames = ox2_test::make_source();
    std::shared_ptr<processing_block> block = std::make_shared<processing_block>();
    ox2_processing_block block_handle{block};
    // Stays empty for the whole test, since the one enqueue row passes a null frame. That is why
    // ox2_wait_for_frame with a timeout of 0 must report that no frame arrived.
    ox2_frame_queue queue{4};
    ox2_raw_data_buffer* null_buffer = nullptr;
    // Keep these last in the structure. Moving them above frames or block would destroy the
    // sources before the frames that came from them are released.
    frame_holder video, depth, depth24, cloud, set;
};

// Gives the C handle without passing on a reference: the holder stays the owner. The release and
// keep rows are therefore given null and not one of these handles.
ox2_frame* handle(const frame_holder& f) { return to_handle(f.frame); }

}  // namespace

// Builds the world, takes the C handles and their address texts from it, lists the rows and then
// runs them in one loop. A new adapter needs only a row, plus a new object in the world if no
// existing one makes it fail in the wanted way.
TEST(ApiAdapters, EveryFailureGivesItsRecordNeutralValueAndArgumentText) {
    // The calls in the table capture this object and the locals below by reference and run later,
    // in the loop. They have to live in the same scope as the table and be declared ahead of it.
    world w;
    ox2_sensor* s = w.sensor_handle.get();
    // The option functions take the base handle. The expected texts of their rows reuse S, the
    // address of the sensor handle, which holds as long as the base part starts at the same
    // address as the whole object.
    auto* options = static_cast<ox2_options*>(s);
    ox2_device* dev = &w.device_handle;
    const ox2_stream_profile* video = w.video_profile->get_c_wrapper();
    const ox2_stream_profile* motion = w.motion_profile->get_c_wrapper();
    const ox2_stream_profile* unrelated = w.unrelated_profile->get_c_wrapper();
    ox2_source* source = w.block->get_source().get_c_wrapper();
    ox2_frame* video_frame = handle(w.video);
    ox2_frame* depth_frame = handle(w.depth);
    ox2_frame* set = handle(w.set);
    ox2_frame* cloud = handle(w.cloud);
    ox2_frame_queue* queue = &w.queue;
    // Pointers are recorded as addresses that differ from run to run, so the expected argument
    // texts are put together from the live handles and cannot be written as literals.
    const std::string S = address(s), D = address(dev), V = address(video), Q = address(queue);
    const std::string VF = address(video_frame), DF = address(depth_frame), SET = address(set);
    // These need their zeros: the record shows the value behind a non-null number pointer, so the
    // ox2_get_option_range row expects "min:0, max:0, step:nullptr, def:0". Without an initial
    // value the text would be unpredictable.
    float min = 0, max = 0, def = 0;
    // Same rule for the region of interest, where three valid pointers are expected as 0 and the
    // missing fourth as nullptr.
    int x0 = 0, y0 = 0, x1 = 0;
    // Also recorded by the value behind the pointer, here as enum names: the
    // ox2_get_stream_profile_data row expects "stream:Any, format:ANY, index:0". The unique id is
    // passed too but does not appear in that text.
    ox2_stream stream = OX2_STREAM_ANY;
    ox2_format format = OX2_FORMAT_ANY;
    int index = 0, uid = 0;
    // Recorded by address in its row, unlike the numbers above, so its contents do not matter and
    // it is left unset.
    ox2_intrinsics intrinsics;
    ox2_motion_device_intrinsic motion_intrinsics;
    ox2_pose pose;
    ox2_extrinsics extrinsics;
    // Null entries are enough because the counts 0 and 129 are refused by themselves. The array is
    // recorded through its first element, so these rows expect "frames:0", while a null array is
    // expected as "frames:nullptr".
    ox2_frame* parts[2] = {nullptr, nullptr};
    // A valid array with a null entry. ox2_open_multiple must reject it with the same message as a
    // null array; only the argument text tells the two rows apart, "profiles:0" against
    // "profiles:nullptr".
    const ox2_stream_profile* no_profiles[1] = {nullptr};
    // Serves twice: as the bytes of the raw command and as a non-null pixel pointer for the
    // software frame without a profile.
    unsigned char command[4] = {1, 2, 3, 4};
    // Non-null is all that matters here. It takes the controller row past the null check to the
    // missing interface.
    const unsigned char mac[6] = {};
    // Must lie outside the enum, and would need a new number if the enum grew to include 11. A
    // value without a name is recorded as its number, "frame_metadata:11", where a valid one is
    // recorded by name, such as "Gain Level". The value -1 is tried in a separate row for the
    // lower end.
    const auto bad_metadata = static_cast<ox2_frame_metadata_value>(11);
    const auto bad_option = static_cast<ox2_option>(42);
    const auto bad_info = static_cast<ox2_camera_info>(10);
    // Width 4, height 2 and unique id 7 all differ, so two fields swapped in the recorded text
    // would show. The frame rate and the bytes per pixel are not part of the expected text.
    const ox2_video_stream declared{OX2_STREAM_DEPTH, 0, 7, 4, 2, 30, 2, OX2_FORMAT_Z16, {}};
    // Has a profile but no pixels, so the error must name frame.pixels. The sensor used is not a
    // software sensor, yet the null pointer is what gets reported, which fixes the check of the
    // frame ahead of the interface lookup.
    const ox2_software_video_frame pushed{nullptr, nullptr, 8, 2, 0, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK, 1, video};
    // The opposite case: pixels are present and the profile is null. The message names
    // frame.profile although the recorded arguments end with frame.pixels.
    const ox2_software_video_frame pushed_without_profile{command, nullptr, 8, 2, 0, OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK,
                                                          1, nullptr};

    // Rows that break two rules at once fix the order of the checks. A null list with index 7
    // reports the list, and a plain video frame with index -1 reports the missing composite
    // interface, not the index. In the first row 21199 reads as 2 * 10000 + 11 * 100 + 99, hence
    // the 2.11.99 in its message. Since the calls are meant to fail, they leave the world
    // unchanged and the order of the rows does not matter.
    const adapter_case cases[] = {
        // contexts, device lists, devices, hubs
        {"ox2_create_context", returning([&](ox2_error** e) { return ox2_create_context(21199, e); }),
         "API version mismatch: liborvix.so was compiled with API version 2.12.0 but the application was compiled with "
         "2.11.99! Make sure correct version of the library is installed (make install)",
         invalid, 0, "api_version:21199"},
        logged("ox2_delete_context", [] { ox2_delete_context(nullptr); }, null_argument("context")),
        {"ox2_query_devices", returning([&](ox2_error** e) { return ox2_query_devices(nullptr, e); }),
         null_argument("context"), unknown, 0, "context:nullptr"},
        logged("ox2_delete_device_list", [] { ox2_delete_device_list(nullptr); }, null_argument("list")),
        {"ox2_device_list_contains", returning([&](ox2_error** e) { return ox2_device_list_contains(&w.device_list, nullptr, e); }),
         null_argument("device"), unknown, 0, "info_list:" + address(&w.device_list) + ", device:nullptr"},
        {"ox2_create_device", returning([&](ox2_error** e) { return ox2_create_device(&w.device_list, -1, e); }),
         out_of_range("index"), invalid, 0, "info_list:" + address(&w.device_list) + ", index:-1"},
        {"ox2_create_device", returning([&](ox2_error** e) { return ox2_create_device(nullptr, 0, e); }),
         null_argument("info_list"), unknown, 0, "info_list:nullptr, index:0"},
        logged("ox2_delete_device", [] { ox2_delete_device(nullptr); }, null_argument("device")),
        {"ox2_set_devices_changed_callback", returning_nothing([&](ox2_error** e) { ox2_set_devices_changed_callback(nullptr, nullptr, nullptr, e); }),
         null_argument("context"), unknown, 0, "context:nullptr, callback:nullptr, user:nullptr"},
        {"ox2_set_devices_changed_callback_cpp", returning_nothing([&](ox2_error** e) { ox2_set_devices_changed_callback_cpp(nullptr, nullptr, e); }),
         null_argument("context"), unknown, 0, "context:nullptr, callback:nullptr"},
        {"ox2_create_device_hub", returning([&](ox2_error** e) { return ox2_create_device_hub(nullptr, e); }),
         null_argument("context"), unknown, 0, "context:nullptr"},
        logged("ox2_delete_device_hub", [] { ox2_delete_device_hub(nullptr); }, null_argument("hub")),
        {"ox2_device_hub_wait_for_device", returning([&](ox2_error** e) { return ox2_device_hub_wait_for_device(nullptr, nullptr, e); }),
         null_argument("hub"), unknown, 0, "hub:nullptr, ctx:nullptr"},
        {"ox2_device_hub_is_device_connected", returning([&](ox2_error** e) { return ox2_device_hub_is_device_connected(nullptr, dev, e); }),
         null_argument("hub"), unknown, 0, "hub:nullptr, device:" + D},
        // software devices
        {"ox2_software_device_create_matcher", returning_nothing([&](ox2_error** e) { ox2_software_device_create_matcher(dev, OX2_MATCHER_DI, e); }),
         missing("liborvix::software_device"), unknown, 0, "dev:" + D + ", m:Di"},
        {"ox2_software_device_add_sensor", returning([&](ox2_error** e) { return ox2_software_device_add_sensor(dev, nullptr, e); }),
         null_argument("sensor_name"), unknown, 0, "dev:" + D + ", sensor_name:nullptr"},
        {"ox2_software_device_add_sensor", returning([&](ox2_error** e) { return ox2_software_device_add_sensor(dev, "Depth", e); }),
         missing("liborvix::software_device"), unknown, 0, "dev:" + D + ", sensor_name:Depth"},
        {"ox2_software_sensor_add_video_stream", returning([&](ox2_error** e) { return ox2_software_sensor_add_video_stream(s, declared, e); }),
         missing("liborvix::software_sensor"), unknown, 0,
         "sensor:" + S + ", video_stream.type:Depth, video_stream.index:0, video_stream.fmt:Z16, video_stream.width:4, "
         "video_stream.height:2, video_stream.uid:7"},
        {"ox2_software_sensor_on_video_frame", returning_nothing([&](ox2_error** e) { ox2_software_sensor_on_video_frame(s, pushed, e); }),
         null_argument("frame.pixels"), unknown, 0, "sensor:" + S + ", frame.pixels:nullptr"},
        {"ox2_software_sensor_on_video_frame", returning_nothing([&](ox2_error** e) { ox2_software_sensor_on_video_frame(s, pushed_without_profile, e); }),
         null_argument("frame.profile"), unknown, 0, "sensor:" + S + ", frame.pixels:" + address(command)},
        {"ox2_software_sensor_add_read_only_option", returning_nothing([&](ox2_error** e) { ox2_software_sensor_add_read_only_option(nullptr, OX2_OPTION_GAIN, 1, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr, option:Gain, val:1"},
        {"ox2_software_sensor_update_read_only_option", returning_nothing([&](ox2_error** e) { ox2_software_sensor_update_read_only_option(s, OX2_OPTION_GAIN, 1, e); }),
         missing("liborvix::software_sensor"), unknown, 0, "sensor:" + S + ", option:Gain, val:1"},
        // frames
        {"ox2_supports_frame_metadata", returning([&](ox2_error** e) { return ox2_supports_frame_metadata(video_frame, bad_metadata, e); }),
         invalid_enum("frame_metadata"), invalid, 0, "frame:" + VF + ", frame_metadata:11"},
        {"ox2_get_frame_metadata", returning([&](ox2_error** e) { return ox2_get_frame_metadata(video_frame, static_cast<ox2_frame_metadata_value>(-1), e); }),
         invalid_enum("frame_metadata"), invalid, 0, "frame:" + VF + ", frame_metadata:-1"},
        {"ox2_get_frame_metadata", returning([&](ox2_error** e) { return ox2_get_frame_metadata(nullptr, bad_metadata, e); }),
         null_argument("frame"), unknown, 0, "frame:nullptr, frame_metadata:11"},
        {"ox2_get_frame_metadata", returning([&](ox2_error** e) { return ox2_get_frame_metadata(video_frame, OX2_FRAME_METADATA_GAIN_LEVEL, e); }),
         "Gain Level attribute is not applicable for UNKNOWN stream ", invalid, 0, "frame:" + VF + ", frame_metadata:Gain Level"},
        {"ox2_get_frame_timestamp", returning([&](ox2_error** e) { return ox2_get_frame_timestamp(nullptr, e); }),
         null_argument("frame_ref"), unknown, 0, "frame_ref:nullptr"},
        {"ox2_get_frame_timestamp_domain", returning([&](ox2_error** e) { return ox2_get_frame_timestamp_domain(nullptr, e); }),
         null_argument("frame_ref"), unknown, 2, "frame_ref:nullptr"},
        {"ox2_get_frame_number", returning([&](ox2_error** e) { return ox2_get_frame_number(nullptr, e); }),
         null_argument("frame"), unknown, 0, "frame:nullptr"},
        {"ox2_get_frame_data", returning([&](ox2_error** e) { return ox2_get_frame_data(nullptr, e); }),
         null_argument("frame_ref"), unknown, 0, "frame_ref:nullptr"},
        {"ox2_get_frame_width", returning([&](ox2_error** e) { return ox2_get_frame_width(set, e); }),
         missing("liborvix::video_frame"), unknown, 0, "frame_ref:" + SET},
        {"ox2_get_frame_height", returning([&](ox2_error** e) { return ox2_get_frame_height(cloud, e); }),
         missing("liborvix::video_frame"), unknown, 0, "frame_ref:" + address(cloud)},
        {"ox2_get_frame_stride_in_bytes", returning([&](ox2_error** e) { return ox2_get_frame_stride_in_bytes(nullptr, e); }),
         null_argument("frame_ref"), unknown, 0, "frame_ref:nullptr"},
        {"ox2_get_frame_bits_per_pixel", returning([&](ox2_error** e) { return ox2_get_frame_bits_per_pixel(set, e); }),
         missing("liborvix::video_frame"), unknown, 0, "frame_ref:" + SET},
        {"ox2_get_frame_stream_profile", returning([&](ox2_error** e) { return ox2_get_frame_stream_profile(nullptr, e); }),
         null_argument("frame_ref"), unknown, 0, "frame_ref:nullptr"},
        {"ox2_frame_add_ref", returning_nothing([&](ox2_error** e) { ox2_frame_add_ref(nullptr, e); }),
         null_argument("frame"), unknown, 0, "frame:nullptr"},
        logged("ox2_release_frame", [] { ox2_release_frame(nullptr); }, null_argument("frame")),
        logged("ox2_keep_frame", [] { ox2_keep_frame(nullptr); }, null_argument("frame")),
        // frame queues
        logged("ox2_delete_frame_queue", [] { ox2_delete_frame_queue(nullptr); }, null_argument("queue")),
        logged("ox2_enqueue_frame", [&] { ox2_enqueue_frame(nullptr, queue); }, null_argument("frame")),
        {"ox2_start_queue", returning_nothing([&](ox2_error** e) { ox2_start_queue(nullptr, nullptr, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr, queue:nullptr"},
        {"ox2_start_queue", returning_nothing([&](ox2_error** e) { ox2_start_queue(s, nullptr, e); }),
         null_argument("queue"), unknown, 0, "sensor:" + S + ", queue:nullptr"},
        {"ox2_wait_for_frame", returning([&](ox2_error** e) { return ox2_wait_for_frame(nullptr, 0, e); }),
         null_argument("queue"), unknown, 0, "queue:nullptr"},
        {"ox2_wait_for_frame", returning([&](ox2_error** e) { return ox2_wait_for_frame(queue, 0, e); }),
         "Frame did not arrive in time!", unknown, 0, "queue:" + Q},
        {"ox2_poll_for_frame", returning([&](ox2_error** e) { return ox2_poll_for_frame(queue, nullptr, e); }),
         null_argument("output_frame"), unknown, 0, "queue:" + Q + ", output_frame:nullptr"},
        {"ox2_flush_queue", returning_nothing([&](ox2_error** e) { ox2_flush_queue(nullptr, e); }),
         null_argument("queue"), unknown, 0, "queue:nullptr"},
        // options, camera information, region of interest
        {"ox2_get_option", returning([&](ox2_error** e) { return ox2_get_option(options, bad_option, e); }),
         invalid_enum("option"), invalid, 0, "options:" + S + ", option:42"},
        {"ox2_get_option", returning([&](ox2_error** e) { return ox2_get_option(options, static_cast<ox2_option>(-1), e); }),
         invalid_enum("option"), invalid, 0, "options:" + S + ", option:-1"},
        {"ox2_get_option", returning([&](ox2_error** e) { return ox2_get_option(options, OX2_OPTION_LASER_POWER, e); }),
         "Device does not support option Laser Power!", invalid, 0, "options:" + S + ", option:Laser Power"},
        {"ox2_set_option", returning_nothing([&](ox2_error** e) { ox2_set_option(nullptr, OX2_OPTION_GAIN, 1.5f, e); }),
         null_argument("options"), unknown, 0, "options:nullptr, option:Gain, value:1.5"},
        {"ox2_get_option_range", returning_nothing([&](ox2_error** e) { ox2_get_option_range(options, OX2_OPTION_GAIN, &min, &max, nullptr, &def, e); }),
         null_argument("step"), unknown, 0, "options:" + S + ", option:Gain, min:0, max:0, step:nullptr, def:0"},
        {"ox2_supports_option", returning([&](ox2_error** e) { return ox2_supports_option(nullptr, OX2_OPTION_GAIN, e); }),
         null_argument("options"), unknown, 0, "options:nullptr, option:Gain"},
        {"ox2_is_option_read_only", returning([&](ox2_error** e) { return ox2_is_option_read_only(options, OX2_OPTION_GAIN, e); }),
         "Device does not support option Gain!", invalid, 0, "options:" + S + ", option:Gain"},
        {"ox2_get_option_description", returning([&](ox2_error** e) { return ox2_get_option_description(options, bad_option, e); }),
         invalid_enum("option"), invalid, 0, "options:" + S + ", option:42"},
        {"ox2_get_option_value_description", returning([&](ox2_error** e) { return ox2_get_option_value_description(nullptr, OX2_OPTION_GAIN, 2, e); }),
         null_argument("options"), unknown, 0, "options:nullptr, option:Gain, value:2"},
        {"ox2_get_device_info", returning([&](ox2_error** e) { return ox2_get_device_info(dev, bad_info, e); }),
         invalid_enum("info"), invalid, 0, "dev:" + D + ", info:10"},
        {"ox2_get_device_info", returning([&](ox2_error** e) { return ox2_get_device_info(dev, OX2_CAMERA_INFO_SERIAL_NUMBER, e); }),
         "info Serial Number not supported by the device!", invalid, 0, "dev:" + D + ", info:Serial Number"},
        {"ox2_supports_device_info", returning([&](ox2_error** e) { return ox2_supports_device_info(nullptr, OX2_CAMERA_INFO_NAME, e); }),
         null_argument("dev"), unknown, 0, "dev:nullptr, info:Name"},
        {"ox2_get_sensor_info", returning([&](ox2_error** e) { return ox2_get_sensor_info(s, OX2_CAMERA_INFO_SERIAL_NUMBER, e); }),
         "info Serial Number not supported by the sensor!", invalid, 0, "sensor:" + S + ", info:Serial Number"},
        {"ox2_supports_sensor_info", returning([&](ox2_error** e) { return ox2_supports_sensor_info(s, bad_info, e); }),
         invalid_enum("info"), invalid, 0, "sensor:" + S + ", info:10"},
        {"ox2_set_region_of_interest", returning_nothing([&](ox2_error** e) { ox2_set_region_of_interest(s, 10, 0, 5, 0, e); }),
         out_of_range("min_x"), unknown, 0, "sensor:" + S + ", min_x:10, min_y:0, max_x:5, max_y:0"},
        {"ox2_set_region_of_interest", returning_nothing([&](ox2_error** e) { ox2_set_region_of_interest(s, -1, 0, 5, 0, e); }),
         out_of_range("min_x"), unknown, 0, "sensor:" + S + ", min_x:-1, min_y:0, max_x:5, max_y:0"},
        {"ox2_set_region_of_interest", returning_nothing([&](ox2_error** e) { ox2_set_region_of_interest(s, 0, -1, 5, 5, e); }),
         out_of_range("min_y"), unknown, 0, "sensor:" + S + ", min_x:0, min_y:-1, max_x:5, max_y:5"},
        {"ox2_set_region_of_interest", returning_nothing([&](ox2_error** e) { ox2_set_region_of_interest(s, 0, 0, 0, 0, e); }),
         missing("liborvix::roi_sensor_interface"), unknown, 0, "sensor:" + S + ", min_x:0, min_y:0, max_x:0, max_y:0"},
        {"ox2_get_region_of_interest", returning_nothing([&](ox2_error** e) { ox2_get_region_of_interest(s, &x0, &y0, &x1, nullptr, e); }),
         null_argument("max_y"), unknown, 0, "sensor:" + S + ", min_x:0, min_y:0, max_x:0, max_y:nullptr"},
        // sensors and profiles
        {"ox2_query_sensors", returning([&](ox2_error** e) { return ox2_query_sensors(nullptr, e); }),
         null_argument("device"), unknown, 0, "device:nullptr"},
        logged("ox2_delete_sensor_list", [] { ox2_delete_sensor_list(nullptr); }, null_argument("list")),
        {"ox2_create_sensor", returning([&](ox2_error** e) { return ox2_create_sensor(&w.sensor_list, 1, e); }),
         out_of_range("index"), invalid, 0, "list:" + address(&w.sensor_list) + ", index:1"},
        {"ox2_create_sensor", returning([&](ox2_error** e) { return ox2_create_sensor(&w.sensor_list, -1, e); }),
         out_of_range("index"), invalid, 0, "list:" + address(&w.sensor_list) + ", index:-1"},
        {"ox2_create_sensor", returning([&](ox2_error** e) { return ox2_create_sensor(nullptr, 7, e); }),
         null_argument("list"), unknown, 0, "list:nullptr, index:7"},
        logged("ox2_delete_sensor", [] { ox2_delete_sensor(nullptr); }, null_argument("device")),
        {"ox2_create_device_from_sensor", returning([&](ox2_error** e) { return ox2_create_device_from_sensor(nullptr, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr"},
        {"ox2_get_stream_profiles", returning([&](ox2_error** e) { return ox2_get_stream_profiles(nullptr, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr"},
        {"ox2_get_stream_profile", returning([&](ox2_error** e) { return ox2_get_stream_profile(&w.profile_list, 2, e); }),
         out_of_range("index"), invalid, 0, "list:" + address(&w.profile_list) + ", index:2"},
        {"ox2_get_stream_profiles_count", returning([&](ox2_error** e) { return ox2_get_stream_profiles_count(nullptr, e); }),
         null_argument("list"), unknown, 0, "list:nullptr"},
        logged("ox2_delete_stream_profiles_list", [] { ox2_delete_stream_profiles_list(nullptr); }, null_argument("list")),
        {"ox2_get_video_stream_intrinsics", returning_nothing([&](ox2_error** e) { ox2_get_video_stream_intrinsics(motion, &intrinsics, e); }),
         missing("liborvix::video_stream_profile_interface"), unknown, 0, "from:" + address(motion) + ", intr:" + address(&intrinsics)},
        {"ox2_get_motion_intrinsics", returning_nothing([&](ox2_error** e) { ox2_get_motion_intrinsics(video, &motion_intrinsics, e); }),
         missing("liborvix::motion_stream_profile_interface"), unknown, 0, "mode:" + V + ", intrinsics:" + address(&motion_intrinsics)},
        {"ox2_get_video_stream_resolution", returning_nothing([&](ox2_error** e) { ox2_get_video_stream_resolution(motion, nullptr, nullptr, e); }),
         missing("liborvix::video_stream_profile_interface"), unknown, 0, "from:" + address(motion) + ", width:nullptr, height:nullptr"},
        {"ox2_is_stream_profile_default", returning([&](ox2_error** e) { return ox2_is_stream_profile_default(nullptr, e); }),
         null_argument("profile"), unknown, 0, "profile:nullptr"},
        {"ox2_get_stream_profile_data", returning_nothing([&](ox2_error** e) { ox2_get_stream_profile_data(video, &stream, &format, &index, &uid, nullptr, e); }),
         null_argument("framerate"), unknown, 0, "mode:" + V + ", stream:Any, format:ANY, index:0, framerate:nullptr"},
        {"ox2_set_stream_profile_data", returning_nothing([&](ox2_error** e) { ox2_set_stream_profile_data(w.video_profile->get_c_wrapper(), OX2_STREAM_DEPTH, 0, OX2_FORMAT_COUNT, e); }),
         invalid_enum("format"), invalid, 0, "mode:" + V + ", stream:Depth, format:20"},
        {"ox2_clone_stream_profile", returning([&](ox2_error** e) { return ox2_clone_stream_profile(video, OX2_STREAM_COUNT, 0, OX2_FORMAT_Z16, e); }),
         invalid_enum("stream"), invalid, 0, "mode:" + V + ", stream:10, stream_idx:0, fmt:Z16"},
        {"ox2_clone_stream_profile", returning([&](ox2_error** e) { return ox2_clone_stream_profile(video, OX2_STREAM_CONFIDENCE, 0, OX2_FORMAT_COUNT, e); }),
         invalid_enum("fmt"), invalid, 0, "mode:" + V + ", stream:Confidence, stream_idx:0, fmt:20"},
        logged("ox2_delete_stream_profile", [] { ox2_delete_stream_profile(nullptr); }, null_argument("p")),
        // raw data, open and close, extrinsics, reset
        {"ox2_send_and_receive_raw_data", returning([&](ox2_error** e) { return ox2_send_and_receive_raw_data(dev, command, 4, e); }),
         missing("liborvix::debug_interface"), unknown, 0, "device:" + D},
        {"ox2_send_and_receive_raw_data", returning([&](ox2_error** e) { return ox2_send_and_receive_raw_data(dev, nullptr, 4, e); }),
         null_argument("raw_data_to_send"), unknown, 0, "device:" + D},
        {"ox2_get_raw_data", returning([&](ox2_error** e) { return ox2_get_raw_data(nullptr, e); }),
         null_argument("buffer"), unknown, 0, "buffer:nullptr"},
        {"ox2_get_raw_data_size", returning([&](ox2_error** e) { return ox2_get_raw_data_size(nullptr, e); }),
         null_argument("buffer"), unknown, 0, "buffer:nullptr"},
        logged("ox2_delete_raw_data", [&] { ox2_delete_raw_data(w.null_buffer); }, null_argument("buffer")),
        {"ox2_open", returning_nothing([&](ox2_error** e) { ox2_open(s, nullptr, e); }),
         null_argument("profile"), unknown, 0, "sensor:" + S + ", profile:nullptr"},
        {"ox2_open_multiple", returning_nothing([&](ox2_error** e) { ox2_open_multiple(s, nullptr, 1, e); }),
         null_argument("profiles"), unknown, 0, "sensor:" + S + ", profiles:nullptr, count:1"},
        {"ox2_open_multiple", returning_nothing([&](ox2_error** e) { ox2_open_multiple(s, no_profiles, 1, e); }),
         null_argument("profiles"), unknown, 0, "sensor:" + S + ", profiles:0, count:1"},
        {"ox2_close", returning_nothing([&](ox2_error** e) { ox2_close(s, e); }),
         "close() failed. Sensor was not opened!", OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE, 0, "sensor:" + S},
        {"ox2_get_extrinsics", returning_nothing([&](ox2_error** e) { ox2_get_extrinsics(video, unrelated, nullptr, e); }),
         null_argument("extrin"), unknown, 0, "from:" + V + ", to:" + address(unrelated) + ", extrin:nullptr"},
        {"ox2_get_extrinsics", returning_nothing([&](ox2_error** e) { ox2_get_extrinsics(video, unrelated, &extrinsics, e); }),
         "Requested extrinsics are not available!", OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED, 0,
         "from:" + V + ", to:" + address(unrelated) + ", extrin:" + address(&extrinsics)},
        {"ox2_register_extrinsics", returning_nothing([&](ox2_error** e) { ox2_register_extrinsics(nullptr, video, extrinsics, e); }),
         null_argument("from"), unknown, 0, "from:nullptr, to:" + V},
        {"ox2_hardware_reset", returning_nothing([&](ox2_error** e) { ox2_hardware_reset(dev, e); }),
         "hardware_reset is not implemented for this device!", OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED, 0, "device:" + D},
        // streaming and notifications
        {"ox2_start", returning_nothing([&](ox2_error** e) { ox2_start(nullptr, nullptr, nullptr, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr, on_frame:nullptr, user:nullptr"},
        {"ox2_start", returning_nothing([&](ox2_error** e) { ox2_start(s, nullptr, nullptr, e); }),
         null_argument("on_frame"), unknown, 0, "sensor:" + S + ", on_frame:nullptr, user:nullptr"},
        {"ox2_start_cpp", returning_nothing([&](ox2_error** e) { ox2_start_cpp(s, nullptr, e); }),
         null_argument("callback"), unknown, 0, "sensor:" + S + ", callback:nullptr"},
        {"ox2_stop", returning_nothing([&](ox2_error** e) { ox2_stop(s, e); }),
         "stop_streaming() failed. Sensor is not streaming!", OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE, 0, "sensor:" + S},
        {"ox2_set_notifications_callback", returning_nothing([&](ox2_error** e) { ox2_set_notifications_callback(s, nullptr, nullptr, e); }),
         null_argument("on_notification"), unknown, 0, "sensor:" + S + ", on_notification:nullptr, user:nullptr"},
        {"ox2_set_notifications_callback_cpp", returning_nothing([&](ox2_error** e) { ox2_set_notifications_callback_cpp(nullptr, nullptr, e); }),
         null_argument("sensor"), unknown, 0, "sensor:nullptr, callback:nullptr"},
        {"ox2_get_notification_description", returning([&](ox2_error** e) { return ox2_get_notification_description(nullptr, e); }),
         null_argument("notification"), unknown, 0, "notification:nullptr"},
        {"ox2_get_notification_timestamp", returning([&](ox2_error** e) { return ox2_get_notification_timestamp(nullptr, e); }),
         null_argument("notification"), unknown, 0, "notification:nullptr"},
        {"ox2_get_notification_severity", returning([&](ox2_error** e) { return ox2_get_notification_severity(nullptr, e); }),
         null_argument("notification"), unknown, 5, "notification:nullptr"},
        {"ox2_get_notification_category", returning([&](ox2_error** e) { return ox2_get_notification_category(nullptr, e); }),
         null_argument("notification"), unknown, 4, "notification:nullptr"},
        {"ox2_get_notification_serialized_data", returning([&](ox2_error** e) { return ox2_get_notification_serialized_data(nullptr, e); }),
         null_argument("notification"), unknown, 0, "notification:nullptr"},
        // processing blocks
        {"ox2_create_processing_block", returning([&](ox2_error** e) { return ox2_create_processing_block(nullptr, e); }),
         null_argument("proc"), unknown, 0, "proc:nullptr"},
        {"ox2_create_processing_block_fptr", returning([&](ox2_error** e) { return ox2_create_processing_block_fptr(nullptr, nullptr, e); }),
         null_argument("proc"), unknown, 0, "proc:nullptr, context:nullptr"},
        {"ox2_start_processing", returning_nothing([&](ox2_error** e) { ox2_start_processing(&w.block_handle, nullptr, e); }),
         null_argument("on_frame"), unknown, 0, "block:" + address(&w.block_handle) + ", on_frame:nullptr"},
        {"ox2_start_processing_fptr", returning_nothing([&](ox2_error** e) { ox2_start_processing_fptr(nullptr, nullptr, nullptr, e); }),
         null_argument("block"), unknown, 0, "block:nullptr, on_frame:nullptr, user:nullptr"},
        {"ox2_start_processing_queue", returning_nothing([&](ox2_error** e) { ox2_start_processing_queue(&w.block_handle, nullptr, e); }),
         null_argument("queue"), unknown, 0, "block:" + address(&w.block_handle) + ", queue:nullptr"},
        {"ox2_process_frame", returning_nothing([&](ox2_error** e) { ox2_process_frame(&w.block_handle, nullptr, e); }),
         null_argument("frame"), unknown, 0, "block:" + address(&w.block_handle) + ", frame:nullptr"},
        logged("ox2_delete_processing_block", [] { ox2_delete_processing_block(nullptr); }, null_argument("block")),
        // processing callbacks, frame sets, point clouds
        {"ox2_allocate_synthetic_video_frame", returning([&](ox2_error** e) { return ox2_allocate_synthetic_video_frame(nullptr, nullptr, video_frame, 0, 0, 0, 0, OX2_EXTENSION_VIDEO_FRAME, e); }),
         null_argument("source"), unknown, 0,
         "source:nullptr, new_stream:nullptr, original:" + VF + ", new_bpp:0, new_width:0, new_height:0, new_stride:0, frame_type:Video Frame"},
        {"ox2_allocate_synthetic_video_frame", returning([&](ox2_error** e) { return ox2_allocate_synthetic_video_frame(source, nullptr, nullptr, 2, 4, 4, 8, OX2_EXTENSION_VIDEO_FRAME, e); }),
         null_argument("original"), unknown, 0,
         "source:" + address(source) + ", new_stream:nullptr, original:nullptr, new_bpp:2, new_width:4, new_height:4, new_stride:8, frame_type:Video Frame"},
        {"ox2_synthetic_frame_ready", returning_nothing([&](ox2_error** e) { ox2_synthetic_frame_ready(nullptr, nullptr, e); }),
         null_argument("frame"), unknown, 0, "source:nullptr, frame:nullptr"},
        {"ox2_allocate_composite_frame", returning([&](ox2_error** e) { return ox2_allocate_composite_frame(source, parts, 0, e); }),
         out_of_range("count"), invalid, 0, "frames:0, count:0"},
        {"ox2_allocate_composite_frame", returning([&](ox2_error** e) { return ox2_allocate_composite_frame(source, parts, 129, e); }),
         out_of_range("count"), invalid, 0, "frames:0, count:129"},
        {"ox2_allocate_composite_frame", returning([&](ox2_error** e) { return ox2_allocate_composite_frame(source, nullptr, 1, e); }),
         null_argument("frames"), unknown, 0, "frames:nullptr, count:1"},
        {"ox2_embedded_frames_count", returning([&](ox2_error** e) { return ox2_embedded_frames_count(video_frame, e); }),
         missing("liborvix::composite_frame"), unknown, 0, "composite:" + VF},
        {"ox2_extract_frame", returning([&](ox2_error** e) { return ox2_extract_frame(set, 2, e); }),
         out_of_range("index"), invalid, 0, "composite:" + SET},
        {"ox2_extract_frame", returning([&](ox2_error** e) { return ox2_extract_frame(set, -1, e); }),
         out_of_range("index"), invalid, 0, "composite:" + SET},
        {"ox2_extract_frame", returning([&](ox2_error** e) { return ox2_extract_frame(video_frame, -1, e); }),
         missing("liborvix::composite_frame"), unknown, 0, "composite:" + VF},
        {"ox2_get_frame_vertices", returning([&](ox2_error** e) { return ox2_get_frame_vertices(video_frame, e); }),
         missing("liborvix::points"), unknown, 0, "frame:" + VF},
        {"ox2_get_frame_texture_coordinates", returning([&](ox2_error** e) { return ox2_get_frame_texture_coordinates(nullptr, e); }),
         null_argument("frame"), unknown, 0, "frame:nullptr"},
        {"ox2_get_frame_points_count", returning([&](ox2_error** e) { return ox2_get_frame_points_count(set, e); }),
         missing("liborvix::points"), unknown, 0, "frame:" + SET},
        {"ox2_export_to_ply", returning_nothing([&](ox2_error** e) { ox2_export_to_ply(cloud, nullptr, nullptr, e); }),
         null_argument("fname"), unknown, 0, "frame:" + address(cloud) + ", fname:nullptr"},
        // depth, stereo and pose
        {"ox2_get_depth_scale", returning([&](ox2_error** e) { return ox2_get_depth_scale(s, e); }),
         missing("liborvix::depth_sensor"), unknown, 0, "sensor:" + S},
        {"ox2_get_stereo_baseline", returning([&](ox2_error** e) { return ox2_get_stereo_baseline(s, e); }),
         missing("liborvix::depth_stereo_sensor"), unknown, 0, "sensor:" + S},
        {"ox2_depth_frame_get_distance", returning([&](ox2_error** e) { return ox2_depth_frame_get_distance(video_frame, 0, 0, e); }),
         missing("liborvix::depth_frame"), unknown, 0, "frame_ref:" + VF + ", x:0, y:0"},
        {"ox2_depth_frame_get_distance", returning([&](ox2_error** e) { return ox2_depth_frame_get_distance(depth_frame, 4, 0, e); }),
         out_of_range("x"), invalid, 0, "frame_ref:" + DF + ", x:4, y:0"},
        {"ox2_depth_frame_get_distance", returning([&](ox2_error** e) { return ox2_depth_frame_get_distance(depth_frame, 0, -1, e); }),
         out_of_range("y"), invalid, 0, "frame_ref:" + DF + ", x:0, y:-1"},
        {"ox2_depth_frame_get_distance", returning([&](ox2_error** e) { return ox2_depth_frame_get_distance(handle(w.depth24), 1, 1, e); }),
         "Unrecognized depth format 3 bytes per pixel", unknown, 0, "frame_ref:" + address(handle(w.depth24)) + ", x:1, y:1"},
        {"ox2_depth_stereo_frame_get_baseline", returning([&](ox2_error** e) { return ox2_depth_stereo_frame_get_baseline(depth_frame, e); }),
         missing("liborvix::disparity_frame"), unknown, 0, "frame_ref:" + DF},
        {"ox2_pose_frame_get_pose_data", returning_nothing([&](ox2_error** e) { ox2_pose_frame_get_pose_data(video_frame, nullptr, e); }),
         null_argument("pose"), unknown, 0, "frame:" + VF + ", pose:nullptr"},
        {"ox2_pose_frame_get_pose_data", returning_nothing([&](ox2_error** e) { ox2_pose_frame_get_pose_data(video_frame, &pose, e); }),
         missing("liborvix::pose_frame"), unknown, 0, "frame:" + VF + ", pose:" + address(&pose)},
        // tracking-module extension
        {"ox2_loopback_enable", returning_nothing([&](ox2_error** e) { ox2_loopback_enable(nullptr, nullptr, e); }),
         null_argument("device"), unknown, 0, "device:nullptr, from_file:nullptr"},
        {"ox2_loopback_enable", returning_nothing([&](ox2_error** e) { ox2_loopback_enable(dev, nullptr, e); }),
         null_argument("from_file"), unknown, 0, "device:" + D + ", from_file:nullptr"},
        {"ox2_loopback_enable", returning_nothing([&](ox2_error** e) { ox2_loopback_enable(dev, "input.bag", e); }),
         missing("liborvix::tq9_extensions"), unknown, 0, "device:" + D + ", from_file:input.bag"},
        {"ox2_loopback_disable", returning_nothing([&](ox2_error** e) { ox2_loopback_disable(dev, e); }),
         missing("liborvix::tq9_extensions"), unknown, 0, "device:" + D},
        {"ox2_loopback_is_enabled", returning([&](ox2_error** e) { return ox2_loopback_is_enabled(dev, e); }),
         missing("liborvix::tq9_extensions"), unknown, 0, "device:" + D},
        {"ox2_connect_tq9_controller", returning_nothing([&](ox2_error** e) { ox2_connect_tq9_controller(dev, nullptr, e); }),
         null_argument("mac"), unknown, 0, "device:" + D},
        {"ox2_connect_tq9_controller", returning_nothing([&](ox2_error** e) { ox2_connect_tq9_controller(dev, mac, e); }),
         missing("liborvix::tq9_extensions"), unknown, 0, "device:" + D},
        {"ox2_disconnect_tq9_controller", returning_nothing([&](ox2_error** e) { ox2_disconnect_tq9_controller(dev, 3, e); }),
         missing("liborvix::tq9_extensions"), unknown, 0, "device:" + D},
    };

    // The calls run here and not while the table is built, so a failure is reported under the
    // trace of its own row.
    for (const auto& c : cases) {
        // All rows share the assertions below, so a failure would not tell which row it belongs
        // to. The message is added because many functions have several rows.
        SCOPED_TRACE(std::string(c.function) + ": " + c.message);
        if (c.args.empty()) {
            // Created before the call and anew for each row, so that the warning is caught and the
            // count covers this row alone.
            ox2_test::log_capture log;
            c.call(nullptr);
            // Exactly one line is required: none would mean the failure was swallowed, and two
            // that it was reported twice.
            EXPECT_EQ(log.count("WARNING", c.message), 1u);
            continue;
        }
        // A fresh record per row keeps an error left by an earlier row from satisfying the checks
        // of this one.
        ox2_test::error_record e;
        // The call happens inside this comparison and fills the record, so it has to come before
        // the checks on the error. Exact equality of doubles is fine here because the expected
        // values are small whole numbers.
        EXPECT_EQ(c.call(e.out()), c.neutral);
        // Fatal, unlike the other checks, because those below read the error. A null error means
        // that the call succeeded; the test then stops and the remaining rows are not run.
        ASSERT_NE(e.error, nullptr);
        EXPECT_EQ(e.message(), c.message);
        EXPECT_EQ(e.type(), c.type);
        // Both sides are C strings, so the characters have to be compared; plain equality would
        // compare the pointers.
        EXPECT_STREQ(ox2_get_failed_function(e.error), c.function);
        // Compares the complete text, so names, order, separators and the formatting of values all
        // count. A renamed parameter in an adapter shows up here.
        EXPECT_EQ(ox2_get_failed_args(e.error), c.args);
    }
}
