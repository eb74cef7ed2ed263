// Pipelines playing the shipped recording (30 frames of depth and colour, numbered from 1): a
// repeated file's loops, and two pipelines of one context on the same file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "liborvix2/ox2.hpp"

namespace {

constexpr unsigned long long frames_per_stream = 30;

// The depth and colour frame numbers of a set.
using set_numbers = std::pair<unsigned long long, unsigned long long>;

set_numbers numbers_of(const ox2::frameset& set) {
    return {set.get_depth_frame().get_frame_number(), set.get_color_frame().get_frame_number()};
}

// Frames of two loops lie most of the file apart; frames of one moment never do.
bool of_one_loop(const set_numbers& numbers) {
    const auto apart = std::max(numbers.first, numbers.second) - std::min(numbers.first, numbers.second);
    return apart < frames_per_stream / 2;
}

}  // namespace

// At every end of a repeated file the pipeline starts its synchronisation afresh: no set joins the
// last frames of a loop with the first of the next.
TEST(PipelinePlayedFiles, EachLoopOfARepeatedFileHandsOutSetsOfItsOwnFrames) {
    ox2::pipeline pipe;
    ox2::config config;
    config.enable_device_from_file(OX2_SHIPPED_SCENE, true);
    pipe.start(config);
    int loops_ended = 0;
    set_numbers previous{0, 0};
    std::vector<set_numbers> mixed;
    for (int n = 0; n < 1000 && loops_ended < 3; ++n) {
        const auto numbers = numbers_of(pipe.wait_for_frames(5000));
        if (!of_one_loop(numbers)) mixed.push_back(numbers);
        if (std::max(numbers.first, numbers.second) + frames_per_stream / 2 <
            std::max(previous.first, previous.second))
            ++loops_ended;
        previous = numbers;
    }
    pipe.stop();
    EXPECT_EQ(loops_ended, 3);
    EXPECT_EQ(mixed, std::vector<set_numbers>());
}

namespace {

// What a start did: an empty text when it started, else the error's text and type.
struct start_result {
    std::string text;
    ox2_exception_type type = OX2_EXCEPTION_TYPE_UNKNOWN;
};

start_result try_start(const ox2::pipeline& pipe, const ox2::config& config) {
    try {
        pipe.start(config);
        return {};
    } catch (const ox2::error& e) {
        return {e.what(), e.get_type()};
    }
}

ox2::config played_scene(bool repeat) {
    ox2::config config;
    config.enable_device_from_file(OX2_SHIPPED_SCENE, repeat);
    return config;
}

const std::string refusal = std::string("File \"") + OX2_SHIPPED_SCENE + "\" is already playing in another pipeline";

}  // namespace

// Two pipelines of one context share the context's device of a file: started at once, one plays
// the file and the other is refused; once the first stops, the other plays it.
TEST(PipelinePlayedFilesConcurrency, OnePipelineOfAContextPlaysAFileAtATime) {
    ox2::context ctx;
    const std::vector<ox2::pipeline> pipes{ox2::pipeline(ctx), ox2::pipeline(ctx)};
    const std::vector<ox2::config> configs{played_scene(true), played_scene(true)};
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        std::vector<start_result> results(2);
        std::vector<std::thread> starters;
        for (size_t i = 0; i < 2; ++i) starters.emplace_back([&, i] { results[i] = try_start(pipes[i], configs[i]); });
        for (auto& starter : starters) starter.join();
        const size_t winner = results[0].text.empty() ? 0 : 1, loser = 1 - winner;
        ASSERT_EQ(results[winner].text, "");
        EXPECT_EQ(results[loser].text, refusal);
        EXPECT_EQ(results[loser].type, OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
        EXPECT_NO_THROW(pipes[winner].wait_for_frames(5000));
        pipes[winner].stop();
        ASSERT_EQ(try_start(pipes[loser], configs[loser]).text, "");
        EXPECT_NO_THROW(pipes[loser].wait_for_frames(5000));
        pipes[loser].stop();
    }
}

// The pipeline playing the file hands out its sets in order up to the last frames, whatever a
// refused start of another pipeline tried meanwhile.
TEST(PipelinePlayedFiles, ARefusedStartLeavesThePlayingPipelineAlone) {
    ox2::context ctx;
    const ox2::pipeline playing(ctx), refused(ctx);
    playing.start(played_scene(false));
    std::vector<set_numbers> sets;
    for (;;) {
        if (sets.size() == 2) {
            EXPECT_EQ(try_start(refused, played_scene(false)).text, refusal);
        }
        try {
            sets.push_back(numbers_of(playing.wait_for_frames(2000)));
        } catch (const ox2::error&) {
            break;  // the end of the file
        }
    }
    playing.stop();
    ASSERT_GT(sets.size(), 2u);
    EXPECT_TRUE(std::is_sorted(sets.begin(), sets.end(), [](const set_numbers& a, const set_numbers& b) {
        return a.first < b.first || a.second < b.second;
    }));
    EXPECT_EQ(sets.back(), set_numbers(frames_per_stream, frames_per_stream));
}
