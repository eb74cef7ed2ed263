// The matcher trees that each matcher kind yields for a device's streams.
#include <gtest/gtest.h>

#include <algorithm>

#include "log-capture.h"
#include "matcher-factory.h"
#include "stream.h"

namespace {

using liborvix::stream;
using liborvix::stream_interface;

// Builds matcher trees from hand-made streams and checks them by name, which spells out the tree's
// shape, and by how often the default matcher line was logged. The count shows a fallback even
// where it sits inside a larger tree. The stream lists hold plain pointers into a test's own
// stream_set, so the set has to outlive them.
struct stream_set {
    stream depth{OX2_STREAM_DEPTH, 0};
    stream left{OX2_STREAM_INFRARED, 1};
    stream right{OX2_STREAM_INFRARED, 2};
    stream color{OX2_STREAM_COLOR, 0};
    stream second_color{OX2_STREAM_COLOR, 1};
};

const char* const default_line = "Created default matcher";

TEST(SyncFactory, EachKindBuildsItsTreeOrFallsBackToTimestamps) {
    stream_set s;
    struct {
        // An int, so that the table can hold 17 and -1 beside the named kinds; both are expected
        // to give a plain timestamp tree.
        int kind;
        std::vector<stream_interface*> streams;
        const char* tree;
        // The infrared index matters as well: DI with infrared 2 instead of 1 gives a timestamp
        // tree and 1 line.
        size_t default_lines;
    } cases[] = {
            {OX2_MATCHER_DI, {&s.depth, &s.left, &s.color}, "(FN: I Depth I Infrared )", 0},
            {OX2_MATCHER_DI, {&s.depth, &s.right}, "(TS: I Depth I Infrared )", 1},
            {OX2_MATCHER_DLR, {&s.right, &s.depth, &s.left}, "(FN: I Depth I Infrared I Infrared )", 0},
            {OX2_MATCHER_DLR, {&s.depth, &s.left}, "(TS: I Depth I Infrared )", 1},
            {OX2_MATCHER_DI_C, {&s.color, &s.depth, &s.left}, "(TS: (FN: I Depth I Infrared ) I Color )", 0},
            {OX2_MATCHER_DI_C, {&s.color, &s.depth}, "(TS: (TS: I Color I Depth ) I Color )", 1},
            {OX2_MATCHER_DI_C, {&s.second_color, &s.depth, &s.left}, "(TS: I Color I Depth I Infrared )", 1},
            {OX2_MATCHER_DEFAULT, {&s.depth, &s.color}, "(TS: I Depth I Color )", 1},
            {17, {&s.depth, &s.color}, "(TS: I Depth I Color )", 1},
            {-1, {&s.color}, "(TS: I Color )", 1},
            {OX2_MATCHER_DI, {}, "(TS: )", 1},
            {OX2_MATCHER_DLR_C, {}, "(TS: )", 1},
    };
    for (const auto& c : cases) {
        ox2_test::log_capture log;
        auto tree = liborvix::matcher_factory::create(static_cast<ox2_matchers>(c.kind), c.streams);
        EXPECT_EQ(tree->get_name(), c.tree) << "kind " << c.kind;
        EXPECT_EQ(log.count("DEBUG", default_line), c.default_lines) << "kind " << c.kind;
    }
}

TEST(SyncFactory, DepthTrioWithColourGivesTheSameTreeForAnyListOrder) {
    stream_set s;
    std::vector<stream_interface*> streams{&s.color, &s.depth, &s.left, &s.right};
    const std::vector<int> ids_in_tree_order{s.depth.get_unique_id(), s.left.get_unique_id(),
                                             s.right.get_unique_id(), s.color.get_unique_id()};
    // next_permutation ends at the last sorted order, so only a sorted start covers all 24 orders
    // of the four pointers.
    std::sort(streams.begin(), streams.end());
    do {
        ox2_test::log_capture log;
        auto tree = liborvix::matcher_factory::create(OX2_MATCHER_DLR_C, streams);
        EXPECT_EQ(tree->get_name(), "(TS: (FN: I Depth I Infrared I Infrared ) I Color )");
        // Both infrared leaves print the same name, so only the ids show that left comes before
        // right.
        EXPECT_EQ(tree->get_streams(), ids_in_tree_order);
        EXPECT_EQ(log.count("DEBUG", default_line), 0u);
    } while (std::next_permutation(streams.begin(), streams.end()));
}

TEST(SyncFactory, FindsTheFirstStreamOfATypeAndIndex) {
    stream_set s;
    stream other_depth{OX2_STREAM_DEPTH, 0};
    // No entry is infrared 2, so that search runs through to the null entry and has to get past
    // it.
    std::vector<stream_interface*> streams{&s.left, &s.depth, &other_depth, nullptr};
    EXPECT_EQ(liborvix::find_profile(OX2_STREAM_DEPTH, 0, streams), &s.depth);
    EXPECT_EQ(liborvix::find_profile(OX2_STREAM_INFRARED, 2, streams), nullptr);
    EXPECT_EQ(liborvix::find_profile(OX2_STREAM_COLOR, 0, {}), nullptr);
}

}  // namespace
