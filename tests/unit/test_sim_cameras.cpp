// The simulated cameras of the maker on the simulated platform, through the library's own
// firmware channel, platform devices and sensors.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <functional>

#include "crc32.h"
#include "exception-message.h"
#include "exceptions.h"
#include "sim-camera-rig.h"

namespace {

using namespace ox2_cameras;
using ox2_test::message_of;
using ox2_test::sim_camera_rig;
using liborvix::command;

TEST(SimCameraBytes, CrcIsTheStandardOneAndSealsEveryTable) {
    const char* check = "123456789";
    // 0xCBF43926 is the published check value of CRC-32 for these nine digits. The length 9 leaves
    // out the string's closing zero.
    EXPECT_EQ(crc32_of(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    const bytes eeprom = motion_eeprom();
    // The fisheye table sits inside the EEPROM and has a header and CRC of its own, so it is cut
    // out and checked as a table in its own right.
    const bytes inner(eeprom.begin() + eeprom_fisheye_offset, eeprom.begin() + eeprom_fisheye_offset + fisheye_table_size);
    const std::pair<const char*, bytes> tables[] = {
        {"coefficients", coefficients_table()}, {"colour", colour_table()}, {"eeprom", eeprom}, {"eeprom fisheye", inner}};
    for (const auto& t : tables) {
        SCOPED_TRACE(t.first);
        EXPECT_TRUE(crc_holds(t.second));
        // A table's CRC is the word at byte 12 and covers the bytes from 16 to the end. Bytes 0 to
        // 15 are the header and lie outside it.
        EXPECT_EQ(get_u32(&t.second[12]), liborvix::calc_crc32(t.second.data() + 16, t.second.size() - 16));
        // Flipping the last byte and then byte 16 tests both ends of the covered range, where an
        // error of one in the bounds would show.
        EXPECT_FALSE(crc_holds(flipped(t.second, t.second.size() - 1)));
        EXPECT_FALSE(crc_holds(flipped(t.second, 16)));
    }
    // The outer CRC covers the inner table: a byte flipped inside it breaks both.
    EXPECT_FALSE(crc_holds(flipped(eeprom, eeprom_fisheye_offset + 40)));
}

TEST(SimCameraBytes, TablesHoldTheirLayout) {
    const bytes coefficients = coefficients_table();
    ASSERT_EQ(coefficients.size(), coefficients_table_size);
    EXPECT_EQ(coefficients[0], 2);
    EXPECT_EQ(coefficients[1], 16);
    // The table holds its own identifier: 25 is also the parameter with which command 0x15 asks
    // for it.
    EXPECT_EQ(coefficients[2], 25);
    EXPECT_FLOAT_EQ(get_f32(&coefficients[160]), -50.0f);
    // Sixteen records of four floats start at byte 256, 16 bytes apart, so record 10 is at 416.
    // They are copied out with memcpy because a byte buffer promises no alignment for floats.
    for (int i = 0; i < 16; ++i) {
        float r[4];
        std::memcpy(r, &coefficients[256 + 16 * i], sizeof r);
        // Records 10 and 11 are meant to start and end with zero. Any other record needs two
        // unequal values in at least one of its pairs.
        if (i == 10 || i == 11) {
            EXPECT_EQ(r[0], 0);
            EXPECT_EQ(r[3], 0);
        } else {
            EXPECT_FALSE(r[0] == r[1] && r[2] == r[3]) << "record " << i << " would be replaced by defaults";
        }
    }
    EXPECT_EQ(colour_table().size(), colour_table_size);
    EXPECT_EQ(motion_eeprom().size(), eeprom_size);
    const bytes record = coded_light_record();
    ASSERT_EQ(record.size(), coded_light_record_size);
    EXPECT_FLOAT_EQ(get_f32(&record[0]), 65535.0f);
    EXPECT_EQ(coded_light_calibration_reply(record).size(), coded_light_calibration_reply_size);
    // Fifteen bytes are one short of the 16-byte header, so this table cannot even hold a complete
    // header, let alone content.
    EXPECT_EQ(short_table().size(), 15u);
    // The CRC holds although the table is too short, so a reader that checks the CRC alone would
    // accept it. The length needs a check of its own.
    EXPECT_TRUE(crc_holds(sealed_but_short(25, 200)));
}

// --- firmware, over both transports of the simulated platform ---------------------------------

TEST(SimCameraFirmware, VersionBlocksReadThroughTheLibrarysChannel) {
    // The opcode is the command whose reply holds the version, and the offset is the byte in that
    // reply where the version starts.
    struct row {
        uint16_t pid;
        uint8_t opcode;
        size_t offset;
        const char* version;
    };
    // 0x0AFF has no vendor interface: its commands travel through the extension unit.
    const row rows[] = {{0x0AD1, 0x10, 12, "5.9.9.2"}, {0x0AFF, 0x10, 12, "5.9.9.2"},
                        {coded_light_pid, 0x3B, 0, "1.2.3.4"}, {lidar_pid, 0x10, 12, "4.3.2.1"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        // A fresh rig for each row keeps one camera's state out of the next.
        sim_camera_rig rig(r.pid);
        auto monitor = rig.monitor();
        EXPECT_EQ(monitor->get_firmware_version_string(r.opcode, r.offset), r.version);
    }
    for (uint16_t pid : {uint16_t{0x0AD1}, uint16_t{0x0AFF}}) {
        sim_camera_rig rig(pid);
        // The serial number is six bytes from offset 48, printed as two digits each. The 0c in the
        // middle shows that a leading zero is kept.
        EXPECT_EQ(rig.monitor()->get_module_serial_string(0x10, 48), "12ab0c345678");
    }
    sim_camera_rig coded(coded_light_pid);
    EXPECT_EQ(coded.monitor()->get_module_serial_string(0x3B, 132), "12ab0c345678");
}

TEST(SimCameraFirmware, ExtensionUnitCarriesOneSetAndOneGetOf1024Bytes) {
    sim_camera_rig rig(0x0AFF);
    auto monitor = rig.monitor();
    EXPECT_EQ(monitor->send(command(0x30)), (bytes{0}));
    // The monitor's handle is the first on interface 0, so its journal shows the command traffic.
    // It is read before the second command, and therefore holds one set and one get.
    auto handle = rig.mount->handles(0).at(0);
    EXPECT_EQ(handle->journal({"set_xu", "get_xu"}), (std::vector<std::string>{"set_xu 1 1024", "get_xu 1 1024"}));
    rig.model->set_advanced_mode(true);
    EXPECT_EQ(monitor->send(command(0x30)), (bytes{1}));
}

TEST(SimCameraFirmware, StereoCommandsKeepWhatWasWritten) {
    sim_camera_rig rig(0x0AD3);
    auto monitor = rig.monitor();
    EXPECT_EQ(monitor->send(command(0x15, 25)), coefficients_table());
    EXPECT_EQ(monitor->send(command(0x15, 32)), colour_table());
    EXPECT_EQ(monitor->send(command(0x4F, 0, 520)), motion_eeprom());
    // The last parameter picks a set of values: 0 gives 1000, 1 gives 1 and 2 gives 100000. The
    // write below changes set 0.
    const bytes depth_table = monitor->send(command(0x2C, 9, 0));
    ASSERT_EQ(depth_table.size(), 20u);
    EXPECT_EQ(get_u32(depth_table.data()), 1000u);
    EXPECT_EQ(get_u32(monitor->send(command(0x2C, 9, 1)).data()), 1u);
    EXPECT_EQ(get_u32(monitor->send(command(0x2C, 9, 2)).data()), 100000u);
    command write(0x2B, 9);
    // The data is as long as the 20-byte reply, so what is read back can be compared whole.
    write.data = bytes(20, 0);
    put_u32(write.data.data(), 100);
    // The cast keeps the bits of the negative number, 0xFFFFFFF9, so a signed value survives the
    // trip through an unsigned word.
    put_u32(write.data.data() + 4, static_cast<uint32_t>(-7));
    monitor->send(write);
    EXPECT_EQ(monitor->send(command(0x2C, 9, 0)), write.data);
    monitor->send(command(0x44, 20, 40, 10, 30));
    // Command 0x45 gives back the four parameters of 0x44 in the same order, each as 16 bits with
    // the low byte first: 20 becomes 20, 0.
    EXPECT_EQ(monitor->send(command(0x45)), (bytes{20, 0, 40, 0, 10, 0, 30, 0}));
    // A table changed on the model shows in the very next reply, and the channel passes on its 15
    // bytes without judging them.
    rig.model->set_calibration(camera_model::calibration::coefficients, short_table());
    EXPECT_EQ(monitor->send(command(0x15, 25)), short_table());
}

TEST(SimCameraFirmware, CodedLightCommands) {
    sim_camera_rig rig(coded_light_pid);
    auto monitor = rig.monitor();
    const bytes calibration = monitor->send(command(0x3D, 2));
    ASSERT_EQ(calibration.size(), 788u);
    // The calibration record lies between bytes 16 and 464 of the reply, which is 448 bytes.
    EXPECT_EQ(bytes(calibration.begin() + 16, calibration.begin() + 464), coded_light_record());
    EXPECT_EQ(static_cast<int32_t>(get_u32(monitor->send(command(0x0A)).data())), 3550);
    EXPECT_EQ(monitor->send(command(0x52)), (bytes{40}));
    monitor->send(command(0x0C, 1, 0));
    const auto journal = rig.model->commands();
    ASSERT_FALSE(journal.empty());
    // The journal keeps commands in the order received, so the last entry is the one just sent.
    EXPECT_EQ(journal.back().opcode, 0x0Cu);
    EXPECT_EQ(journal.back().params[0], 1);
}

TEST(SimCameraFirmware, EachFaultGivesTheLibrarysErrorForIt) {
    struct row {
        fault kind;
        const char* message;  // empty: the reply is accepted and cut
    };
    const row rows[] = {
        {fault::no_answer, "libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT"},
        {fault::three_bytes, "Incomplete bulk usb transfer!"},
        {fault::wrong_echo, "OpCodes do not match! Sent 16 but received 17!"},
        {fault::oversize, "Out buffer is greater than max buffer size!"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(static_cast<int>(r.kind));
        sim_camera_rig rig(0x0AD1);
        auto monitor = rig.monitor();
        // The final argument chooses which command with this opcode fails, here the second. The
        // replies on either side of it show that the fault is used up and leaves the channel
        // working.
        rig.model->inject_fault(0x10, r.kind, 2);
        EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);  // the first command is well answered
        EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }), r.message);
        EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);  // and so is the one after
    }
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    rig.model->inject_fault(0x10, fault::empty_payload);
    // Two faults wait at once, each for its own opcode. Without a count, a fault hits the next
    // command of that opcode, and the one after is answered in full.
    rig.model->inject_fault(0x30, fault::cut_payload);
    EXPECT_TRUE(monitor->send(command(0x10)).empty());
    EXPECT_EQ(monitor->send(command(0x10)).size(), 256u);
    EXPECT_TRUE(monitor->send(command(0x30)).empty());  // one byte cut to none
}

TEST(SimCameraFirmware, FaultsOverTheExtensionUnit) {
    sim_camera_rig rig(0x0AFF);
    auto monitor = rig.monitor();
    // The reply claims 1021 bytes, one more than the 1020 allowed, so the limit itself is tested.
    rig.model->inject_fault(0x10, fault::xu_length_word);
    EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }),
              "Invalid XU reply: data length 1021 exceeds 1020 bytes");
    rig.model->inject_fault(0x10, fault::wrong_echo);
    EXPECT_EQ(message_of([&] { monitor->send(command(0x10)); }), "OpCodes do not match! Sent 16 but received 17!");
    rig.model->inject_fault(0x10, fault::no_answer);
    EXPECT_THAT(message_of([&] { monitor->send(command(0x10)); }), ::testing::HasSubstr("get_xu(ctrl=1) failed!"));
    // The same monitor answers properly after three failures in a row, so none of them leaves
    // stale state behind.
    EXPECT_EQ(monitor->get_firmware_version_string(0x10, 12), "5.9.9.2");
}

TEST(SimCameraFirmware, AMalformedPacketIsJournalledAndNotAnswered) {
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    // The packet is built by hand and sent raw, because a command object would always be packed
    // correctly. The camera's silence reaches the caller as a timeout.
    bytes packet = usbsim::build_fw_packet(0x10);
    packet[3] = 0x00;  // bad magic
    EXPECT_EQ(message_of([&] { monitor->send(packet); }), "libusb_bulk_transfer(...) returned LIBUSB_ERROR_TIMEOUT");
    bytes long_packet = usbsim::build_fw_packet(0x10);
    long_packet.push_back(0);  // inconsistent length, which the library itself would not send
    // This goes straight to the USB device, past the monitor, so that the wrong length arrives at
    // the camera as it is.
    auto transfer = rig.backend->create_usb_device(rig.mount->records().usb.front());
    EXPECT_THROW(transfer->send_receive(long_packet, 5000, true), liborvix::backend_exception);
    const auto journal = rig.model->commands();
    ASSERT_EQ(journal.size(), 2u);
    EXPECT_FALSE(journal[0].well_formed);
    EXPECT_FALSE(journal[1].well_formed);
}

}  // namespace

namespace {

// What a handle's frame callback saw, frame by frame.
struct frame_log {
    struct entry {
        uint64_t size;
        bytes metadata;
        uint32_t first_word;
    };
    // Guards frames, since a threaded mount calls back on another thread while the test reads.
    std::mutex mutex;
    std::vector<entry> frames;

    // The callback keeps a pointer to this log, so the log must outlive the stream. The tests
    // declare it before the handle for that reason.
    lp::frame_callback callback() {
        return [this](lp::stream_profile, lp::frame_object fo, std::function<void()> done) {
            {
                // Pixels and metadata are copied here, before done() gives the buffer back, as the
                // pointers are not to be used after that. The lock ends with this block, so done()
                // runs without it.
                std::lock_guard<std::mutex> lock(mutex);
                frames.push_back({fo.frame_size, fo.metadata ? bytes(fo.metadata, fo.metadata + fo.metadata_size) : bytes{},
                                  fo.frame_size >= 4 ? get_u32(fo.pixels) : 0});
            }
            done();
        };
    }
    // Returns a copy made under the lock, so the caller can walk it while more frames arrive.
    std::vector<entry> seen() {
        std::lock_guard<std::mutex> lock(mutex);
        return frames;
    }
};

// A streaming handle of interface `mi` of a mounted camera, powered as a sensor would power it.
std::shared_ptr<lp::uvc_device> stream(sim_camera_rig& rig, uint16_t mi, const lp::stream_profile& m, frame_log& log) {
    auto handle = rig.backend->create_uvc_device(rig.record(mi));
    // Power comes first, because using a suspended interface is entered in the power journal as a
    // breach. The profile is committed next, then the stream starts, and callbacks start last.
    handle->set_power_state(lp::D0);
    handle->probe_and_commit(m, log.callback());
    handle->stream_on();
    handle->start_callbacks();
    return handle;
}

// Undoes what stream() did, in reverse, and suspends the interface last. The profile is the one
// the stream was opened with.
void stop(lp::uvc_device& handle, const lp::stream_profile& m) {
    handle.stop_callbacks();
    handle.close(m);
    handle.set_power_state(lp::D3);
}

}  // namespace

TEST(SimCameraModes, EachInterfaceOffersItsModes) {
    struct row {
        uint16_t pid, mi;
        // The count catches a missing or extra mode, and the sample catches a list of the right
        // length with the wrong content.
        size_t count;
        lp::stream_profile sample;
    };
    const row rows[] = {
        {0x0AD4, 0, 12, mode(848, 480, 30, "Y12I")},     {0x0AD1, 0, 15, mode(1280, 720, 30, "RGB2")},
        {0x0B0C, 0, 4, mode(1152, 1152, 30, "W10 ")},    {0x0AD3, 3, 4, mode(1920, 1080, 30, "BYR2")},
        {0x0AD5, 3, 2, mode(640, 480, 60, "RAW8")},      {0x0B01, 3, 6, mode(640, 480, 30, "RAW8")},
        {coded_light_pid, 2, 4, mode(640, 480, 30, "INZI")}, {coded_light_pid, 0, 3, mode(1280, 720, 30, "YUY2")},
        {lidar_pid, 0, 3, mode(240, 640, 30, "C   ")},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(std::to_string(r.pid) + " mi " + std::to_string(r.mi));
        sim_camera_rig rig(r.pid);
        const auto modes = rig.backend->create_uvc_device(rig.record(r.mi))->get_profiles();
        EXPECT_EQ(modes.size(), r.count);
        EXPECT_NE(std::find(modes.begin(), modes.end(), r.sample), modes.end());
    }
    // W10 packs 10 bits per pixel, so 1152 × 1152 × 10 / 8 is 1658880 bytes. INZI takes 4 bytes
    // per pixel and Y12I takes 3.
    EXPECT_EQ(frame_size(mode(1152, 1152, 30, "W10 ")), 1152u * 1152 * 10 / 8);
    EXPECT_EQ(frame_size(mode(640, 480, 30, "INZI")), 640u * 480 * 4);
    EXPECT_EQ(frame_size(mode(1280, 720, 30, "Y12I")), 1280u * 720 * 3);
}

TEST(SimCameraFrames, FrameNCarriesItsMetadataWithCounterN) {
    struct row {
        uint16_t pid, mi;
        lp::stream_profile m;
        size_t metadata;
        // The byte at which the 32-bit frame counter starts. It differs between camera families:
        // 28 in three rows, 18 for the coded-light camera.
        size_t counter_at;
    };
    const row rows[] = {
        {0x0AD1, 0, mode(1280, 720, 30, "Z16 "), 232, 28}, {0x0AD3, 3, mode(640, 480, 30, "YUYV"), 204, 28},
        {0x0AD5, 3, mode(640, 480, 30, "RAW8"), 196, 28},  {coded_light_pid, 2, mode(640, 480, 30, "Z16 "), 144, 18},
        {lidar_pid, 0, mode(480, 640, 30, "Z16 "), 0, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        sim_camera_rig rig(r.pid);
        frame_log log;
        auto handle = stream(rig, r.mi, r.m, log);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(rig.mount->emit(r.mi, r.m), 1);
        const auto frames = log.seen();
        ASSERT_EQ(frames.size(), 3u);
        for (size_t n = 1; n <= 3; ++n) {
            const auto& f = frames[n - 1];
            EXPECT_EQ(f.size, frame_size(r.m));
            ASSERT_EQ(f.metadata.size(), r.metadata);
            // The lidar row expects no metadata, so its vector is empty and indexing it below
            // would be out of range.
            if (!r.metadata) continue;
            // The first byte of the metadata is its own length. This works because the largest
            // block here, 232 bytes, still fits in one byte.
            EXPECT_EQ(f.metadata[0], r.metadata);
            EXPECT_EQ(get_u32(&f.metadata[r.counter_at]), n);
        }
        stop(*handle, r.m);
    }
}

TEST(SimCameraFrames, MetadataFollowsTheControlsAndTheClock) {
    sim_camera_rig rig(0x0AD1);
    // The clock is a 32-bit count of microseconds. Starting 20000 below the top, a step of 33333
    // passes the end and comes out as 13332.
    rig.model->set_clock_start(0xFFFFFFFFu - 20000);  // wraps between frames 1 and 2
    const auto m = mode(1280, 720, 30, "Z16 ");
    frame_log log;
    auto handle = stream(rig, 0, m, log);
    lp::extension_unit depth_xu;
    depth_xu.unit = 3;
    // Low byte first: 0x2710 is 10000.
    const uint8_t exposure[4] = {0x10, 0x27, 0, 0};  // 10000 µs
    ASSERT_TRUE(handle->set_xu(depth_xu, 3, exposure, 4));
    ASSERT_TRUE(handle->set_pu(OX2_OPTION_GAIN, 64));
    const uint8_t auto_off = 0;
    ASSERT_TRUE(handle->set_xu(depth_xu, 11, &auto_off, 1));
    // The controls are set before the first frame, so frame 1 already has to report them.
    rig.mount->emit(0, m);
    rig.mount->emit(0, m);
    const auto frames = log.seen();
    ASSERT_EQ(frames.size(), 2u);
    const auto& md = frames[0].metadata;
    EXPECT_EQ(get_u32(&md[2]), 0xFFFFFFFFu - 20000);
    EXPECT_EQ(get_u32(&frames[1].metadata[2]), 0xFFFFFFFFu - 20000 + 33333);  // wrapped, in µs
    // The words at bytes 12, 132 and 192 identify the blocks that start there. The block at 132 is
    // the one that reports the controls.
    EXPECT_EQ(get_u32(&md[12]), 0x80000001u);
    EXPECT_EQ(get_u32(&md[52]), 3u);
    EXPECT_EQ(get_u32(&md[132]), 0x80000000u);
    EXPECT_EQ(get_u32(&md[192]), 0x80000002u);
    // Offsets within the block are added to its start: gain at 148, exposure at 152 and auto
    // exposure, switched off above, at 160.
    EXPECT_EQ(get_u32(&md[132 + 16]), 64u);
    EXPECT_EQ(get_u32(&md[132 + 20]), 10000u);
    EXPECT_EQ(get_u32(&md[132 + 28]), 0u);
    stop(*handle, m);
}

TEST(SimCameraFrames, OverridesBreakTheMetadataOnPurpose) {
    const auto m = mode(1280, 720, 30, "Z16 ");
    struct row {
        const char* what;
        metadata_override o;
        std::function<void(const bytes&)> check;
    };
    // Each override changes one thing and leaves the rest at its default, so a failing row points
    // to a single cause.
    metadata_override flags, id, length, none;
    flags.flags = 0;
    id.block_at = 132;
    id.block_id = 0x12345678;
    length.length = 100;
    none.none = true;
    const row rows[] = {
        {"flags", flags, [](const bytes& md) { EXPECT_EQ(get_u32(&md[144]), 0u); }},
        {"block id", id, [](const bytes& md) { EXPECT_EQ(get_u32(&md[132]), 0x12345678u); }},
        {"length", length, [](const bytes& md) { EXPECT_EQ(md.size(), 100u); }},
        {"none", none, [](const bytes& md) { EXPECT_TRUE(md.empty()); }},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        sim_camera_rig rig(0x0AD1);
        rig.model->set_metadata_override(r.o);
        frame_log log;
        auto handle = stream(rig, 0, m, log);
        rig.mount->emit(0, m);
        ASSERT_EQ(log.seen().size(), 1u);
        // seen() returns a temporary, which lives until the end of this statement. The check may
        // use the metadata during the call but must not keep a reference to it.
        r.check(log.seen()[0].metadata);
        stop(*handle, m);
    }
}

TEST(SimCameraFrames, CodedLightPixelsStartWithTheTick) {
    sim_camera_rig rig(coded_light_pid);
    // This camera counts in ticks of 10 ns, so a thirtieth of a second is 3333333 ticks and the
    // second frame reads 3338333.
    rig.model->set_clock_start(5000);
    const auto m = mode(640, 480, 30, "INVI");
    frame_log log;
    auto handle = stream(rig, 2, m, log);
    rig.mount->emit(2, m);
    rig.mount->emit(2, m);
    const auto frames = log.seen();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].first_word, 5000u);
    EXPECT_EQ(frames[1].first_word, 5000u + 3333333u);  // 10 ns ticks
    // The tick in the pixels and the one at byte 2 of the metadata must agree, so that either can
    // serve as the frame's time.
    EXPECT_EQ(get_u32(&frames[1].metadata[2]), frames[1].first_word);
    stop(*handle, m);
}

TEST(SimCameraFrames, ThirtyThreadedFramesNumberOneToThirty) {
    struct row {
        uint16_t pid, mi;
        lp::stream_profile m;
        size_t counter_at;
    };
    const row rows[] = {{0x0AD1, 0, mode(848, 480, 30, "Z16 "), 28}, {0x0B07, 3, mode(1280, 720, 30, "YUYV"), 28},
                        {0x0AFE, 3, mode(640, 480, 60, "RAW8"), 28}, {coded_light_pid, 0, mode(640, 480, 30, "YUY2"), 18}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.pid);
        sim_camera_rig rig(r.pid);
        rig.mount->set_threaded(true, false);
        frame_log log;
        auto handle = stream(rig, r.mi, r.m, log);
        auto fake = rig.mount->handles(r.mi).at(0);
        // More than 30 frames may have come by the time the stream stops. That is why the count is
        // checked as a minimum and the numbering for the first 30 alone.
        fake->wait_for_emitted(30);
        stop(*handle, r.m);
        const auto frames = log.seen();
        ASSERT_GE(frames.size(), 30u);
        for (uint32_t n = 1; n <= 30; ++n) EXPECT_EQ(get_u32(&frames[n - 1].metadata[r.counter_at]), n);
        // Each buffer that went out must have come back through done(). The counts are compared
        // after the stop, when they no longer move.
        EXPECT_EQ(fake->continuations_run(), fake->buffers_emitted());
    }
}

// --- controls --------------------------------------------------------------------------------

TEST(SimCameraControls, WritesAndReadsKeepToEachControlsWidth) {
    sim_camera_rig rig(0x0AD2);
    auto handle = rig.backend->create_uvc_device(rig.record(0));
    handle->set_power_state(lp::D0);
    lp::extension_unit depth_xu;
    depth_xu.unit = 3;
    // The range of a one-byte control is still returned as four bytes, low byte first.
    const auto emitter = handle->get_xu_range(depth_xu, 2, 1);
    EXPECT_EQ(emitter.min, (bytes{0, 0, 0, 0}));
    EXPECT_EQ(emitter.max, (bytes{2, 0, 0, 0}));
    EXPECT_EQ(emitter.def, (bytes{1, 0, 0, 0}));
    const auto laser = handle->get_xu_range(depth_xu, 4, 2);
    // 0x0168 is 360, which the step of 30 divides evenly.
    EXPECT_EQ(laser.max, (bytes{0x68, 0x01, 0, 0}));
    EXPECT_EQ(laser.step, (bytes{30, 0, 0, 0}));
    // Filled with 0xEE so that untouched bytes would show. The read below must set the first byte
    // and clear the other three.
    uint8_t four[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_TRUE(handle->get_xu(depth_xu, 2, four, 4));  // an 8-bit control gives one byte
    EXPECT_EQ(bytes(four, four + 4), (bytes{1, 0, 0, 0}));
    // The value 2 is within the control's range, so the refusal can come only from the length.
    const uint8_t two[2] = {2, 0};
    EXPECT_FALSE(handle->set_xu(depth_xu, 2, two, 2));  // not the control's length
    EXPECT_FALSE(handle->set_xu(depth_xu, 9, four, 4));  // the temperature block is read-only
    ASSERT_TRUE(handle->get_xu(depth_xu, 9, four, 4));
    EXPECT_EQ(bytes(four, four + 4), (bytes{0x01, 0x01, 0x1E, 0x28}));
    uint8_t one = 0;
    EXPECT_FALSE(handle->get_xu(depth_xu, 5, &one, 1));  // no such control
    handle->set_power_state(lp::D3);
}

TEST(SimCameraControls, AnErrorCodeReadsOnceUnlessSticky) {
    for (bool sticky : {false, true}) {
        SCOPED_TRACE(sticky);
        sim_camera_rig rig(0x0AD1);
        auto handle = rig.backend->create_uvc_device(rig.record(0));
        handle->set_power_state(lp::D0);
        lp::extension_unit depth_xu;
        depth_xu.unit = 3;
        // The error is raised once and read twice. The first read clears it unless it is sticky,
        // in which case the second read gives 5 again.
        rig.model->raise_error(5, sticky);
        uint8_t code = 0;
        ASSERT_TRUE(handle->get_xu(depth_xu, 7, &code, 1));
        EXPECT_EQ(code, 5);
        ASSERT_TRUE(handle->get_xu(depth_xu, 7, &code, 1));
        EXPECT_EQ(code, sticky ? 5 : 0);
        handle->set_power_state(lp::D3);
    }
}

TEST(SimCameraControls, AllHandlesShareOneState) {
    sim_camera_rig rig(0x0AD5);
    auto first = rig.backend->create_uvc_device(rig.record(3));
    auto second = rig.backend->create_uvc_device(rig.record(3));
    ASSERT_NE(first, second);
    first->set_power_state(lp::D0);
    ASSERT_TRUE(first->set_pu(OX2_OPTION_GAIN, 128));
    lp::extension_unit fisheye_xu;
    fisheye_xu.unit = 12;
    const uint8_t exposure[2] = {100, 0};
    ASSERT_TRUE(first->set_xu(fisheye_xu, 1, exposure, 2));
    // The first handle is suspended before the second is powered, because two powered handles on
    // one interface would be entered in the journal that is checked at the end.
    first->set_power_state(lp::D3);
    second->set_power_state(lp::D0);
    int32_t gain = 0;
    ASSERT_TRUE(second->get_pu(OX2_OPTION_GAIN, gain));
    EXPECT_EQ(gain, 128);
    second->set_power_state(lp::D3);
    // The fisheye mean follows exposure × gain.
    const auto m = mode(640, 480, 30, "RAW8");
    frame_log log;
    auto handle = stream(rig, 3, m, log);
    rig.mount->emit(3, m);
    ASSERT_EQ(log.seen().size(), 1u);
    // The mean is 200, or 0xC8. Each 8-bit pixel has that value, so the first four read as one
    // word repeat it.
    EXPECT_EQ(log.seen()[0].first_word, 0xC8C8C8C8u);  // 100 × 128 / 64
    stop(*handle, m);
    EXPECT_TRUE(rig.model->power_journal().empty());
}

// --- power, HID and unplugging -----------------------------------------------------------------

TEST(SimCameraPower, TheContractJournalReportsWhatBreaksIt) {
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    monitor->get_firmware_version_string(0x10, 12);
    EXPECT_TRUE(rig.model->power_journal().empty());  // the library's channel powers the sensor
    auto first = rig.backend->create_uvc_device(rig.record(0));
    auto second = rig.backend->create_uvc_device(rig.record(0));
    int32_t gain = 0;
    // Read on purpose without powering the handle. The journal names the call and the option's
    // number, 4 for gain.
    first->get_pu(OX2_OPTION_GAIN, gain);
    first->set_power_state(lp::D0);
    // The first handle is still powered at this point, which makes the second breach. The journal
    // lists the two in the order in which they happened.
    second->set_power_state(lp::D0);
    EXPECT_EQ(rig.model->power_journal(),
              (std::vector<std::string>{"interface 0: get_pu 4 while suspended", "interface 0: two powered handles"}));
    first->set_power_state(lp::D3);
    second->set_power_state(lp::D3);
}

TEST(SimCameraHid, MotionModelsDeliverSamplesWithMetadataAtTheOpenedRate) {
    sim_camera_rig rig(0x0AFE);
    ASSERT_EQ(rig.mount->records().hid.size(), 1u);
    auto hid = rig.backend->create_hid_device(rig.mount->records().hid[0]);
    ASSERT_TRUE(hid);
    std::vector<std::string> names;
    for (const auto& s : hid->get_sensors()) names.push_back(s.name);
    EXPECT_EQ(names, (std::vector<std::string>{"gyro_3d", "accel_3d", "custom"}));
    // Report values are text with a closing zero, not numbers: 41 arrives as the characters 4 and
    // 1.
    EXPECT_EQ(hid->get_custom_report_data("custom", "data-field-custom-value_2", lp::value), (bytes{'4', '1', 0}));
    EXPECT_EQ(hid->get_custom_report_data("custom", "data-field-custom-value_2", lp::minimum),
              (bytes{'-', '4', '0', 0}));
    // The number given for each sensor is a hundredth of the rate that results: 10 gives 1000 and
    // 4 gives 400.
    hid->open({{"accel_3d", 10}, {"gyro_3d", 4}});
    auto fake = rig.mount->hid_handles().at(0);
    EXPECT_EQ(fake->rate_of("accel_3d"), 1000);
    EXPECT_EQ(fake->rate_of("gyro_3d"), 400);
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, bytes>> samples;
    // The samples arrive on the capture's side while the test waits, so the vector is filled under
    // the mutex and each arrival wakes the waiter.
    hid->start_capture([&](const lp::sensor_data& d) {
        std::lock_guard<std::mutex> lock(mutex);
        samples.push_back({d.sensor.name, bytes(d.fo.metadata, d.fo.metadata + d.fo.metadata_size)});
        EXPECT_EQ(d.fo.frame_size, motion_report_size);
        changed.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is tested before waiting and after each wake-up, so samples that came
        // early are counted and a wake-up without cause does no harm.
        changed.wait(lock, [&] { return samples.size() >= 6; });
    }
    // The loop below reads the samples without the lock, so the capture has to be over by then.
    hid->stop_capture();
    hid->close();
    for (const auto& s : samples) EXPECT_EQ(s.second.size(), hid_metadata_size);
}

TEST(SimCameraUnplug, AnUnplugMidStreamEndsItAndLaterCallsFail) {
    sim_camera_rig rig(0x0AD1);
    rig.mount->set_threaded(true);
    auto monitor = rig.monitor();
    const auto m = mode(640, 480, 15, "Z16 ");
    std::atomic<int> frames{0};
    // Holds the continuations instead of running them, which leaves the buffers with the test
    // while the camera disappears.
    std::vector<std::function<void()>> held;
    std::mutex mutex;
    auto handle = rig.backend->create_uvc_device(rig.record(0));
    handle->set_power_state(lp::D0);
    handle->probe_and_commit(m, [&](lp::stream_profile, lp::frame_object, std::function<void()> done) {
        std::lock_guard<std::mutex> lock(mutex);
        held.push_back(std::move(done));  // the buffer stays out past the unplug
        frames++;
    });
    handle->stream_on();
    handle->start_callbacks();
    auto fake = rig.mount->handles(0).back();  // the first one serves the command channel
    fake->wait_for_emitted(1);
    rig.mount->unplug();
    // Taken right after the unplug and compared again at the end, to show that no late frame slips
    // in.
    const int seen = frames.load();
    EXPECT_THROW(handle->stop_callbacks(), liborvix::backend_exception);
    EXPECT_THROW(handle->get_profiles(), liborvix::backend_exception);
    uint8_t byte = 0;
    lp::extension_unit depth_xu;
    depth_xu.unit = 3;
    // A control read on an unplugged camera returns false, while the stream calls above throw.
    // Callers have to handle both forms of failure.
    EXPECT_FALSE(handle->get_xu(depth_xu, 2, &byte, 1));
    EXPECT_THROW(monitor->send(command(0x10)), liborvix::backend_exception);
    EXPECT_TRUE(rig.backend->query_uvc_devices().empty());
    EXPECT_TRUE(rig.backend->query_usb_devices().empty());
    EXPECT_EQ(frames.load(), seen);  // no frame after the unplug
    // Running the held continuations after the unplug must still work and be counted, or the
    // totals below would differ.
    for (auto& done : held) done();
    EXPECT_EQ(fake->continuations_run(), fake->buffers_emitted());
}

TEST(SimCameraConcurrency, StreamsControlsAndCommandsOfOneCameraRunTogether) {
    sim_camera_rig rig(0x0AD5);
    rig.mount->set_threaded(true, false);
    auto monitor = rig.monitor();  // powers interface 0 for each command
    const auto fisheye = mode(640, 480, 60, "RAW8");
    frame_log log;
    // The stream uses interface 3 and the monitor interface 0, so both can be powered at once
    // without a breach in the journal.
    auto handle = stream(rig, 3, fisheye, log);
    std::thread controls([&] {
        lp::extension_unit fisheye_xu;
        fisheye_xu.unit = 12;
        for (uint8_t i = 0; i < 50; ++i) {
            // Exposure runs from 40 to 89 and gain from 16 to 65, so the controls keep changing
            // while frames and commands go on.
            const uint8_t exposure[2] = {static_cast<uint8_t>(40 + i), 0};
            EXPECT_TRUE(handle->set_xu(fisheye_xu, 1, exposure, 2));
            EXPECT_TRUE(handle->set_pu(OX2_OPTION_GAIN, 16 + i));
        }
    });
    for (int i = 0; i < 20; ++i) EXPECT_EQ(monitor->get_firmware_version_string(0x10, 12), "5.9.9.2");
    // The control thread must end before the stream is stopped, as it would otherwise write to a
    // suspended handle.
    controls.join();
    rig.mount->handles(3).back()->wait_for_emitted(10);
    stop(*handle, fisheye);
    EXPECT_GE(log.seen().size(), 10u);
    EXPECT_TRUE(rig.model->power_journal().empty());
}

TEST(SimCameraLayouts, OddRecordsAreListedAndEachStillAnswers) {
    const auto model = std::make_shared<camera_model>(0x0AD5);
    const auto plain = records_of(*model);
    ASSERT_EQ(plain.uvc.size(), 2u);
    ASSERT_EQ(plain.usb.size(), 1u);
    EXPECT_EQ(plain.usb[0].mi, 6);
    ASSERT_EQ(plain.hid.size(), 1u);
    EXPECT_EQ(plain.hid[0].unique_id, model->port_path());

    // Read from the inside out: the command interface goes, a second record for interface 3 and
    // then one for 0 are added, and the HID identifier is replaced. That gives the listing 0, 3,
    // 3, 0.
    auto odd = with_hid_unique_id(with_extra_record(with_extra_record(without_command_interface(plain), 3), 0), "*");
    sim_camera_rig rig(model, odd);
    EXPECT_TRUE(rig.backend->query_usb_devices().empty());
    EXPECT_EQ(rig.backend->query_hid_devices().at(0).unique_id, "*");
    std::vector<uint16_t> listed;
    for (const auto& r : rig.backend->query_uvc_devices()) listed.push_back(r.mi);
    EXPECT_EQ(listed, (std::vector<uint16_t>{0, 3, 3, 0}));
    // Each record, the doubled ones too, gets a handle of its own over the model's interface.
    const auto records = rig.backend->query_uvc_devices();
    EXPECT_NE(rig.backend->create_uvc_device(records[1]), rig.backend->create_uvc_device(records[2]));
    EXPECT_EQ(rig.backend->create_uvc_device(records[2])->get_profiles(), model->modes(3));
    // Without a vendor interface the commands take the extension unit.
    EXPECT_EQ(rig.monitor()->get_firmware_version_string(0x10, 12), "5.9.9.2");

    // The number a record shows and the interface that answers for it are separate fields.
    // Renumbering 3 as 2 changes the first and leaves the second.
    const auto moved = with_interface_number(without_interface(plain, 0), 3, 2);
    ASSERT_EQ(moved.uvc.size(), 1u);
    EXPECT_EQ(moved.uvc[0].info.mi, 2);
    EXPECT_EQ(moved.uvc[0].interface, 3);  // still answered by the fisheye interface
}

TEST(SimCameraLayouts, UniqueIdsNeedNotFollowThePlugOrder) {
    auto backend = std::make_shared<ox2_test::fake_backend>();
    auto first = std::make_shared<camera_model>(0x0AD1);
    auto second = std::make_shared<camera_model>(0x0AD1);
    first->set_port_path("2-9");
    second->set_port_path("2-1");
    // Records are listed in the order of mounting, so 2-9 comes before 2-1. Code that sorts by
    // identifier would see the cameras the other way round.
    auto a = mount(backend, first);
    auto b = mount(backend, second);
    const auto listed = backend->query_uvc_devices();
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].unique_id, "2-9");
    EXPECT_EQ(listed[1].unique_id, "2-1");
    first->set_firmware_version("5.8.0.1");
    // A new rig over the same model, whose version was changed after its first mount. The reply
    // comes from the model's present state.
    sim_camera_rig check(first);
    EXPECT_EQ(check.monitor()->get_firmware_version_string(0x10, 12), "5.8.0.1");
}

TEST(SimCameraUnplug, AResetReplugsTheCameraWhenAsked) {
    sim_camera_rig rig(0x0AD1);
    auto monitor = rig.monitor();
    // Opened before the resets, so that there is a handle from the earlier connection to test
    // afterwards.
    auto old_handle = rig.backend->create_uvc_device(rig.record(0));
    monitor->send(command(0x20));
    EXPECT_TRUE(rig.model->plugged());  // not asked: the reset is only answered
    rig.mount->set_replug_on_reset(true);
    EXPECT_TRUE(monitor->send(command(0x20)).empty());  // answered, then the camera re-plugs
    EXPECT_TRUE(rig.model->plugged());
    EXPECT_THROW(old_handle->get_profiles(), liborvix::backend_exception);  // old handles are gone
    EXPECT_EQ(rig.backend->query_uvc_devices().size(), 1u);
    // A new handle from a fresh record works at once and offers the same modes, so recovery after
    // a reset means opening again, not reusing the old handle.
    EXPECT_EQ(rig.backend->create_uvc_device(rig.record(0))->get_profiles(), rig.model->modes(0));
}
