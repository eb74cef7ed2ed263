// What a maker camera on the USB bench cannot take is refused when it is asked for, before
// anything goes to the camera: raw command packets that break the command format, visual presets
// the product or its firmware has no table for, region bounds beyond the camera's 16 bits and
// preset numbers beyond a double.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api_camera_on_bench.h"
#include "support/stream_profile_lookup.h"

namespace {

using namespace ox2_usb_test;
using namespace ox2_cameras;

// Checks refusals by comparing the error a call gives with the commands the camera model recorded.
// Each test builds an api_camera, notes how many commands were sent so far, makes the call, and
// then looks only at commands from that mark on, either by total or by opcode with this function.
// Calls that should succeed are mixed in, so a library that refused everything would fail too. The
// tests also check what stays behind after a refusal: the option value, the stored region, or the
// ability to open and stream.
size_t count_opcode(const camera_model& model, size_t from, uint32_t opcode) {
    const auto sent = model.commands();
    size_t n = 0;
    for (size_t i = from; i < sent.size(); ++i) n += sent[i].opcode == opcode;
    return n;
}

void advanced_mode_on(camera_model& m) { m.set_advanced_mode(true); }

// Writes the word low byte first, so 24 becomes 0x18, 0x00. The packet is taken by value, which
// leaves the caller's copy intact; it must hold at least two bytes.
bytes with_length_word(bytes packet, uint16_t word) {
    packet[0] = static_cast<uint8_t>(word);
    packet[1] = static_cast<uint8_t>(word >> 8);
    return packet;
}

TEST(FirmwareRefusalsOnUsb, ARawCommandOutsideTheCommandFormatIsRefusedUnsent) {
    const bytes version_query = usbsim::build_fw_packet(0x10);
    // A packet without data is the bare 24-byte header, so this one has 28 bytes and the next has
    // 24 + 1025 = 1049.
    const bytes four_data_bytes = usbsim::build_fw_packet(0x10, {}, bytes(4, 0));
    const bytes over_the_limit = usbsim::build_fw_packet(0x10, {}, bytes(1025, 0));
    struct packet_case {
        const char* rule;
        bytes packet;
        const char* message;
    };
    // A correct length word is the packet size less 4: 20 for the bare header, 24 with four data
    // bytes. Each wrong word here is the right one for the other packet. The 100000 zero bytes
    // also carry a wrong length word, 0, yet the expected message is about the 99976 data bytes,
    // so the data limit has to be tested before the length word.
    const packet_case cases[] = {
            {"empty", {}, "Raw firmware command of 0 bytes is shorter than the 24-byte command header"},
            {"header cut", bytes(version_query.begin(), version_query.end() - 1),
             "Raw firmware command of 23 bytes is shorter than the 24-byte command header"},
            {"length word of a shorter packet", with_length_word(four_data_bytes, 20),
             "Raw firmware command of 28 bytes has the length word 20; it must be 24 (the packet's size less 4)"},
            {"length word of a longer packet", with_length_word(version_query, 24),
             "Raw firmware command of 24 bytes has the length word 24; it must be 20 (the packet's size less 4)"},
            {"1025 data bytes", over_the_limit,
             "Raw firmware command of 1049 bytes carries 1025 data bytes; at most 1024 may follow the header"},
            {"100000 bytes", bytes(100000, 0),
             "Raw firmware command of 100000 bytes carries 99976 data bytes; at most 1024 may follow the header"},
    };
    struct camera_row {
        const char* camera;
        uint16_t pid;
        std::function<void(usbsim::camera_desc&)> layout;
        uint32_t version_opcode;
    };
    // The same refusals must hold whichever way commands travel and whichever camera family is
    // opened; only the opcode of the accepted query differs.
    const camera_row cameras[] = {{"stereo over bulk", 0x0AD2, {}, 0x10},
                                  {"stereo over the extension unit", 0x0AD2, without_vendor_interface, 0x10},
                                  {"coded-light over bulk", coded_light_pid, {}, 0x3B}};
    for (const auto& camera : cameras) {
        SCOPED_TRACE(camera.camera);
        api_camera c(camera.pid, {}, camera.layout);
        ASSERT_NE(c.dev, nullptr) << c.error().message;
        // Taken after the camera is opened, so commands sent while opening do not count against
        // the refusals.
        const size_t before = c.commands_sent();
        for (const auto& k : cases) {
            SCOPED_TRACE(k.rule);
            // The call takes a pointer to mutable bytes, so each case sends a copy of the const
            // table entry.
            bytes packet = k.packet;
            EXPECT_EQ(ox2_send_and_receive_raw_data(c.dev, packet.data(), static_cast<unsigned>(packet.size()), &c.e),
                      nullptr);
            const auto refusal = c.error();
            EXPECT_EQ(refusal.type, OX2_EXCEPTION_TYPE_INVALID_VALUE);
            EXPECT_EQ(refusal.message, k.message);
        }
        EXPECT_EQ(c.commands_sent(), before) << "nothing reached the camera";

        // A packet in the format is passed on and its reply handed back whole.
        bytes query = usbsim::build_fw_packet(camera.version_opcode);
        auto* reply = ox2_send_and_receive_raw_data(c.dev, query.data(), static_cast<unsigned>(query.size()), &c.e);
        ASSERT_NE(reply, nullptr) << c.error().message;
        // The reply must hold at least the four bytes that get_u32 reads next; they repeat the
        // opcode of the query.
        ASSERT_GE(ox2_get_raw_data_size(reply, &c.e), 4);
        EXPECT_EQ(get_u32(ox2_get_raw_data(reply, &c.e)), camera.version_opcode);
        ox2_delete_raw_data(reply);
        // Exactly one more command than before the refused packets: the accepted query went out
        // once, and none of the refused ones was sent late.
        EXPECT_EQ(c.commands_sent(), before + 1);
    }
}

void ignore_frame(ox2_frame* frame, void*) { ox2_release_frame(frame); }

// Refused while the depth sensor is idle with the text a streaming sensor gives, nothing stored,
// so that the next open goes through; a preset the camera can take is still stored.
TEST(FirmwareRefusalsOnUsb, AVisualPresetTheCameraCannotTakeIsRefusedWhenSet) {
    struct row {
        const char* what;
        uint16_t pid;
        const char* firmware;
        ox2_ox700_visual_preset preset;
        const char* refusal;  // "" when the preset is taken
        // The default lets rows leave the layout out; an empty function stands for the unchanged
        // camera.
        std::function<void(usbsim::camera_desc&)> layout = {};
    };
    const row rows[] = {
            {"remove IR pattern below firmware 5.9.10.0", 0x0AD2, "5.9.9.2", OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN,
             "apply_preset(...) failed! FW version doesn't support Remove IR Pattern Preset "
             "(curr_fw_ver=05.09.09.02 ; required_fw_ver=05.09.10.00)"},
            {"remove IR pattern on a product without its table", 0x0AD4, "5.9.10.0",
             OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN,
             "apply_preset(...) failed! Given device doesn't support Remove IR Pattern Preset (pid=0xad4)"},
            {"default on a product without its table", 0x0AD6, "5.9.9.2", OX2_OX700_VISUAL_PRESET_DEFAULT,
             "apply_preset(...) failed! Given device doesn't support Default Preset (pid=0xad6)"},
            {"default over the extension unit", 0x0AD6, "5.9.9.2", OX2_OX700_VISUAL_PRESET_DEFAULT,
             "apply_preset(...) failed! Given device doesn't support Default Preset (pid=0xad6)",
             without_vendor_interface},
            {"remove IR pattern where it is supported", 0x0AD2, "5.9.10.0", OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN,
             ""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        api_camera c(
                r.pid,
                [&](camera_model& m) {
                    m.set_advanced_mode(true);
                    m.set_firmware_version(r.firmware);
                },
                r.layout);
        ASSERT_NE(c.dev, nullptr) << c.error().message;
        const auto* options = c.depth->options();
        const size_t before = c.commands_sent();
        ox2_set_option(options, OX2_OPTION_VISUAL_PRESET, static_cast<float>(r.preset), &c.e);
        // Kept for the end of the loop, where the same request on a streaming sensor must give the
        // same type and text.
        const auto idle = c.error();
        const bool taken = std::strlen(r.refusal) == 0;
        // Holds for an accepted preset as well: while the sensor is idle it is only stored, and
        // its tables go out at the next open.
        EXPECT_EQ(count_opcode(*c.model, before, 0x2B), 0u);
        // A refused preset must leave the option at 0, since a stored one would be applied by the
        // open below.
        EXPECT_EQ(ox2_get_option(options, OX2_OPTION_VISUAL_PRESET, &c.e), taken ? static_cast<float>(r.preset) : 0.f);
        if (taken) {
            EXPECT_EQ(idle.message, "");
        } else {
            EXPECT_EQ(idle.type, OX2_EXCEPTION_TYPE_INVALID_VALUE);
            EXPECT_EQ(idle.message, r.refusal);
        }

        // The open goes through: applying what was stored, or nothing.
        const size_t at_open = c.commands_sent();
        ox2_open(c.depth->depth, c.depth->depth_of_width(640), &c.e);
        ASSERT_EQ(c.e, nullptr) << c.error().message;
        // The accepted preset is written at open as exactly 12 commands with this opcode; after a
        // refusal the count is 0.
        EXPECT_EQ(count_opcode(*c.model, at_open, 0x2B), taken ? 12u : 0u);
        ox2_start(c.depth->depth, ignore_frame, nullptr, &c.e);
        ASSERT_EQ(c.e, nullptr) << c.error().message;
        // Now the sensor is streaming, so the preset is applied at once instead of being stored,
        // and the outcome must match the idle one, success included.
        ox2_set_option(options, OX2_OPTION_VISUAL_PRESET, static_cast<float>(r.preset), &c.e);
        const auto streaming = c.error();
        EXPECT_EQ(streaming.message, idle.message);
        EXPECT_EQ(streaming.type, idle.type);
        ox2_stop(c.depth->depth, &c.e);
        ox2_close(c.depth->depth, &c.e);
        EXPECT_EQ(c.e, nullptr) << c.error().message;
    }
}

// The camera keeps each bound in 16 bits: a larger one would read back as its low bits.
TEST(FirmwareRefusalsOnUsb, ARegionBoundAbove65535IsRefusedAsOutOfRange) {
    struct region_case {
        int min_x, min_y, max_x, max_y;
        const char* refused;  // the argument named, or null when taken
    };
    // 65535 is the largest bound accepted. Cut to 16 bits, 100000 would become 34464, 65539 would
    // become 3 and 65536 would become 0. Where both the minimum and maximum of an axis are too
    // large, as with 70000 and 80000, the minimum is the one named.
    const region_case cases[] = {
            {0, 0, 65535, 65535, nullptr},  {0, 0, 100000, 10, "max_x"},    {0, 0, 10, 65539, "max_y"},
            {70000, 0, 80000, 10, "min_x"}, {0, 65536, 10, 70000, "min_y"}, {10, 20, 30, 40, nullptr},
    };
    for (bool over_xu : {false, true}) {
        SCOPED_TRACE(over_xu ? "over the extension unit" : "over bulk");
        // The empty std::function is spelled out because both arms of the conditional need a
        // common type, which a bare {} cannot provide.
        api_camera c(0x0AD2, {}, over_xu ? without_vendor_interface : std::function<void(usbsim::camera_desc&)>{});
        ASSERT_NE(c.dev, nullptr) << c.error().message;
        // The last accepted region. The first case is an accepted one, so these zeros are replaced
        // before any refusal is compared with them.
        int kept[4] = {0, 0, 0, 0};
        for (const auto& k : cases) {
            SCOPED_TRACE(testing::Message() << k.min_x << " " << k.min_y << " " << k.max_x << " " << k.max_y);
            const size_t before = c.commands_sent();
            ox2_set_region_of_interest(c.depth->depth, k.min_x, k.min_y, k.max_x, k.max_y, &c.e);
            const auto failure = c.error();
            if (k.refused) {
                // Range errors arrive with the unknown type, unlike the invalid-value refusals in
                // the other tests, so the message is what identifies the argument.
                EXPECT_EQ(failure.type, OX2_EXCEPTION_TYPE_UNKNOWN);
                EXPECT_EQ(failure.message, std::string("out of range value for argument \"") + k.refused + "\"");
                EXPECT_EQ(count_opcode(*c.model, before, 0x44), 0u);
            } else {
                EXPECT_EQ(failure.message, "");
                kept[0] = k.min_x, kept[1] = k.min_y, kept[2] = k.max_x, kept[3] = k.max_y;
            }
            // Starts at -1, which no accepted region contains, so a read that fills in nothing
            // cannot match.
            int read[4] = {-1, -1, -1, -1};
            ox2_get_region_of_interest(c.depth->depth, &read[0], &read[1], &read[2], &read[3], &c.e);
            // Runs after refusals too: through the four refused cases the camera must still report
            // 0, 0, 65535, 65535 from the first.
            EXPECT_EQ(std::vector<int>(read, read + 4), std::vector<int>(kept, kept + 4)) << c.error().message;
        }
    }
}

// strtod's overflow is a refusal with the float-range reason; the writer's own words load.
TEST(FirmwareRefusalsOnUsb, APresetNumberBeyondADoubleIsRefusedWhileTheWritersWordsLoad) {
    struct text_case {
        const char* text;
        const char* refusal;     // null when the text loads
        const char* saved_as;    // with a text that loads: the member as it is saved back
    };
    // 1e400 and -1e999 overflow a double, whose limit is about 1.8e308. 1e40 fits a double but not
    // a float, whose limit is about 3.4e38, and is refused in the same words. The words inf, -inf
    // and nan are not overflows and come back unchanged. 1e-400 is too small for a double, which
    // is no error: it loads as zero and is saved as "0".
    const text_case cases[] = {
            {R"({"param-lambdacensus": "1e400"})", "Couldn't set \"param-lambdacensus", nullptr},
            {R"({"param-rsmdiffthreshold": "-1e999"})", "Couldn't set \"param-rsmdiffthreshold", nullptr},
            {R"({"param-rsmdiffthreshold": "1e40"})", "Couldn't set \"param-rsmdiffthreshold", nullptr},
            {R"({"param-rsmdiffthreshold": "inf"})", nullptr, R"("param-rsmdiffthreshold": "inf")"},
            {R"({"param-rsmdiffthreshold": "-inf"})", nullptr, R"("param-rsmdiffthreshold": "-inf")"},
            {R"({"param-rsmdiffthreshold": "nan"})", nullptr, R"("param-rsmdiffthreshold": "nan")"},
            {R"({"param-rsmdiffthreshold": "1e-400"})", nullptr, R"("param-rsmdiffthreshold": "0")"},
    };
    // One camera serves all the cases, so a text that loads also shows that the refusals before it
    // left the camera usable.
    api_camera c(0x0AD2, advanced_mode_on);
    ASSERT_NE(c.dev, nullptr) << c.error().message;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.text);
        const std::string text = k.text;
        const size_t before = c.commands_sent();
        ox2_load_json(c.dev, text.data(), static_cast<unsigned>(text.size()), &c.e);
        const auto failure = c.error();
        if (k.refusal) {
            EXPECT_EQ(failure.type, OX2_EXCEPTION_TYPE_INVALID_VALUE);
            EXPECT_EQ(failure.message, k.refusal);
            EXPECT_EQ(count_opcode(*c.model, before, 0x2B), 0u) << "nothing written";
            // A refused text has changed nothing, so there is no saved form to compare.
            continue;
        }
        ASSERT_EQ(failure.message, "");
        auto* saved = ox2_serialize_json(c.dev, &c.e);
        ASSERT_NE(saved, nullptr) << c.error().message;
        // Built from pointer and size, so no terminating zero is needed, and copied before the raw
        // data is deleted.
        const std::string printed(reinterpret_cast<const char*>(ox2_get_raw_data(saved, &c.e)),
                                  static_cast<size_t>(ox2_get_raw_data_size(saved, &c.e)));
        ox2_delete_raw_data(saved);
        // Only the one member is looked for, since the saved text may hold others. The closing
        // quote is part of the search, so "0" does not match a value such as "0.5".
        EXPECT_NE(printed.find(k.saved_as), std::string::npos) << printed;
    }
}

}  // namespace
