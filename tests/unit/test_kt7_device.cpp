// The stereo device base over the simulated platform: what construction registers by firmware,
// advanced mode and USB link; the firmware channel; camera information; calibration use.
#include <gtest/gtest.h>

#include "environment.h"
#include "exceptions.h"
#include "kt7/kt7-options.h"
#include "unit/exception-message.h"
#include "unit/kt7-device-rig.h"

using namespace liborvix;
using namespace ox2_test::kt7;
using ox2_test::message_of;
namespace lp = liborvix::platform;

namespace {

// Size and rate are ignored, so one profile with the right stream, index and format is enough.
bool has_profile(sensor_interface& sensor, ox2_stream stream, int index, ox2_format format) {
    for (const auto& p : sensor.get_stream_profiles())
        if (p->get_stream_type() == stream && p->get_stream_index() == index && p->get_format() == format) return true;
    return false;
}

}  // namespace

TEST(Kt7Device, WhatConstructionRegistersByFirmwareAdvancedModeAndLink) {
    const char* firmwares[] = {"5.5.7.9", "5.5.8.0", "5.6.2.9", "5.6.3.0", "5.9.7.9", "5.9.8.0"};
    // Besides USB 3 and USB 2 there are an undefined link and a value that equals none of the
    // named ones; neither may produce a USB descriptor.
    const lp::usb_spec links[] = {lp::usb3_type, lp::usb2_type, lp::usb_undefined, static_cast<lp::usb_spec>(0x250)};
    for (const char* fw : firmwares) {
        const firmware_version version(fw);
        for (bool advanced : {false, true}) {
            for (auto link : links) {
                camera_setup setup;
                setup.firmware = fw;
                setup.advanced_mode = advanced;
                setup.link = link;
                setup.modes = {z16_720, y8i_720, y12i_720};
                stereo_camera cam(setup);
                auto dev = cam.make<kt7_device>();
                auto& depth = depth_sensor_of(*dev);
                // With 48 combinations in one test, the label is what identifies the failing one.
                const std::string row = std::string(fw) + (advanced ? " advanced" : " plain") + " link " +
                                        std::to_string(link);

                const bool polling_gate = version >= firmware_version("5.5.8.0");
                const bool exposure_gate = version >= firmware_version("5.6.3.0");
                const bool usb_gate = version >= firmware_version("5.9.8.0");
                for (auto id : {OX2_OPTION_ASIC_TEMPERATURE, OX2_OPTION_ERROR_POLLING_ENABLED,
                                OX2_OPTION_OUTPUT_TRIGGER_ENABLED})
                    EXPECT_EQ(registered(depth, id), polling_gate) << row << " option " << id;
                for (auto id : {OX2_OPTION_EXPOSURE, OX2_OPTION_GAIN, OX2_OPTION_ENABLE_AUTO_EXPOSURE})
                    EXPECT_EQ(registered(depth, id), exposure_gate) << row << " option " << id;

                auto& units = depth.get_option(OX2_OPTION_DEPTH_UNITS);
                const bool firmware_units = advanced && exposure_gate;
                // The option's class tells whether the units are read from the firmware. Only the
                // constant kind is queried, since no GET_ADV reply is queued for the other.
                EXPECT_EQ(dynamic_cast<depth_scale_option*>(&units) != nullptr, firmware_units) << row;
                if (!firmware_units) {
                    EXPECT_FLOAT_EQ(units.query(), 0.001f) << row;
                }

                const bool interleaved = advanced && (!usb_gate || link >= lp::usb3_type);
                EXPECT_EQ(has_profile(depth, OX2_STREAM_INFRARED, 2, OX2_FORMAT_Y8), interleaved) << row;
                EXPECT_EQ(has_profile(depth, OX2_STREAM_INFRARED, 2, OX2_FORMAT_Y16), interleaved) << row;

                const bool typed = usb_gate && (link == lp::usb3_type || link == lp::usb2_type);
                // This one is fatal because the query below needs the entry to exist.
                ASSERT_EQ(dev->supports_info(OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR), typed) << row;
                if (typed) {
                    EXPECT_EQ(dev->get_info(OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR),
                              link == lp::usb3_type ? "3.0" : "2.0")
                            << row;
                }
                EXPECT_EQ(dev->get_info(OX2_CAMERA_INFO_ADVANCED_MODE), advanced ? "YES" : "NO") << row;
                if (polling_gate) {
                    EXPECT_FLOAT_EQ(depth.get_option(OX2_OPTION_ERROR_POLLING_ENABLED).query(), 1.f);
                }
            }
        }
    }
}

TEST(Kt7Device, ConstructionReadsVersionSerialAndModeOnlyThroughTheUsbInterface) {
    stereo_camera cam;
    auto dev = cam.make<kt7_device>();
    // Construction sends GVD (0x10) twice and then UAMG (0x30). Other tests build on these three
    // when they count commands, so a new query in the constructor changes their numbers as well.
    EXPECT_EQ(opcodes_of(cam.commands->requests()), (std::vector<uint32_t>{0x10, 0x10, 0x30}));
    // An empty journal for control 1 proves that no command took the route through the video
    // interface.
    EXPECT_TRUE(cam.depth_pin->journal({"set_xu 1", "get_xu 1"}).empty());
    EXPECT_TRUE(cam.depth_pin->contract_violations().empty());
}

TEST(Kt7Device, WithoutUsbInterfaceEveryCommandIsOneControlExchangeOnAPoweredSensor) {
    camera_setup setup;
    setup.command_interface = false;
    stereo_camera cam(setup);
    // The control needs a 1024-byte value before construction, because the device already
    // exchanges commands through it while being built.
    cam.depth_pin->set_xu_value(1, std::vector<uint8_t>(1024, 0));
    auto dev = cam.make<kt7_device>();
    // The sensor is powered up before the exchange and down after it, each time anew; the control
    // is written first and then read back for the answer.
    std::vector<std::string> one = {"set_power_state D0", "init_xu 3", "set_xu 1 1024", "get_xu 1 1024",
                                    "set_power_state D3"};
    std::vector<std::string> expected;
    // Three repetitions stand for the three commands that construction sends.
    for (int i = 0; i < 3; ++i) expected.insert(expected.end(), one.begin(), one.end());
    EXPECT_EQ(cam.depth_pin->journal({"set_power_state", "init_xu", "set_xu", "get_xu"}), expected);
    EXPECT_EQ(dev->get_info(OX2_CAMERA_INFO_FIRMWARE_VERSION), "5.9.9.2");
    EXPECT_TRUE(cam.depth_pin->contract_violations().empty());
}

TEST(Kt7Device, AFailedConstructionQueryMakesNoDevice) {
    {
        stereo_camera cam;
        // The very first command fails, and the backend's exception must leave the constructor
        // unchanged in type.
        cam.commands->failures().inject("send_receive");
        EXPECT_THROW(std::make_shared<kt7_device>(cam.ctx, cam.group()), backend_exception);
    }
    {
        stereo_camera cam;
        // Replies are queued by hand in the order the constructor asks for them. Both version
        // reads succeed, so the empty third reply is what stops construction.
        cam.queue(kt::GVD, version_block("5.9.9.2"));
        cam.queue(kt::GVD, version_block("5.9.9.2"));
        cam.queue(kt::UAMG, {});
        EXPECT_EQ(message_of([&] { std::make_shared<kt7_device>(cam.ctx, cam.group()); }), "command result is empty!");
    }
}

TEST(Kt7Device, CameraInformation) {
    stereo_camera cam;
    auto dev = cam.make<kt7_device>();
    // The product id is expected as four upper-case hex digits without a prefix, and the debug
    // opcode as plain text.
    const std::vector<std::pair<ox2_camera_info, std::string>> expected = {
            {OX2_CAMERA_INFO_NAME, "Quellix OrVix K711"},
            {OX2_CAMERA_INFO_SERIAL_NUMBER, "12ab0c345678"},
            {OX2_CAMERA_INFO_FIRMWARE_VERSION, "5.9.9.2"},
            {OX2_CAMERA_INFO_PHYSICAL_PORT, "/dev/bus/cam/0"},
            {OX2_CAMERA_INFO_DEBUG_OP_CODE, "15"},
            {OX2_CAMERA_INFO_ADVANCED_MODE, "YES"},
            {OX2_CAMERA_INFO_PRODUCT_ID, "0AD2"},
            {OX2_CAMERA_INFO_RECOMMENDED_FIRMWARE_VERSION, "5.9.9.2"},
            {OX2_CAMERA_INFO_USB_TYPE_DESCRIPTOR, "3.0"},
    };
    for (const auto& e : expected) EXPECT_EQ(dev->get_info(e.first), e.second) << e.first;
    EXPECT_FALSE(dev->supports_info(OX2_CAMERA_INFO_CAMERA_LOCKED));
    EXPECT_EQ(depth_sensor_of(*dev).get_info(OX2_CAMERA_INFO_NAME), "Stereo Module");

    camera_setup unnamed;
    // A product id without a name of its own falls back to the generic family name.
    unnamed.pid = 0x0B0D;
    stereo_camera other(unnamed);
    EXPECT_EQ(other.make<kt7_device>()->get_info(OX2_CAMERA_INFO_NAME), "OX7xx");
}

TEST(Kt7Device, CalibrationIsReadOnceForBaselineIntrinsicsAndExtrinsics) {
    camera_setup setup;
    setup.modes = {z16_720};
    stereo_camera cam(setup);
    auto dev = cam.make<kt7_device>();
    auto& depth = depth_sensor_of(*dev);
    // The baseline in the table is negative. The option and both getters report its size, 50 mm,
    // while the extrinsics keep the sign and use metres: -50 mm becomes -0.05.
    cam.queue(kt::GETINTCAL, coefficients_table(-50.f));

    EXPECT_FLOAT_EQ(depth.get_option(OX2_OPTION_STEREO_BASELINE).query(), 50.f);
    EXPECT_FLOAT_EQ(depth.get_stereo_baseline_mm(), 50.f);
    EXPECT_FLOAT_EQ(dev->get_stereo_baseline_mm(), 50.f);
    ox2_extrinsics e{};
    // The fetch is asserted because the translation checks would otherwise look at the zeroed
    // struct.
    ASSERT_TRUE(environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(
            *dev->get_left_ir_stream(), *dev->get_right_ir_stream(), &e));
    EXPECT_FLOAT_EQ(e.translation[0], -0.05f);
    EXPECT_EQ(e.translation[1], 0.f);
    const auto intrinsics = depth.get_intrinsics({OX2_STREAM_DEPTH, 0, 1280, 720, 30, OX2_FORMAT_Z16});
    EXPECT_FLOAT_EQ(intrinsics.fx, 1920.f);

    const auto sent = cam.sent();
    // Three commands belong to construction, so the five uses above share a single calibration
    // read. Its first parameter, 25, selects the table.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[3].opcode, 0x15u);
    EXPECT_EQ(sent[3].params[0], 25);
}

TEST(Kt7Device, ACorruptTableFailsEveryUseAfterOneRead) {
    stereo_camera cam;
    auto dev = cam.make<kt7_device>();
    auto& depth = depth_sensor_of(*dev);
    auto table = coefficients_table(-50.f);
    // One flipped bit after the table was built leaves its stored checksum out of step with the
    // content.
    table[200] ^= 0x01;
    cam.queue(kt::GETINTCAL, table);

    // The uses cover each consumer of the table; the last one parses it directly instead of going
    // through the extrinsics graph.
    const std::vector<std::function<void()>> uses = {
            [&] { depth.get_option(OX2_OPTION_STEREO_BASELINE).query(); },
            [&] { depth.get_stereo_baseline_mm(); },
            [&] { depth.get_intrinsics({OX2_STREAM_DEPTH, 0, 1280, 720, 30, OX2_FORMAT_Z16}); },
            [&] { kt::get_left_to_right_extrinsics(dev->get_coefficients_table()); },
    };
    // A second round shows that the error is raised again on later uses and does not turn into a
    // default value after the first.
    for (int round = 0; round < 2; ++round) {
        for (const auto& use : uses) {
            try {
                use();
                ADD_FAILURE() << "no exception";
            } catch (const invalid_value_exception& e) {
                EXPECT_STREQ(e.what(), "Calibration data CRC error, parsing aborted!");
            }
        }
    }
    // The raw table is kept even though parsing fails, so eight failing uses add just one command
    // to the three from construction.
    EXPECT_EQ(cam.sent().size(), 4u);  // one read of table 25
}

TEST(Kt7Device, RawDataPassesThroughAndResetSendsItsOpcode) {
    stereo_camera cam;
    auto dev = cam.make<kt7_device>();
    const std::vector<uint8_t> packet = {0x17, 0x00, 0xab, 0xcd, 0x77, 0, 0, 0, 1, 0, 0, 0, 2, 0,
                                         0,    0,    0,    0,    0,    0, 0, 0, 0, 0, 3, 2, 1};
    // The answer is expected back with its leading four bytes, so nothing is stripped from raw
    // traffic. It is queued as raw bytes for the same reason, not through the rig's opcode-based
    // queue.
    const std::vector<uint8_t> answer = {0x77, 0, 0, 0, 9, 8, 7};
    cam.commands->queue_reply(answer);
    EXPECT_EQ(dev->send_receive_raw_data(packet), answer);
    // The request must reach the channel byte for byte, including the values at its end.
    EXPECT_EQ(cam.commands->requests().back(), packet);

    // The reset waits for a reply like other commands, so an empty one is queued first.
    cam.queue(kt::HWRST, {});
    dev->hardware_reset();
    EXPECT_EQ(cam.sent().back().opcode, 0x20u);
}
