// The firmware command channel over a scripted command transfer, with a UVC sensor over the
// simulated platform's UVC device to count power references.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "exceptions.h"
#include "fake-uvc-device.h"
#include "hw-monitor.h"
#include "timestamp-reader.h"
#include "uvc-sensor.h"

namespace {

namespace lp = liborvix::platform;
using liborvix::command;
using liborvix::hw_monitor;
using ::testing::HasSubstr;

using bytes = std::vector<uint8_t>;

// A command transfer that records every exchange and answers through a script.
class scripted_transfer : public lp::command_transfer {
public:
    // The arguments of one send_receive call, kept as they arrived.
    struct exchange {
        bytes data;
        int timeout_ms;
        bool require_response;
    };
    using script = std::function<bytes(const bytes&)>;

    // Takes effect from the next exchange; one already running keeps the script it copied. The
    // lock allows a change while another thread is sending.
    void answer(script s) {
        std::lock_guard<std::mutex> lock(mutex_);
        script_ = std::move(s);
    }
    // Returns a copy, so a test can look through it while further exchanges are being added.
    std::vector<exchange> exchanges() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return exchanges_;
    }

    // Notes the call first and then runs the script, so an exchange whose script throws is still
    // recorded.
    bytes send_receive(const bytes& data, int timeout_ms, bool require_response) override {
        script s;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            exchanges_.push_back({data, timeout_ms, require_response});
            // The script is copied under the lock and run outside it. A script may itself send a
            // command and so come back into this method on the same thread; with this
            // non-recursive mutex still held, that would deadlock.
            s = script_;
        }
        // With no script set the reply is empty, which a command that wants a response refuses as
        // incomplete.
        return s ? s(data) : bytes{};
    }

private:
    // Mutable so that the const exchanges() can lock it.
    mutable std::mutex mutex_;
    script script_;
    std::vector<exchange> exchanges_;
};

// The reply a well-behaved camera gives: the opcode echo, then `data`.
bytes echo_of(const bytes& packet, const bytes& data = {}) {
    bytes reply(4 + data.size());
    // The opcode sits in packet bytes 4 to 7, after two length bytes and two magic bytes. at()
    // throws on a packet too short to hold it.
    for (size_t i = 0; i < 4; ++i) reply[i] = packet.at(4 + i);
    for (size_t i = 0; i < data.size(); ++i) reply[4 + i] = data[i];
    return reply;
}

// Wires a monitor to the scripted transfer through a locked_transfer that also refers to the
// sensor, so a test sees both the bytes exchanged and the power changes made around them.
struct channel {
    channel() {
        // The device and the transfer have initialisers and exist before this body runs. The
        // sensor has to be built before the monitor, because the line after it dereferences the
        // sensor.
        sensor = std::make_shared<liborvix::uvc_sensor>(
            "Command Sensor", device, std::unique_ptr<liborvix::frame_timestamp_reader>(), nullptr);
        monitor = std::make_shared<hw_monitor>(std::make_shared<liborvix::locked_transfer>(transfer, *sensor));
    }
    // Filters the device journal down to its power changes, so other calls on the device do not
    // disturb the comparisons.
    std::vector<std::string> power_journal() const { return device->journal({"set_power_state"}); }

    std::shared_ptr<ox2_test::fake_uvc_device> device = std::make_shared<ox2_test::fake_uvc_device>();
    std::shared_ptr<scripted_transfer> transfer = std::make_shared<scripted_transfer>();
    std::shared_ptr<liborvix::uvc_sensor> sensor;
    std::shared_ptr<hw_monitor> monitor;
};

// The header takes 24 bytes: length 2, magic 2, opcode 4 and four parameters of 4 each. The length
// field leaves out itself and the magic, so 5 data bytes make a packet of 29 with a field of 25.
// 1024 is the largest data size allowed.
TEST(HwMonitor, PacketCarriesLengthMagicOpcodeParametersAndData) {
    struct row {
        size_t data_size;
        size_t packet_size;
        uint16_t length_field;
    };
    for (const row& r : {row{0, 24, 20}, row{5, 29, 25}, row{1024, 1048, 1044}}) {
        channel c;
        c.transfer->answer([](const bytes& p) { return echo_of(p); });
        // The parameters are chosen to show byte order and sign: -2 must appear as FE FF FF FF,
        // and 0x01020304 as 4 3 2 1.
        command cmd(0x14, 1, -2, 0x01020304, 0x7FFFFFFF);
        for (size_t i = 0; i < r.data_size; ++i) cmd.data.push_back(static_cast<uint8_t>(i));
        c.monitor->send(cmd);

        const bytes p = c.transfer->exchanges().at(0).data;
        ASSERT_EQ(p.size(), r.packet_size);
        // The shift binds tighter than the or, so this is low byte first. For 1044 the bytes are
        // 0x14 and 0x04.
        EXPECT_EQ(p[0] | p[1] << 8, r.length_field);
        EXPECT_EQ(bytes(p.begin() + 2, p.begin() + 24),
                  (bytes{0xAB, 0xCD, 0x14, 0, 0, 0, 1, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 4, 3, 2, 1, 0xFF, 0xFF, 0xFF, 0x7F}));
        EXPECT_EQ(bytes(p.begin() + 24, p.end()), cmd.data);
    }
}

TEST(HwMonitor, TheEmptyCommandBeginsWithItsLengthAndMagic) {
    channel c;
    c.transfer->answer([](const bytes& p) { return echo_of(p); });
    c.monitor->send(command(0x10));
    const bytes p = c.transfer->exchanges().at(0).data;
    // 0x14 is 20, the 24 header bytes less 4; it happens to look like an opcode used elsewhere in
    // these tests.
    EXPECT_EQ(bytes(p.begin(), p.begin() + 4), (bytes{0x14, 0x00, 0xAB, 0xCD}));
}

// The size is checked before the device is powered, so a refused command leaves no exchange and no
// power change behind.
TEST(HwMonitor, DataOverTheLimitIsRefusedBeforeSending) {
    channel c;
    command cmd(0x10);
    cmd.data.assign(2000, 1);
    try {
        c.monitor->send(cmd);
        FAIL() << "2000 data bytes were accepted";
    } catch (const liborvix::invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Firmware command data size 2000 exceeds permitted limit 1024");
    }
    EXPECT_TRUE(c.transfer->exchanges().empty());
    EXPECT_TRUE(c.power_journal().empty());
}

// The four echo bytes are checked and cut off, so the caller gets the data alone. A command that
// names no timeout waits 5000 ms and requires a response.
TEST(HwMonitor, ReturnsTheDataAfterTheOpcodeEcho) {
    channel c;
    c.transfer->answer([](const bytes& p) { return echo_of(p, {9, 8, 7}); });
    EXPECT_EQ(c.monitor->send(command(0x22)), (bytes{9, 8, 7}));
    EXPECT_EQ(c.transfer->exchanges().at(0).timeout_ms, 5000);
    EXPECT_TRUE(c.transfer->exchanges().at(0).require_response);
}

TEST(HwMonitor, BadRepliesAreRefused) {
    struct row {
        const char* what;
        std::function<bytes(const bytes&)> reply;
        uint8_t opcode;
        const char* message;
    };
    // The rows sit on the edges: 3 bytes cannot hold the 4-byte echo, and 4 + 1021 = 1025 is one
    // over the limit of 1024. The echo is read as a signed 32-bit number, so four FF bytes are
    // reported as -1.
    const row rows[] = {
        {"3 bytes", [](const bytes&) { return bytes{0x11, 0, 0}; }, 0x11, "Incomplete bulk usb transfer!"},
        {"nothing", [](const bytes&) { return bytes{}; }, 0x11, "Incomplete bulk usb transfer!"},
        {"1025 bytes", [](const bytes& p) { return echo_of(p, bytes(1021, 0)); }, 0x11,
         "Out buffer is greater than max buffer size!"},
        {"another opcode", [](const bytes&) { return bytes{0x10, 0, 0, 0, 5}; }, 0x11,
         "OpCodes do not match! Sent 17 but received 16!"},
        {"a negative echo", [](const bytes&) { return bytes{0xFF, 0xFF, 0xFF, 0xFF}; }, 0x11,
         "OpCodes do not match! Sent 17 but received -1!"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        channel c;
        c.transfer->answer(r.reply);
        try {
            c.monitor->send(command(r.opcode));
            // A non-fatal failure, so the remaining rows still run.
            ADD_FAILURE() << "the reply was accepted";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), r.message);
        }
    }
}

TEST(HwMonitor, ACommandPassesItsOwnTimeoutAndResponseWish) {
    channel c;
    c.transfer->answer([](const bytes&) { return bytes{}; });  // a transfer asked for no reply gives none
    // 250 is the timeout and false waives the response. The empty reply is then accepted, where a
    // command wanting a response would refuse it.
    EXPECT_TRUE(c.monitor->send(command(0x30, 0, 0, 0, 0, 250, false)).empty());
    const auto exchange = c.transfer->exchanges().at(0);
    EXPECT_EQ(exchange.timeout_ms, 250);
    EXPECT_FALSE(exchange.require_response);
}

// A raw packet gets its reply back untouched: two bytes pass here, although a command object would
// refuse them as incomplete, and no echo is compared or removed.
TEST(HwMonitor, ARawPacketGetsTheRawReply) {
    channel c;
    c.transfer->answer([](const bytes&) { return bytes{1, 2}; });
    // 26 bytes is the header plus two of data, and 26 - 4 = 22 goes into the length word. The
    // other bytes stay 0xAA, so neither magic nor opcode is what lets the packet through.
    bytes packet(26, 0xAA);
    packet[0] = 22;  // the length word: the size less 4
    packet[1] = 0;
    EXPECT_EQ(c.monitor->send(packet), (bytes{1, 2}));
    const auto exchange = c.transfer->exchanges().at(0);
    EXPECT_EQ(exchange.data, packet);
    EXPECT_EQ(exchange.timeout_ms, 5000);
    EXPECT_TRUE(exchange.require_response);
}

// A raw packet outside the command format never reaches the transfer nor powers the camera.
TEST(HwMonitor, ARawPacketOutsideTheCommandFormatIsRefusedUnsent) {
    // 30 bytes need a length word of 26; 30 counts the whole packet and is refused.
    bytes wrong_word(30, 0);
    wrong_word[0] = 30;
    // The length word is correct here: 1049 - 4 = 1045, stored as 0x15 and 0x04. What is refused
    // is the data, 1025 bytes where 1024 are allowed.
    bytes too_long(24 + 1025, 0);
    too_long[0] = static_cast<uint8_t>((too_long.size() - 4) & 0xFF);
    too_long[1] = static_cast<uint8_t>((too_long.size() - 4) >> 8);
    for (const bytes& packet : {bytes{0xAA, 0xBB}, wrong_word, too_long}) {
        SCOPED_TRACE(packet.size());
        channel c;
        EXPECT_THROW(c.monitor->send(packet), liborvix::invalid_value_exception);
        EXPECT_TRUE(c.transfer->exchanges().empty());
        EXPECT_TRUE(c.power_journal().empty());
    }
}

TEST(HwMonitor, VersionBlockHelpers) {
    channel c;
    bytes block(64, 0);
    // The version is stored with its last part first, so 0F 00 05 05 reads as 5.5.0.15. The serial
    // is printed in stored order as lowercase hex, keeping the leading zero of 0C.
    const bytes version{0x0F, 0x00, 0x05, 0x05}, serial{0x12, 0xAB, 0x0C, 0x34, 0x56, 0x78};
    std::copy(version.begin(), version.end(), block.begin() + 12);
    std::copy(serial.begin(), serial.end(), block.begin() + 48);
    // A nonzero byte means locked; the byte after it stays 0 for the opposite answer.
    block[60] = 1;
    // The same block answers whatever is asked, so the helpers differ only in the offset and width
    // they read.
    c.transfer->answer([&](const bytes& p) { return echo_of(p, block); });

    EXPECT_EQ(c.monitor->get_firmware_version_string(0x10, 12), "5.5.0.15");
    EXPECT_EQ(c.monitor->get_module_serial_string(0x10, 48), "12ab0c345678");
    EXPECT_TRUE(c.monitor->is_camera_locked(0x10, 60));
    EXPECT_FALSE(c.monitor->is_camera_locked(0x10, 61));
    // A reply that does not reach a field is refused, never read as zeros: the version at 61
    // needs 65 bytes of the 64, the serial at 59 needs 65, the lock byte at 64 needs 65.
    for (const auto& read : std::vector<std::function<void()>>{
             [&] { c.monitor->get_firmware_version_string(0x10, 61); },
             [&] { c.monitor->get_module_serial_string(0x10, 59); },
             [&] { c.monitor->is_camera_locked(0x10, 64); }}) {
        try {
            read();
            ADD_FAILURE() << "a field beyond the reply was read";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), "Firmware command 16 (0x10): reply too short, 64 bytes where 65 are read");
        }
    }
    // These fields would end at 1020 + 6 = 1026 and 1024 + 1 = 1025, beyond the 1024-byte limit
    // whatever the camera answers, so the offset is refused up front.
    EXPECT_THROW(c.monitor->get_module_serial_string(0x10, 1020), liborvix::invalid_value_exception);
    EXPECT_THROW(c.monitor->is_camera_locked(0x10, 1024), liborvix::invalid_value_exception);
    // Four successful reads and three replies that were too short make seven.
    EXPECT_EQ(c.transfer->exchanges().size(), 7u);  // refused offsets send nothing
}

// Inside the exchange the device is at D0 and locked once. Afterwards both are undone, and the
// journal shows a single change in each direction.
TEST(HwMonitor, EachCommandPowersTheDeviceForItsExchange) {
    channel c;
    c.transfer->answer([&](const bytes& p) {
        EXPECT_EQ(c.device->get_power_state(), lp::D0);
        EXPECT_EQ(c.device->lock_depth(), 1);
        return echo_of(p);
    });
    c.monitor->send(command(0x10));
    EXPECT_EQ(c.power_journal(), (std::vector<std::string>{"set_power_state D0", "set_power_state D3"}));
    EXPECT_EQ(c.device->lock_depth(), 0);
}

TEST(HwMonitor, ACommandOfAPoweredSensorLeavesItsPowerAlone) {
    channel c;
    c.transfer->answer([](const bytes& p) { return echo_of(p); });
    {
        // Holds a power reference for the block and gives it back before the channel is destroyed.
        liborvix::uvc_sensor::power held(c.sensor);
        // Removes the D0 caused by the line above, so whatever appears next would come from the
        // command.
        c.device->clear_journal();
        c.monitor->send(command(0x10));
        EXPECT_TRUE(c.power_journal().empty());
    }
}

// The script for 0x20 sends 0x21 from inside the exchange, on the thread that already holds the
// channel. The lock must therefore be recursive. The inner command finds the device powered, so
// one D0 and one D3 cover both.
TEST(HwMonitorConcurrency, NestedCommandsOnOneThreadDoNotDeadlock) {
    channel c;
    bool nested = false;
    c.transfer->answer([&](const bytes& p) {
        // Byte 4 is the low byte of the opcode, enough to tell these commands apart.
        if (p[4] == 0x20) {
            nested = true;
            EXPECT_EQ(c.monitor->send(command(0x21)), (bytes{0x55}));
        }
        return echo_of(p, p[4] == 0x21 ? bytes{0x55} : bytes{});
    });
    c.monitor->send(command(0x20));
    EXPECT_TRUE(nested);
    EXPECT_EQ(c.transfer->exchanges().size(), 2u);
    EXPECT_EQ(c.power_journal(), (std::vector<std::string>{"set_power_state D0", "set_power_state D3"}));
}

TEST(HwMonitorConcurrency, ASecondThreadWaitsForTheCommandInProgress) {
    channel c;
    std::mutex mutex;
    std::condition_variable cv;
    bool first_inside = false, release_first = false;
    std::vector<uint8_t> order;
    c.transfer->answer([&](const bytes& p) {
        // Waiting on the condition variable gives this mutex up, so the test body can inspect the
        // order while the first command is stuck inside its exchange.
        std::unique_lock<std::mutex> lock(mutex);
        // Each command writes its opcode on entry and again on exit; two commands running at once
        // would show up as interleaved pairs.
        order.push_back(p[4]);
        if (p[4] == 0x01) {
            first_inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return release_first; });
        }
        order.push_back(p[4]);
        return echo_of(p);
    });

    auto first = std::async(std::launch::async, [&] { c.monitor->send(command(0x01)); });
    {
        std::unique_lock<std::mutex> lock(mutex);
        // Without this wait the second command might take the channel before the first.
        cv.wait(lock, [&] { return first_inside; });
    }
    auto second = std::async(std::launch::async, [&] { c.monitor->send(command(0x02)); });
    // The second command cannot start while the first holds the channel: nothing it does shows
    // before the first is let go.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(order, (bytes{0x01}));
        // Set under the mutex, so the first command cannot miss the change between testing the
        // flag and going to sleep.
        release_first = true;
    }
    cv.notify_all();
    // get() waits for the thread to finish and rethrows anything it threw. After both calls the
    // order can be read without the lock.
    first.get();
    second.get();
    EXPECT_EQ(order, (bytes{0x01, 0x01, 0x02, 0x02}));
}

// The first failure comes out of the transfer itself, the other two from checking a reply that did
// arrive. Each must unwind both the device lock and the power reference.
TEST(HwMonitorConcurrency, EveryFailureReleasesTheChannelAndThePower) {
    struct row {
        const char* what;
        std::function<bytes(const bytes&)> reply;
    };
    const row rows[] = {
        {"a transport error", [](const bytes&) -> bytes { throw liborvix::io_exception("cable pulled"); }},
        {"a short reply", [](const bytes&) { return bytes{1}; }},
        {"a wrong echo", [](const bytes&) { return bytes{9, 0, 0, 0}; }},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        channel c;
        c.transfer->answer(r.reply);
        EXPECT_ANY_THROW(c.monitor->send(command(0x10)));
        EXPECT_EQ(c.device->get_power_state(), lp::D3);
        EXPECT_EQ(c.device->lock_depth(), 0);
        // Another thread gets the channel: the recursive mutex was let go.
        c.transfer->answer([](const bytes& p) { return echo_of(p); });
        std::async(std::launch::async, [&] { c.monitor->send(command(0x10)); }).get();
    }
}

}  // namespace
