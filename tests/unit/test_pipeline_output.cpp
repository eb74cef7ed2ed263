// The pipeline's output block: the latest frame of every started stream, one frame set waiting.
#include <gtest/gtest.h>

#include "callback-adapters.h"
#include "frame.h"
#include "log-capture.h"
#include "pipeline/pipeline.h"
#include "sync-test-support.h"

using namespace liborvix;
using namespace ox2_test;

namespace {

struct step_block : processing_block {
    using processing_block::set_processing_step;
};

// Frames bundled as the synchroniser hands them over: each arriving set into the output block.
struct output_rig {
    output_rig() {
        bundler->set_processing_step([](frame_holder f, synthetic_source_interface& source) {
            std::vector<frame_holder> parts;
            auto set = dynamic_cast<composite_frame*>(f.frame);
            if (!set) {
                parts.push_back(std::move(f));
            } else {
                for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
                    set->get_frame(i)->acquire();
                    parts.emplace_back(set->get_frame(i));
                }
            }
            source.frame_ready(frame_holder(source.allocate_composite_frame(std::move(parts))));
        });
        auto out = output;
        bundler->set_output_callback(make_frame_callback([out](ox2_frame* f) { out->invoke(frame_holder(from_handle(f))); }));
    }
    void arrive(std::vector<frame_holder> parts) {
        if (parts.size() == 1) {
            bundler->invoke(std::move(parts.front()));
            return;
        }
        // A set of several: bundle them through a second pass of the same step.
        auto composite = std::make_shared<step_block>();
        frame_holder made;
        composite->set_processing_step([&](frame_holder, synthetic_source_interface& source) {
            made = frame_holder(source.allocate_composite_frame(std::move(parts)));
        });
        composite->invoke(bench.make(depth, 999, 0));
        bundler->invoke(std::move(made));
    }
    std::string take() {
        frame_holder f;
        return output->try_dequeue(&f) ? bench.describe(f) : "(none)";
    }

    stream_bench bench;
    std::shared_ptr<stream_profile_interface> depth = bench.add_stream("D", OX2_STREAM_DEPTH, 0, 1, 30);
    std::shared_ptr<stream_profile_interface> colour = bench.add_stream("C", OX2_STREAM_COLOR, 0, 2, 30);
    std::shared_ptr<step_block> bundler = std::make_shared<step_block>();
    std::shared_ptr<pipeline_processing_block> output = std::make_shared<pipeline_processing_block>(std::vector<int>{1, 2});
};

TEST(PipelineOutput, NoSetBeforeEveryStreamDeliveredThenTheLatestFramesRepeat) {
    output_rig rig;
    rig.arrive({rig.bench.make(rig.depth, 1, 0)});
    EXPECT_EQ(rig.take(), "(none)");
    rig.arrive({rig.bench.make(rig.depth, 2, 33), rig.bench.make(rig.colour, 1, 33)});
    EXPECT_EQ(rig.take(), "D2 C1");
    EXPECT_EQ(rig.take(), "(none)");  // one set is handed out once
    rig.arrive({rig.bench.make(rig.depth, 3, 66)});
    EXPECT_EQ(rig.take(), "D3 C1");  // the last colour frame again
    rig.arrive({rig.bench.make(rig.colour, 2, 70)});
    rig.arrive({rig.bench.make(rig.depth, 4, 99)});
    EXPECT_EQ(rig.take(), "D4 C2");  // the slot holds the newest set only
}

TEST(PipelineOutput, ASingleFrameIsRefusedWithALog) {
    output_rig rig;
    log_capture logs;
    rig.output->invoke(rig.bench.make(rig.depth, 1, 0));
    EXPECT_EQ(logs.count("ERROR", "Non composite frame arrived to pipeline::handle_frame"), 1u);
    EXPECT_EQ(rig.take(), "(none)");
}

}  // namespace
