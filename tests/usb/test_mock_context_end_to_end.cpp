// Backend calls of a camera on the simulated bus recorded through a recording context, then
// replayed by a mock context once the bus is gone: the same devices, texts, values, ranges and
// frames, with no camera at all.
#include <gtest/gtest.h>

#include "liborvix2/ox2.h"
#include "mock/compression.h"
#include "mock/recording.h"
#include "support/api_call_sequence.h"
#include "support/sqlite_cli.h"
#include "support/usbsim_webcam.h"
#include "usbsim/usbsim.h"

namespace {

// Takes over the error: the text is copied before the error is freed, so the caller must not use
// the pointer again. A null error gives an empty text.
std::string error_text(ox2_error* e) {
    std::string text = e ? ox2_get_error_message(e) : "";
    ox2_free_error(e);
    return text;
}

int count_devices(ox2_context* ctx) {
    ox2_error* e = nullptr;
    ox2_device_list* list = ox2_query_devices(ctx, &e);
    const int count = ox2_get_device_count(list, &e);
    ox2_delete_device_list(list);
    ox2_free_error(e);
    return count;
}

// Writes two upper-case digits per byte, high half first, to match SQLite's hex(): 0xA7 gives
// index 10, "A", then index 7, "7".
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t b : bytes) text += {digits[b >> 4], digits[b & 15]};
    return text;
}

// The pixels of the frames a device recorded after its start_callbacks, as the replay rebuilds
// them: the raw rows, or the compressed rows decoded.
std::vector<std::vector<uint8_t>> frames_after_start(const std::string& file, const std::string& section) {
    namespace lp = liborvix::platform;
    const auto rec = lp::recording::load(file, section);
    const lp::compression_algorithm codec;
    std::vector<std::vector<uint8_t>> frames;
    bool started = false;
    for (size_t i = 0; i < rec->call_count(); ++i) {
        const auto& c = rec->call_at(i);
        // Frames count only between a start and the next stop, so any recorded outside such a span
        // are left out.
        if (c.type == lp::call_type::start_callbacks) started = true;
        if (c.type == lp::call_type::stop_callbacks) started = false;
        if (!started || c.type != lp::call_type::uvc_frame) continue;
        // param2 is the index of the frame's blob. A param3 of 1 marks bytes stored as they came;
        // other values go through the decoder.
        frames.push_back(c.param3 == 1 ? rec->blob(c.param2) : codec.decode(rec->blob(c.param2)));
    }
    return frames;
}

struct recorded_section {
    std::string name;
    ox2_recording_mode mode;
    ox2_test::call_sequence_result seen;
};

}  // namespace

TEST(MockContextEndToEnd, WebcamCallsRecordedOnTheSimulatedBusReplayWithoutIt) {
    ox2_test::scratch_folder folder("ox2-mock-usb");
    const std::string file = folder.file("calls.db");
    // Both sections go into the same file and are told apart by name. The recording pass fills
    // seen, and the replay pass compares against it.
    std::vector<recorded_section> sections = {{"webcam-raw", OX2_RECORDING_MODE_RAW, {}},
                                              {"webcam-compressed", OX2_RECORDING_MODE_COMPRESSED, {}}};
    {
        // The bench lives only in this block. Leaving it removes the camera before any replay
        // begins.
        usbsim::testbed bench;
        auto cam = ox2_test::add_webcam(bench);
        for (auto& section : sections) {
            ox2_error* e = nullptr;
            ox2_context* ctx =
                    ox2_create_recording_context(OX2_API_VERSION, file.c_str(), section.name.c_str(), section.mode, &e);
            ASSERT_NE(ctx, nullptr) << error_text(e);
            auto plan = ox2_test::webcam_plan(-20, 30);
            // The clock starts only once the camera reports that it is streaming. A failed
            // assertion leaves just this lambda, with the clock still off.
            plan.after_start = [&] {
                ASSERT_TRUE(cam->stream_at(0).wait_streaming(true));
                cam->stream_at(0).set_frame_clock(true);
            };
            plan.before_stop = [&] { cam->stream_at(0).set_frame_clock(false); };
            section.seen = ox2_test::run_call_sequence(ctx, plan);
            // Deleted ahead of the assertions, so a failed one does not leave the context behind,
            // and ahead of the reading of the file below.
            ox2_delete_context(ctx);
            ASSERT_EQ(section.seen.error, "");
            ASSERT_GE(section.seen.frames.size(), 30u);
            ASSERT_EQ(section.seen.lines.front(), "devices 1");
        }
    }
    ox2_error* e = nullptr;
    // Confirms with a live context that no device is left, so what the mock contexts show can come
    // only from the file.
    ox2_context* live = ox2_create_context(OX2_API_VERSION, &e);
    EXPECT_EQ(count_devices(live), 0);
    ox2_delete_context(live);

    for (const auto& section : sections) {
        SCOPED_TRACE(section.name);
        const auto& recorded = section.seen;
        const std::string key = "(SELECT key FROM ox_sections WHERE name = '" + section.name + "')";
        // The application received the frames the camera sent after the stream started, in order.
        const auto rows = frames_after_start(file, section.name);
        // The file may hold more frames than the application received, so the comparison below
        // covers only the first recorded.frames.size() rows.
        ASSERT_GE(rows.size(), recorded.frames.size());
        if (section.mode == OX2_RECORDING_MODE_RAW) {
            for (size_t i = 0; i < recorded.frames.size(); ++i) EXPECT_TRUE(rows[i] == recorded.frames[i]) << "frame " << i;
            // Reads the first frame straight from the database: param2 of the first type 24 call
            // serves as a zero-based offset into the blobs of the section. The added line break is
            // the one the command-line tool prints after its row.
            EXPECT_EQ(ox2_test::sqlite_cli(file, "SELECT hex(data) FROM ox_blobs WHERE section = " + key +
                                                         " LIMIT 1 OFFSET (SELECT param2 FROM ox_calls WHERE type = 24 "
                                                         "AND section = " + key + " LIMIT 1);"),
                      hex(recorded.frames.front()) + "\n");
        }

        ox2_context* mock = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section.name.c_str(), &e);
        ASSERT_NE(mock, nullptr) << error_text(e);
        auto plan = ox2_test::webcam_plan(-20, 30);
        plan.frames = rows.size() + 5;  // the run, then its start again
        const auto replayed = ox2_test::run_call_sequence(mock, plan);
        ox2_delete_context(mock);
        EXPECT_EQ(replayed.error, "");
        EXPECT_EQ(replayed.lines, ox2_test::without_physical_port(recorded.lines));
        ASSERT_GE(replayed.frames.size(), plan.frames);
        // Past the last row the replay begins again. With 32 rows, 37 frames are requested, and
        // frames 32 to 36 must equal rows 0 to 4.
        for (size_t i = 0; i < plan.frames; ++i) EXPECT_TRUE(replayed.frames[i] == rows[i % rows.size()]) << "frame " << i;

        // A new context replays the same section with 33 where -20 was recorded. The mock must
        // refuse the differing option value with an error instead of answering from the nearest
        // recorded call.
        mock = ox2_create_mock_context(OX2_API_VERSION, file.c_str(), section.name.c_str(), &e);
        const auto other = ox2_test::run_call_sequence(mock, ox2_test::webcam_plan(33, 30));
        ox2_delete_context(mock);
        EXPECT_EQ(other.error, "ox2_set_option: Recording history mismatch! call type: 12 entity 1");
    }
}
