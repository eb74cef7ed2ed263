// The stereo advanced mode's parameter groups and their firmware exchange, over a simulated
// camera (what it stores and journals) and over a command interface that answers scripted bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "exception-message.h"
#include "fake-backend.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "sim-camera-rig.h"

namespace {

using bytes = std::vector<uint8_t>;
using liborvix::kt7_advanced_mode_base;
using ox2_test::message_of;

// The advanced mode over one channel, with every group-write pause counted instead of slept.
struct advanced_mode_over {
    // The callback captures this object's address, so an instance must stay where it was built;
    // both rigs below hold it through a unique_ptr for that reason. Recording each duration lets a
    // test check how many pauses there were and how long each was, without spending the time.
    advanced_mode_over(std::shared_ptr<liborvix::hw_monitor> monitor, liborvix::uvc_sensor& depth)
        : am(std::move(monitor), depth) {
        am.replace_pause([this](std::chrono::milliseconds d) { pauses.push_back(d); });
    }
    kt7_advanced_mode_base am;
    std::vector<std::chrono::milliseconds> pauses;
};

// A simulated stereo camera behind the library's firmware channel.
struct sim_advanced_mode {
    explicit sim_advanced_mode(bool advanced = true) {
        // The camera's mode is set before the bench exists, because the advanced mode asks for it
        // once and then keeps the answer.
        rig.model->set_advanced_mode(advanced);
        auto monitor = rig.monitor();
        bench = std::make_unique<advanced_mode_over>(monitor, *rig.command_sensor);
    }
    kt7_advanced_mode_base& am() { return bench->am; }
    // Takes the journal length noted earlier and returns a copy of what came after it. With 5
    // commands noted and 7 now in the journal, the result is the last 2. The index must not exceed
    // the journal's length, or the range is invalid.
    std::vector<usbsim::fw_command> sent_since(size_t from) const {
        const auto all = rig.model->commands();
        return {all.begin() + static_cast<std::ptrdiff_t>(from), all.end()};
    }

    // Declared before the bench so that it is destroyed after it: the bench keeps working with the
    // rig's command sensor by reference.
    ox2_test::sim_camera_rig rig{0x0AD3};
    std::unique_ptr<advanced_mode_over> bench;
};

// A command interface that answers the replies a test queues, byte for byte.
struct scripted_advanced_mode {
    scripted_advanced_mode() {
        depth = std::make_shared<liborvix::uvc_sensor>("Stereo Module", std::make_shared<ox2_test::fake_uvc_device>(),
                                                       nullptr, nullptr);
        auto monitor = std::make_shared<liborvix::hw_monitor>(std::make_shared<liborvix::locked_transfer>(transfer, *depth));
        bench = std::make_unique<advanced_mode_over>(monitor, *depth);
    }
    kt7_advanced_mode_base& am() { return bench->am; }
    // Builds a successful reply: the opcode as four bytes, lowest first, then the payload. For
    // example echo(0x30, {1}) gives 30 00 00 00 01. Giving a different opcode from the one sent
    // makes a reply that must be refused.
    static bytes echo(uint32_t opcode, bytes payload = {}) {
        // Sized once: GCC 12 at -O3 misreads an insert after a four-byte list as an overflow.
        bytes reply(4 + payload.size());
        for (size_t i = 0; i < 4; ++i) reply[i] = static_cast<uint8_t>(opcode >> (8 * i));
        std::copy(payload.begin(), payload.end(), reply.begin() + 4);
        return reply;
    }

    // The test keeps its own handle to the transfer, to queue replies and to look at the requests.
    // It needs its initializer here because the constructor body already passes it to the channel.
    std::shared_ptr<ox2_test::fake_command_transfer> transfer = std::make_shared<ox2_test::fake_command_transfer>();
    std::shared_ptr<liborvix::uvc_sensor> depth;
    std::unique_ptr<advanced_mode_over> bench;
};

TEST(Kt7AdvancedModePackets, GroupWritesAndReadsTravelInTheCommandLayout) {
    sim_advanced_mode sim;
    STAEControl ae{0x01020304};
    sim.am().set_ae_control(ae);
    // The first byte counts what follows the first four bytes: 24 header bytes plus 4 of data,
    // less 4, is 24 or 0x18. The opcode 0x2B starts at byte 4 and the group number 10 at byte 8.
    // The record follows the 24-byte header with its low byte first, so 0x01020304 ends the packet
    // as 04 03 02 01.
    bytes expected{0x18, 0x00, 0xAB, 0xCD, 0x2B, 0, 0, 0, 0x0A, 0, 0, 0};
    expected.resize(24, 0);
    expected.insert(expected.end(), {0x04, 0x03, 0x02, 0x01});
    auto sent = sim.rig.model->commands();
    // The next check indexes from the end, so fewer than two commands must stop the test here.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].raw, expected);  // then the one advanced-mode query
    EXPECT_EQ(sent.back().opcode, 0x30u);

    STColorCorrection correction{};
    sim.am().set_color_correction(correction);
    sent = sim.rig.model->commands();
    // The last command is now the write itself, with no 0x30 behind it, because the first setter's
    // query was answered and kept. The size is the 24-byte header plus a 48-byte record, and the
    // length field is again 4 less, 68.
    EXPECT_EQ(sent.back().raw.size(), 72u);
    EXPECT_EQ(sent.back().length_field, 68u);

    STColorControl color{};
    sim.am().get_color_control(&color, 2);
    // A read carries no data, so the whole packet is the 24-byte header and its length is 20, or
    // 0x14. The group number 3 is the first parameter and the mode 2 the second.
    bytes read{0x14, 0x00, 0xAB, 0xCD, 0x2C, 0, 0, 0, 0x03, 0, 0, 0, 0x02, 0, 0, 0};
    read.resize(24, 0);
    EXPECT_EQ(sim.rig.model->commands().back().raw, read);
    // Two writes and one read leave exactly two pauses, so reading does not wait.
    EXPECT_EQ(sim.bench->pauses, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(20),
                                                                         std::chrono::milliseconds(20)}));
}

// Every group: what is written reads back whole through its own accessor pair.
TEST(Kt7AdvancedModePackets, EveryGroupReadsBackWhatWasWritten) {
    sim_advanced_mode sim;
    auto& am = sim.am();
    // Fills the record byte by byte with rising values, so that a lost, shifted or swapped byte
    // shows up in the comparison. Seed 4 gives 4, 5, 6 and so on. The seeds differ between groups,
    // so a record answered from the wrong group does not match either.
    const auto marked = [](auto record, uint8_t seed) {
        auto* p = reinterpret_cast<uint8_t*>(&record);
        for (size_t i = 0; i < sizeof(record); ++i) p[i] = static_cast<uint8_t>(seed + i);
        return record;
    };
    // Writes one marked record, reads it back through the matching getter and checks the two
    // commands that went out. The assertion inside returns from this lambda only, so a group that
    // fails does not keep the later ones from running.
    const auto round_trip = [&](auto setter, auto getter, auto record, uint8_t seed, uint32_t id) {
        SCOPED_TRACE(id);
        const auto written = marked(record, seed);
        const size_t before = sim.rig.model->commands().size();
        (am.*setter)(written);
        auto read = record;
        (am.*getter)(&read, 0);
        // Compared as bytes rather than by field, since the marking may give a float field any bit
        // pattern, and such values need not compare equal as floats.
        EXPECT_EQ(std::memcmp(&read, &written, sizeof(read)), 0);
        auto sent = sim.sent_since(before);
        // Only the first setter is followed by the advanced-mode query, as the answer is then
        // kept. Dropping opcode 0x30 lets each group expect the same two commands whatever its
        // place in the order.
        sent.erase(std::remove_if(sent.begin(), sent.end(), [](const usbsim::fw_command& c) { return c.opcode == 0x30; }),
                   sent.end());
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].opcode, 0x2Bu);
        EXPECT_EQ(sent[0].params[0], static_cast<int32_t>(id));
        EXPECT_EQ(sent[0].data.size(), sizeof(record));
        EXPECT_EQ(sent[1].opcode, 0x2Cu);
        EXPECT_EQ(sent[1].params[0], static_cast<int32_t>(id));
    };
    round_trip(&kt7_advanced_mode_base::set_depth_control_group, &kt7_advanced_mode_base::get_depth_control_group,
               STDepthControlGroup{}, 1, 0);
    round_trip(&kt7_advanced_mode_base::set_rsm, &kt7_advanced_mode_base::get_rsm, STRsm{}, 2, 1);
    round_trip(&kt7_advanced_mode_base::set_rau_support_vector_control,
               &kt7_advanced_mode_base::get_rau_support_vector_control, STRauSupportVectorControl{}, 3, 2);
    round_trip(&kt7_advanced_mode_base::set_color_control, &kt7_advanced_mode_base::get_color_control,
               STColorControl{}, 4, 3);
    round_trip(&kt7_advanced_mode_base::set_rau_color_thresholds_control,
               &kt7_advanced_mode_base::get_rau_color_thresholds_control, STRauColorThresholdsControl{}, 5, 4);
    round_trip(&kt7_advanced_mode_base::set_slo_color_thresholds_control,
               &kt7_advanced_mode_base::get_slo_color_thresholds_control, STSloColorThresholdsControl{}, 6, 5);
    round_trip(&kt7_advanced_mode_base::set_slo_penalty_control, &kt7_advanced_mode_base::get_slo_penalty_control,
               STSloPenaltyControl{}, 7, 6);
    round_trip(&kt7_advanced_mode_base::set_hdad, &kt7_advanced_mode_base::get_hdad, STHdad{}, 8, 7);
    round_trip(&kt7_advanced_mode_base::set_color_correction, &kt7_advanced_mode_base::get_color_correction,
               STColorCorrection{}, 9, 8);
    round_trip(&kt7_advanced_mode_base::set_depth_table_control, &kt7_advanced_mode_base::get_depth_table_control,
               STDepthTableControl{}, 10, 9);
    round_trip(&kt7_advanced_mode_base::set_ae_control, &kt7_advanced_mode_base::get_ae_control, STAEControl{}, 11, 10);
    round_trip(&kt7_advanced_mode_base::set_census_radius, &kt7_advanced_mode_base::get_census_radius,
               STCensusRadius{}, 12, 11);
    EXPECT_EQ(sim.bench->pauses.size(), 12u);
}

TEST(Kt7AdvancedModePackets, ALongerPayloadGivesTheRecordFromItsFirstBytes) {
    sim_advanced_mode sim;
    STDepthControlGroup written{};
    written.robbinsmonroincrement = 7;
    written.leftrightthreshold = 99;
    sim.am().set_depth_control_group(written);
    // The fault is set after the write, so the record is already stored and only the read's reply
    // is altered.
    sim.rig.model->inject_fault(0x2C, ox2_cameras::fault::long_payload);
    STDepthControlGroup read{};
    sim.am().get_depth_control_group(&read, 0);
    EXPECT_EQ(read.robbinsmonroincrement, 7u);
    EXPECT_EQ(read.leftrightthreshold, 99u);
}

TEST(Kt7AdvancedModeReplies, EachBadReplyHasItsOwnErrorAndLeavesTheCallersRecord) {
    struct bad_reply {
        const char* name;
        bytes reply;
        const char* error;
    };
    // The cases follow the order of the checks. A reply needs four bytes to hold an echo; an echo
    // other than the read's 0x2C is reported as a signed number, so four 0xFF bytes are -1 and
    // 0x2B is 43; only then is the payload measured. Group zero needs 40 bytes, which is why 39 is
    // the closest failing size.
    const bad_reply cases[] = {
            {"empty", {}, "Advanced mode write failed!"},
            {"three bytes", {0x2C, 0, 0}, "Incomplete operation result!"},
            {"error word", {0xFF, 0xFF, 0xFF, 0xFF}, "Operation failed with error code=-1"},
            {"the write's echo", {0x2B, 0, 0, 0}, "Operation failed with error code=43"},
            {"echo alone", scripted_advanced_mode::echo(0x2C), "The camera returned invalid sized result!"},
            {"one byte short", scripted_advanced_mode::echo(0x2C, bytes(39, 1)), "The camera returned invalid sized result!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new interface for each case, so no queued reply or kept answer carries over from the
        // one before.
        scripted_advanced_mode scripted;
        scripted.transfer->queue_reply(c.reply);
        STDepthControlGroup record{};
        // A recognisable value in the record shows that a failing getter has not copied anything
        // into this field.
        record.medianthreshold = 1234;
        EXPECT_EQ(message_of([&] { scripted.am().get_depth_control_group(&record, 0); }), c.error);
        EXPECT_EQ(record.medianthreshold, 1234u);
    }
}

TEST(Kt7AdvancedModeReplies, FiftyBytesForGroupZeroUseTheFirstForty) {
    scripted_advanced_mode scripted;
    bytes payload(50, 0);
    // Each byte holds its own index, so the record must come out as 0 to 39. Bytes 40 to 49 are
    // ignored, and a copy that began at the wrong offset would be seen.
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i);
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x2C, payload));
    STDepthControlGroup record{};
    scripted.am().get_depth_control_group(&record, 0);
    EXPECT_EQ(std::memcmp(&record, payload.data(), sizeof(record)), 0);
}

TEST(Kt7AdvancedModeReplies, WritesCheckTheirEchoAndPauseOnlyAfterSuccess) {
    scripted_advanced_mode scripted;
    // A write expects 0x2B back. The read's echo 0x2C is therefore an error, reported as 44.
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x2C));
    EXPECT_EQ(message_of([&] { scripted.am().set_ae_control(STAEControl{400}); }), "Operation failed with error code=44");
    EXPECT_TRUE(scripted.bench->pauses.empty());
    // Nothing is queued this time, and the setter reports it with the same message as an empty
    // reply.
    EXPECT_EQ(message_of([&] { scripted.am().set_ae_control(STAEControl{400}); }), "Advanced mode write failed!");
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x2B));
    // A write that succeeds goes on to ask for the advanced mode, so it consumes a second reply.
    // The two failures above stopped before that query, which is why it is still unanswered here.
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x30, {1}));
    scripted.am().set_ae_control(STAEControl{400});
    EXPECT_EQ(scripted.bench->pauses.size(), 1u);
}

TEST(Kt7AdvancedModeSwitch, TheQueryRunsOnceAndAnEchoAloneIsNotCached) {
    scripted_advanced_mode scripted;
    // An echo with no payload has the right opcode but no value in it. It must raise an error and
    // not be stored as off, or the next call would answer without asking the camera.
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x30));
    EXPECT_EQ(message_of([&] { scripted.am().is_enabled(); }), "Incomplete operation result!");
    scripted.transfer->queue_reply(scripted_advanced_mode::echo(0x30, {1}));
    EXPECT_TRUE(scripted.am().is_enabled());
    EXPECT_TRUE(scripted.am().is_enabled());
    // Three calls made two requests: the failed one and the one that got an answer. The third was
    // served from the kept value.
    EXPECT_EQ(scripted.transfer->requests().size(), 2u);
    const auto query = scripted.transfer->requests().back();
    EXPECT_EQ(query.size(), 24u);
    EXPECT_EQ(query[4], 0x30);
}

TEST(Kt7AdvancedModeSwitch, ToggleSwitchesThenResetsAndTheCameraComesBackSwitched) {
    sim_advanced_mode sim(false);
    int resets = 0;
    sim.rig.model->on_hardware_reset([&] { ++resets; });
    // This call also uses up the single query, so the commands counted from the next line on are
    // the toggle's alone.
    EXPECT_FALSE(sim.am().is_enabled());
    const size_t before = sim.rig.model->commands().size();
    sim.am().toggle_advanced_mode(true);
    const auto sent = sim.sent_since(before);
    ASSERT_EQ(sent.size(), 2u);
    // The order matters: the switch 0x2D, carrying 1 for on, has to reach the camera before the
    // reset 0x20 restarts it.
    EXPECT_EQ(sent[0].opcode, 0x2Du);
    EXPECT_EQ(sent[0].params[0], 1);
    EXPECT_EQ(sent[1].opcode, 0x20u);
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(sim.rig.model->advanced_mode());
    // The answer is cached for this object's life: the camera comes back as a new device.
    EXPECT_FALSE(sim.am().is_enabled());
    sim.am().toggle_advanced_mode(false);
    // Positions before and before + 1 are the first switch and its reset, so the second switch is
    // at before + 2. That holds only because the is_enabled call in between sent nothing.
    EXPECT_EQ(sim.rig.model->commands().at(before + 2).params[0], 0);
    EXPECT_FALSE(sim.rig.model->advanced_mode());
}

// An option that always reads one value.
class fixed_option : public liborvix::option_base {
public:
    explicit fixed_option(float value) : option_base({0, 10, 0.1f, 0}), value_(value) {}
    // Ignores the value, so query keeps answering what the constructor was given.
    void set(float) override {}
    float query() const override { return value_; }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "Fixed"; }

private:
    float value_;
};

TEST(Kt7AdvancedModeControls, WholeNumberControlsTruncateAndAbsentOptionsStayUnset) {
    scripted_advanced_mode scripted;
    // The fractions show how each control converts. The integer controls drop the fraction, so 0.7
    // becomes 0 and 1.9 becomes 1, where rounding would give 1 and 2. The gain is kept as a float
    // and stays 0.7. Laser power is deliberately not registered.
    scripted.depth->register_option(OX2_OPTION_EMITTER_ENABLED, std::make_shared<fixed_option>(0.7f));
    scripted.depth->register_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE, std::make_shared<fixed_option>(1.0f));
    scripted.depth->register_option(OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE, std::make_shared<fixed_option>(1.9f));
    scripted.depth->register_option(OX2_OPTION_GAIN, std::make_shared<fixed_option>(0.7f));
    liborvix::preset p;
    scripted.am().get_laser_state(&p.laser_state);
    scripted.am().get_depth_auto_exposure(&p.depth_auto_exposure);
    scripted.am().get_depth_auto_white_balance(&p.depth_auto_white_balance);
    scripted.am().get_depth_gain(&p.depth_gain);
    scripted.am().get_laser_power(&p.laser_power);
    EXPECT_EQ(p.laser_state.value, 0);
    // The flag means that the sensor has the option, not that its value is nonzero: the value here
    // is 0 and the flag is still true.
    EXPECT_TRUE(p.laser_state.was_set);
    EXPECT_EQ(p.depth_auto_exposure.value, 1);
    EXPECT_EQ(p.depth_auto_white_balance.value, 1);
    EXPECT_FLOAT_EQ(p.depth_gain.value, 0.7f);
    EXPECT_FALSE(p.laser_power.was_set);
    // A set control the sensor lacks is the options' own error; an unset one is never tried.
    scripted.am().set_laser_power({150.f, false});
    // Finding the text at position 0 checks only how the message begins, leaving the rest of it
    // open.
    EXPECT_EQ(message_of([&] { scripted.am().set_laser_power({150.f, true}); }).rfind("Device does not support option ", 0),
              0u);
}

}  // namespace
