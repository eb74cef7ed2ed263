// A stereo camera of the maker on the simulated bus, through the exported functions over the live
// backend: listed beside a product without model, its information, firmware commands on the
// vendor bulk endpoint, options, region of interest, raw data, reset, error notification and
// depth streaming.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "liborvix2/ox2.h"
#include "usbsim/usbsim.h"

namespace {

// The extension unit's ID, used both to build the camera description and to recognise requests.
// The two uses must agree, or requested() would miss the library's writes.
constexpr uint8_t depth_unit = 3;

// The version bytes go to offset 12 with the last part first, so {2, 9, 9, 5} must be reported as
// 5.9.9.2. The six serial bytes at offset 48 are read as hex digits in storage order and give
// 12ab0c345678.
usbsim::bytes version_block(std::vector<uint8_t> version_last_first) {
    usbsim::bytes block(256, 0);
    std::copy(version_last_first.begin(), version_last_first.end(), block.begin() + 12);
    const uint8_t serial[] = {0x12, 0xab, 0x0c, 0x34, 0x56, 0x78};
    std::copy(std::begin(serial), std::end(serial), block.begin() + 48);
    return block;
}

// Table 25 with a baseline of -50 mm, its CRC-32 computed bit by bit.
usbsim::bytes coefficients_table() {
    usbsim::bytes table(512, 0);
    table[0] = 2;
    table[1] = 16;
    table[2] = 25;
    // Stored negative, while the stereo baseline option is expected to report 50: the sign is
    // dropped on the way. It has to be in the table before the checksum loop runs, because offset
    // 160 lies in the range the checksum covers.
    const float baseline = -50.f;
    std::memcpy(table.data() + 160, &baseline, 4);
    uint32_t crc = 0xFFFFFFFF;
    // Bytes 0 to 15 are left out, since they hold the header and the checksum itself at offset 12.
    // A change to any byte from 16 on needs the checksum computed again.
    for (size_t i = 16; i < table.size(); ++i) {
        crc ^= table[i];
        // The term 0u - (crc & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in just for a set bit, without a branch.
        for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc = ~crc;
    std::memcpy(table.data() + 12, &crc, 4);
    return table;
}

// A stereo camera: video function 0 with the depth unit and two streams (Z16 and GREY), so the
// vendor command interface comes third, as interface 3.
usbsim::camera_desc stereo_camera(uint16_t pid, std::vector<uint8_t> ports, bool vendor) {
    usbsim::camera_desc desc;
    desc.product_id = pid;
    // Binary-coded USB version; the device information is expected to show it as "3.0".
    desc.bcd_usb = 0x0300;
    desc.speed_mbps = 5000;
    desc.ports = std::move(ports);
    // Relies on a default description already having one video function, which is filled in here
    // rather than added.
    auto& function = desc.functions.front();
    usbsim::extension_unit_desc xu;
    xu.id = depth_unit;
    xu.num_controls = 2;
    // One bit per selector, starting at selector 1: 0xFF gives 1 to 8 and the three low bits of
    // 0x07 give 9 to 11. The selectors set up by the test (2, 4, 7 and 9) and the command control
    // (1) all fall in that range.
    xu.controls = {0xFF, 0x07};  // selectors 1 to 11
    function.extension_units = {xu};
    usbsim::frame_desc hd;
    hd.width = 1280;
    hd.height = 720;
    usbsim::frame_desc vga;
    vga.width = 848;
    vga.height = 480;
    usbsim::streaming_desc depth, infrared;
    // The single Z16 size is 1280x720, which is why the test can expect a default depth profile
    // 1280 wide.
    depth.formats = {usbsim::uncompressed_format("Z16 ", 16, {hd})};
    infrared.formats = {usbsim::uncompressed_format("GREY", 8, {vga})};
    function.streams = {depth, infrared};
    if (vendor) desc.vendor = usbsim::vendor_interface_desc{};
    return desc;
}

// Sets what the camera holds for one selector of the depth unit. Callers pass a cur of exactly
// length bytes, low byte first: a laser power of 30 in two bytes is {30, 0}.
void set_xu(usbsim::camera& cam, uint8_t selector, uint16_t length, usbsim::bytes cur) {
    auto control = usbsim::control_value::of_length(length);
    control.cur = std::move(cur);
    cam.set_control(0, depth_unit, selector, control);
}

// The firmware of a 5.9.9.2 camera in advanced mode.
void answer_commands(usbsim::camera& cam, bool& reset) {
    cam.on_command(0x10, [](const usbsim::fw_command&) { return usbsim::fw_reply::echo(version_block({2, 9, 9, 5})); });
    cam.on_command(0x30, [](const usbsim::fw_command&) { return usbsim::fw_reply::echo({1}); });
    cam.on_command(0x15, [](const usbsim::fw_command&) { return usbsim::fw_reply::echo(coefficients_table()); });
    cam.on_command(0x2C, [](const usbsim::fw_command&) {
        usbsim::bytes table(20, 0);
        // 0xE8 followed by 0x03 is 0x03E8 low byte first, that is 1000 micrometres, which the
        // depth units option must return as 0.001 metres.
        table[0] = 0xE8;  // 1000 micrometres
        table[1] = 0x03;
        return usbsim::fw_reply::echo(table);
    });
    // Shared by the handlers of 0x44 and 0x45, so a region written by one is read back by the
    // other. Shared ownership keeps it alive after this function returns.
    auto roi = std::make_shared<usbsim::bytes>(8, 0);
    cam.on_command(0x44, [roi](const usbsim::fw_command& c) {
        // Packs four parameters into 16-bit values, low byte first, in the order received.
        // Parameters 20, 40, 10, 30 become the bytes 20, 0, 40, 0, 10, 0, 30, 0; anything above 16
        // bits is cut off.
        for (size_t i = 0; i < 4; ++i) {
            (*roi)[2 * i] = static_cast<uint8_t>(c.params[i]);
            (*roi)[2 * i + 1] = static_cast<uint8_t>(c.params[i] >> 8);
        }
        return usbsim::fw_reply::echo();
    });
    cam.on_command(0x45, [roi](const usbsim::fw_command&) { return usbsim::fw_reply::echo(*roi); });
    cam.on_command(0x20, [&reset](const usbsim::fw_command&) {
        reset = true;
        return usbsim::fw_reply::echo();
    });
}

// Holds the error slot passed to the library calls and frees what it contains at the end of the
// test. An empty message means the slot is null.
struct no_error {
    ~no_error() { ox2_free_error(error); }
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    ox2_error* error = nullptr;
};

struct seen_frames {
    // Runs on delivery of a frame and owns it: the values must be read before the release. The
    // lock is given up before the release and the wake-up, so a woken waiter need not wait for
    // this thread to leave the block.
    static void on_frame(ox2_frame* f, void* user) {
        auto* self = static_cast<seen_frames*>(user);
        {
            std::lock_guard<std::mutex> lock(self->mutex);
            self->domains.push_back(ox2_get_frame_timestamp_domain(f, nullptr));
            self->timestamps.push_back(ox2_get_frame_timestamp(f, nullptr));
        }
        ox2_release_frame(f);
        self->arrived.notify_all();
    }
    // The condition looks at the stored count, so frames that arrived before the wait began count
    // too. Returns false if fewer than count came within 30 seconds.
    bool wait_for(size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(30), [&] { return domains.size() >= count; });
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<ox2_timestamp_domain> domains;
    std::vector<double> timestamps;
};

struct seen_notifications {
    static void on_notification(ox2_notification* n, void* user) {
        auto* self = static_cast<seen_notifications*>(user);
        std::lock_guard<std::mutex> lock(self->mutex);
        // Other categories still wake the waiter, but as they add no description its condition
        // stays false and it goes on waiting.
        if (ox2_get_notification_category(n, nullptr) == OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR)
            self->descriptions.push_back(ox2_get_notification_description(n, nullptr));
        self->arrived.notify_all();
    }
    bool wait_for_one() {
        std::unique_lock<std::mutex> lock(mutex);
        return arrived.wait_for(lock, std::chrono::seconds(3), [&] { return !descriptions.empty(); });
    }
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<std::string> descriptions;
};

// True if the journal holds at least one such request to the depth unit; neither its data nor the
// number of matches is looked at.
bool requested(const usbsim::camera& cam, uint8_t request, uint8_t selector) {
    for (const auto& r : cam.requests())
        if (r.request == request && r.unit() == depth_unit && r.selector() == selector) return true;
    return false;
}

}  // namespace

// Follows one device from listing to release. The bench and the command answers must be ready
// before the context is queried, because creating the device already sends firmware commands.
// Checks for an empty error message come before the one creation that is meant to fail, since its
// error stays in the slot.
TEST(StereoEndToEnd, AStereoCameraThroughTheExportedFunctions) {
    usbsim::testbed bench;
    auto cam = bench.add(stereo_camera(0x0AD2, {2}, true));
    auto other = bench.add(stereo_camera(0x0B00, {3}, false));
    bool reset = false;
    answer_commands(*cam, reset);
    set_xu(*cam, 2, 1, {1});                   // emitter
    set_xu(*cam, 4, 2, {30, 0});               // laser power
    set_xu(*cam, 7, 1, {5});                   // error register: EEPROM corrupted
    set_xu(*cam, 9, 4, {1, 1, 0x1E, 0x28});    // temperatures

    no_error ok;
    ox2_context* ctx = ox2_create_context(OX2_API_VERSION, &ok.error);
    ox2_device_list* list = ox2_query_devices(ctx, &ok.error);
    ASSERT_EQ(ox2_get_device_count(list, &ok.error), 2) << ok.message();
    ox2_device* dev = ox2_create_device(list, 0, &ok.error);
    ASSERT_NE(dev, nullptr) << ok.message();
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &ok.error), "Quellix OrVix K711");
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_SERIAL_NUMBER, &ok.error), "12ab0c345678");
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_FIRMWARE_VERSION, &ok.error), "5.9.9.2");
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_ADVANCED_MODE, &ok.error), "YES");
    EXPECT_STREQ(ox2_get_device_info(dev, OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR, &ok.error), "3.0");
    // Commands went on the bulk endpoint, never through the depth unit's command control.
    ASSERT_GE(cam->commands().size(), 3u);
    EXPECT_EQ(cam->commands()[0].opcode, 0x10u);
    EXPECT_FALSE(requested(*cam, 0x01, 1));

    ox2_sensor_list* sensors = ox2_query_sensors(dev, &ok.error);
    ox2_sensor* depth = ox2_create_sensor(sensors, 0, &ok.error);
    // The option functions take the sensor's own handle under the options type, so this alias is
    // not deleted separately.
    auto* options = reinterpret_cast<ox2_options*>(depth);
    EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_DEPTH_UNITS, &ok.error), 0.001f);
    EXPECT_FLOAT_EQ(ox2_get_option(options, OX2_OPTION_STEREO_BASELINE, &ok.error), 50.f);
    // Cleared right before the write, so that the SET_CUR found below comes from this call and not
    // from device creation.
    cam->clear_journal();
    ox2_set_option(options, OX2_OPTION_LASER_POWER, 150.f, &ok.error);
    EXPECT_EQ(ok.message(), "");
    EXPECT_TRUE(requested(*cam, 0x01, 4));  // SET_CUR of laser power
    EXPECT_EQ(cam->control(0, depth_unit, 4).cur, (usbsim::bytes{150, 0}));

    // The API takes min x, min y, max x, max y, but the command carries min y, max y, min x, max
    // x. Thus 10, 20, 30, 40 must travel as 20, 40, 10, 30.
    ox2_set_region_of_interest(depth, 10, 20, 30, 40, &ok.error);
    int min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    ox2_get_region_of_interest(depth, &min_x, &min_y, &max_x, &max_y, &ok.error);
    EXPECT_EQ(std::vector<int>({min_x, min_y, max_x, max_y}), std::vector<int>({10, 20, 30, 40}));
    const auto commands = cam->commands();
    ASSERT_GE(commands.size(), 2u);
    // The read of the region sends the last command, which leaves the write as the one before it.
    EXPECT_EQ(commands[commands.size() - 2].opcode, 0x44u);
    EXPECT_EQ(commands[commands.size() - 2].params, (std::array<int32_t, 4>{20, 40, 10, 30}));

    const auto packet = usbsim::build_fw_packet(0x30);
    auto* raw = ox2_send_and_receive_raw_data(dev, const_cast<uint8_t*>(packet.data()),
                                              static_cast<unsigned>(packet.size()), &ok.error);
    ASSERT_NE(raw, nullptr) << ok.message();
    // Four bytes of echoed opcode and the one-byte answer.
    EXPECT_EQ(ox2_get_raw_data_size(raw, &ok.error), 5);
    ox2_delete_raw_data(raw);

    seen_notifications notes;
    ox2_set_notifications_callback(depth, &seen_notifications::on_notification, &notes, &ok.error);
    // Stops the test on a timeout, since front() on an empty list would be undefined.
    ASSERT_TRUE(notes.wait_for_one());
    EXPECT_EQ(notes.descriptions.front(), "EEPROM corrupted");

    // The default depth profile streams on the host's reading of the camera's clock.
    auto* profiles = ox2_get_stream_profiles(depth, &ok.error);
    const ox2_stream_profile* chosen = nullptr;
    for (int i = 0; i < ox2_get_stream_profiles_count(profiles, &ok.error); ++i) {
        const auto* p = ox2_get_stream_profile(profiles, i, &ok.error);
        ox2_stream stream;
        ox2_format format;
        int index, uid, fps;
        ox2_get_stream_profile_data(p, &stream, &format, &index, &uid, &fps, &ok.error);
        if (stream == OX2_STREAM_DEPTH && ox2_is_stream_profile_default(p, &ok.error)) chosen = p;
    }
    ASSERT_NE(chosen, nullptr);
    int width = 0, height = 0;
    ox2_get_video_stream_resolution(chosen, &width, &height, &ok.error);
    EXPECT_EQ(width, 1280);
    seen_frames frames;
    ox2_open(depth, chosen, &ok.error);
    ox2_start(depth, &seen_frames::on_frame, &frames, &ok.error);
    ASSERT_EQ(ok.message(), "");
    usbsim::frame_options with_clock;
    // A UVC payload header of 12 bytes has room for the length and flag bytes, a 4-byte
    // presentation time and a 6-byte clock reference.
    with_clock.header_length = 12;
    cam->stream_at(0).set_frame_clock(true, with_clock);
    EXPECT_TRUE(frames.wait_for(30));
    cam->stream_at(0).set_frame_clock(false);
    ox2_stop(depth, &ok.error);
    ox2_close(depth, &ok.error);
    // Read without the mutex, so it has to stay behind the stop and the close.
    EXPECT_EQ(frames.domains.front(), OX2_TIMESTAMP_DOMAIN_HARDWARE_CLOCK);
    ox2_delete_stream_profiles_list(profiles);

    ox2_hardware_reset(dev, &ok.error);
    EXPECT_EQ(ok.message(), "");
    EXPECT_TRUE(reset);

    // The product without model is listed beside it, and cannot be created.
    EXPECT_EQ(ox2_create_device(list, 1, &ok.error), nullptr);
    EXPECT_EQ(ok.message(), "Unsupported OX700 model! 0x0b00");
    (void)other;

    ox2_delete_sensor(depth);
    ox2_delete_sensor_list(sensors);
    ox2_delete_device(dev);
    ox2_delete_device_list(list);
    ox2_delete_context(ctx);
}
