// Frames per second through the frame matchers, with debug logging off, on streams stamped as a
// camera would stamp them at 30, 60 and 90 fps, with and without a stream that drops frames.
// With OX2_BENCH_PEERS (and ROS message_filters installed) the same streams also go through
// message_filters: ExactTime beside the frame-number matcher, ApproximateTime beside the
// timestamp matcher.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "callback-adapters.h"
#include "environment.h"
#include "matcher-factory.h"
#include "proc/processing-block.h"
#include "proc/syncer-processing-block.h"
#include "source.h"
#include "stream.h"
#include "sync.h"

#ifdef OX2_HAVE_MESSAGE_FILTERS
#include <boost/bind/bind.hpp>
#include <boost/make_shared.hpp>
#include <message_filters/sync_policies/approximate_time.h>
#include <message_filters/sync_policies/exact_time.h>
#include <message_filters/synchronizer.h>

namespace ox2_bench {
// A message with nothing but what the synchronisers read.
struct peer_message {
    ros::Time stamp;
    unsigned long long number = 0;
};
}  // namespace ox2_bench

namespace ros {
namespace message_traits {
template <>
struct TimeStamp<ox2_bench::peer_message> {
    static ros::Time* pointer(ox2_bench::peer_message& m) { return &m.stamp; }
    static const ros::Time* pointer(const ox2_bench::peer_message& m) { return &m.stamp; }
    static ros::Time value(const ox2_bench::peer_message& m) { return m.stamp; }
};
}  // namespace message_traits
}  // namespace ros
#endif

// Heap allocations made while inputs are fed (not while they are made), for the allocs/frame
// counter: steady-state matching should need next to none.
namespace {
std::atomic<bool> counting_allocations{false};
std::atomic<size_t> allocations{0};
}  // namespace

// Out of line, so the compiler does not pair inlined frees with new-expressions and warn.
__attribute__((noinline)) void* operator new(size_t size) {
    if (counting_allocations.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
__attribute__((noinline)) void operator delete(void* p) noexcept { std::free(p); }
__attribute__((noinline)) void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace {

using namespace liborvix;

// One stream of the feed: its identity and how far its stamps sit from the frame grid.
struct stream_desc {
    ox2_stream type;
    int index;
    double offset_ms;
};

// Frames of several streams in arrival order: frame n of every stream, then frame n + 1, ...
// Frame n is stamped n periods in, plus the stream's offset. The dropping stream, if any, loses
// every tenth frame.
class frame_feed {
public:
    static constexpr int drop_every = 10;

    frame_feed(std::vector<stream_desc> streams, unsigned int fps, int dropping_stream = -1)
        : streams_(std::move(streams)), period_ms_(1000.0 / fps), dropping_(dropping_stream) {
        for (const auto& s : streams_) {
            auto profile = std::make_shared<video_stream_profile>();
            profile->set_stream_type(s.type);
            profile->set_stream_index(s.index);
            profile->set_unique_id(environment::get_instance().next_stream_id());
            profile->set_framerate(fps);
            profiles_.push_back(profile);
            stream_pointers_.push_back(profile.get());
        }
    }

    // Which stream delivers next, its frame number and stamp; advances the feed.
    struct next_frame {
        size_t stream;
        unsigned long long number;
        double timestamp;
    };
    next_frame advance() {
        for (;;) {
            const size_t s = cursor_++ % streams_.size();
            if (s == 0) ++number_;
            if (static_cast<int>(s) == dropping_ && number_ % drop_every == 0) continue;
            return {s, number_, number_ * period_ms_ + streams_[s].offset_ms};
        }
    }

    const std::vector<stream_interface*>& streams() const { return stream_pointers_; }
    const std::shared_ptr<stream_profile_interface>& profile(size_t s) const { return profiles_[s]; }
    size_t stream_count() const { return streams_.size(); }

private:
    std::vector<stream_desc> streams_;
    std::vector<std::shared_ptr<stream_profile_interface>> profiles_;
    std::vector<stream_interface*> stream_pointers_;
    double period_ms_;
    int dropping_;
    size_t cursor_ = 0;
    unsigned long long number_ = 0;
};

// Library frames for a feed, from one frame source as a sensor's would be. Its cap leaves room
// for a batch of inputs and for what the matchers hold.
class frame_maker {
public:
    frame_maker() : source_(128) { source_.init(std::make_shared<md_parser_map>()); }

    frame_holder make(const frame_feed& feed, const frame_feed::next_frame& next) {
        frame_additional_data data;
        data.frame_number = next.number;
        data.timestamp = next.timestamp;
        data.system_time = next.timestamp;
        frame_holder f(source_.alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 0, data, false));
        f->set_stream(feed.profile(next.stream));
        return f;
    }

private:
    frame_source source_;
};

const std::vector<stream_desc> depth_and_color = {{OX2_STREAM_DEPTH, 0, 0.0}, {OX2_STREAM_COLOR, 0, 3.0}};
const std::vector<stream_desc> depth_trio = {
        {OX2_STREAM_DEPTH, 0, 0.0}, {OX2_STREAM_INFRARED, 1, 0.0}, {OX2_STREAM_INFRARED, 2, 0.0}};
const std::vector<stream_desc> depth_trio_and_color = {{OX2_STREAM_DEPTH, 0, 0.0},
                                                       {OX2_STREAM_INFRARED, 1, 0.0},
                                                       {OX2_STREAM_INFRARED, 2, 0.0},
                                                       {OX2_STREAM_COLOR, 0, 3.0}};

// Inputs are made in batches outside the timed part, so that only matching (and the release of
// what leaves) is measured, for the library and its peer alike.
constexpr int batch = 32;

template <class Input, class Make, class Feed>
void run_batches(benchmark::State& state, Make make, Feed feed) {
    allocations = 0;
    std::vector<Input> inputs;
    inputs.reserve(batch);
    while (state.KeepRunningBatch(batch)) {
        state.PauseTiming();
        for (int i = 0; i < batch; ++i) inputs.push_back(make());
        state.ResumeTiming();
        counting_allocations = true;
        for (auto& input : inputs) feed(input);
        inputs.clear();
        counting_allocations = false;
    }
}

void report(benchmark::State& state, size_t sets) {
    state.SetItemsProcessed(state.iterations());
    state.counters["allocs/frame"] = static_cast<double>(allocations.exchange(0)) / static_cast<double>(state.iterations());
    state.counters["sets/s"] = benchmark::Counter(static_cast<double>(sets), benchmark::Counter::kIsRate);
}

// The matcher tree on its own: frames dispatched into the root, sets released as they leave.
void run_tree(benchmark::State& state, frame_feed& feed, const std::shared_ptr<matcher>& root) {
    processing_block block;  // builds the sets' composite frames
    frame_maker frames;
    size_t sets = 0;
    root->set_callback([&sets](frame_holder, syncronization_environment) { ++sets; });
    const syncronization_environment env{&block.get_source(), nullptr};
    run_batches<frame_holder>(
            state, [&] { return frames.make(feed, feed.advance()); },
            [&](frame_holder& f) { root->dispatch(std::move(f), env); });
    report(state, sets);
}

int dropping_stream(const benchmark::State& state) { return static_cast<int>(state.range(1)); }

void timestamp_two_leaves(benchmark::State& state) {
    frame_feed feed(depth_and_color, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_tree(state, feed, matcher_factory::create_timestamp_matcher(feed.streams()));
}

void frame_number_trio(benchmark::State& state) {
    frame_feed feed(depth_trio, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_tree(state, feed, matcher_factory::create_frame_number_matcher(feed.streams()));
}

void timestamp_over_frame_number(benchmark::State& state) {
    frame_feed feed(depth_trio_and_color, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_tree(state, feed, matcher_factory::create(OX2_MATCHER_DLR_C, feed.streams()));
}

// The whole block: its lock, its set queue and its output callback; leaves from frames that
// have no device.
void syncer_block_two_streams(benchmark::State& state) {
    frame_feed feed(depth_and_color, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    frame_maker frames;
    syncer_process_unit block;
    size_t sets = 0;
    block.set_output_callback(make_frame_callback([&sets](ox2_frame* f) {
        frame_holder set(from_handle(f));
        ++sets;
    }));
    run_batches<frame_holder>(
            state, [&] { return frames.make(feed, feed.advance()); },
            [&](frame_holder& f) { block.invoke(std::move(f)); });
    report(state, sets);
}

// The floor under every matcher: the frame sets themselves. Frames of N streams are gathered
// into one composite frame per N frames and released, without any matching.
void frame_sets_only(benchmark::State& state) {
    const auto parts = static_cast<size_t>(state.range(0));
    std::vector<stream_desc> streams(depth_trio_and_color.begin(), depth_trio_and_color.begin() + parts);
    frame_feed feed(streams, 30);
    processing_block block;
    frame_maker frames;
    std::vector<frame_holder> gathered;
    gathered.reserve(parts);
    size_t sets = 0;
    run_batches<frame_holder>(
            state, [&] { return frames.make(feed, feed.advance()); },
            [&](frame_holder& f) {
                gathered.push_back(std::move(f));
                if (gathered.size() < parts) return;
                frame_holder set(block.get_source().allocate_composite_frame(gathered.data(), gathered.size()));
                gathered.clear();
                ++sets;
            });
    report(state, sets);
}
BENCHMARK(frame_sets_only)->Arg(2)->Arg(3)->ArgName("parts");

// Rates 30, 60, 90; no stream dropping (-1), or the second stream dropping every tenth frame.
void rates_and_drops(benchmark::internal::Benchmark* b) {
    for (int fps : {30, 60, 90})
        for (int dropping : {-1, 1}) b->Args({fps, dropping});
    b->ArgNames({"fps", "dropping"});
}

BENCHMARK(timestamp_two_leaves)->Apply(rates_and_drops);
BENCHMARK(frame_number_trio)->Apply(rates_and_drops);
BENCHMARK(timestamp_over_frame_number)->Apply(rates_and_drops);
BENCHMARK(syncer_block_two_streams)->Apply(rates_and_drops);

#ifdef OX2_HAVE_MESSAGE_FILTERS

using ox2_bench::peer_message;
using peer_ptr = boost::shared_ptr<const peer_message>;

ros::Time to_ros_time(double ms) { return ros::Time().fromNSec(static_cast<uint64_t>(ms * 1e6)); }

// Feeds the peer synchroniser the same streams, one new message per frame.
template <class Sync, size_t... I>
void add_message(Sync& sync, size_t stream, const peer_ptr& message, std::index_sequence<I...>) {
    ((stream == I ? sync.template add<I>(message) : void()), ...);
}

// Sets the peer has emitted; its callbacks are plain functions.
size_t peer_sets = 0;
void on_peer_set(const peer_ptr&, const peer_ptr&) { ++peer_sets; }
void on_peer_set(const peer_ptr&, const peer_ptr&, const peer_ptr&) { ++peer_sets; }
void on_peer_set(const peer_ptr&, const peer_ptr&, const peer_ptr&, const peer_ptr&) { ++peer_sets; }

template <class Policy, size_t N>
void run_peer(benchmark::State& state, frame_feed& feed, bool stamp_by_number) {
    message_filters::Synchronizer<Policy> sync(Policy(10));  // the queue depth of our matchers
    peer_sets = 0;
    if constexpr (N == 2)
        sync.registerCallback(static_cast<void (*)(const peer_ptr&, const peer_ptr&)>(&on_peer_set));
    else if constexpr (N == 3)
        sync.registerCallback(static_cast<void (*)(const peer_ptr&, const peer_ptr&, const peer_ptr&)>(&on_peer_set));
    else
        sync.registerCallback(
                static_cast<void (*)(const peer_ptr&, const peer_ptr&, const peer_ptr&, const peer_ptr&)>(&on_peer_set));
    struct input {
        size_t stream;
        peer_ptr message;
    };
    run_batches<input>(
            state,
            [&] {
                const auto next = feed.advance();
                auto message = boost::make_shared<peer_message>();
                message->number = next.number;
                message->stamp =
                        to_ros_time(stamp_by_number ? static_cast<double>(next.number) : next.timestamp);
                return input{next.stream, std::move(message)};
            },
            [&](input& in) {
                add_message(sync, in.stream, in.message, std::make_index_sequence<N>());
                in.message.reset();
            });
    report(state, peer_sets);
}

using namespace message_filters::sync_policies;

void peer_approximate_two(benchmark::State& state) {
    frame_feed feed(depth_and_color, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_peer<ApproximateTime<peer_message, peer_message>, 2>(state, feed, false);
}

void peer_exact_trio(benchmark::State& state) {
    frame_feed feed(depth_trio, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_peer<ExactTime<peer_message, peer_message, peer_message>, 3>(state, feed, true);
}

void peer_approximate_four(benchmark::State& state) {
    frame_feed feed(depth_trio_and_color, static_cast<unsigned int>(state.range(0)), dropping_stream(state));
    run_peer<ApproximateTime<peer_message, peer_message, peer_message, peer_message>, 4>(state, feed, false);
}

BENCHMARK(peer_approximate_two)->Apply(rates_and_drops);
BENCHMARK(peer_exact_trio)->Apply(rates_and_drops);
BENCHMARK(peer_approximate_four)->Apply(rates_and_drops);

#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef OX2_HAVE_MESSAGE_FILTERS
    ros::Time::init();  // message events stamp their receipt time
#endif
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
