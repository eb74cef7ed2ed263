// Frame archives: the cap on frames the user holds, buffer recycling, the 128-slot pool, callback
// tracking and flush. Producer and consumer run on threads of their own where the library has
// them apart. Waits that should end promptly are written as very long ones, so a fault shows as a
// hang the test timeout catches.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "concurrency.h"
#include "exceptions.h"
#include "frame-archive.h"
#include "proc/synthetic-source.h"
#include "small-heap.h"
#include "unit/frame-fakes.h"
#include "unit/log-capture.h"

using namespace liborvix;
using ox2_test::as;

namespace {

// 640 x 480 pixels at two bytes each.
constexpr size_t vga_z16_bytes = 614400;

// A thread that runs what it is given, one task at a time, and answers when each is done.
class worker {
public:
    worker() { thread_.start(); }
    template <class F>
    auto run(F task) -> decltype(task()) {
        // The queued lambda holds only a reference to this local, so run() has to stay blocked
        // until the task has produced its result. If the task is never run, the caller hangs in
        // get().
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto done = packaged.get_future();
        thread_.invoke([&packaged](dispatcher::cancellable_timer) { packaged(); });
        // An exception thrown by the task is stored in the shared state and rethrown here, so it
        // surfaces on the test's thread and not on the worker's.
        return done.get();
    }

private:
    dispatcher thread_{10};
};

// The archive is given the address of the cap, not its value, so each test declares the cap before
// the archive and thereby destroys it after. The unchecked downcast relies on the kind requested
// being the video one.
std::shared_ptr<frame_archive<video_frame>> make_video_archive(std::atomic<uint32_t>& cap,
                                                               std::shared_ptr<platform::time_service> clock = nullptr) {
    return std::static_pointer_cast<frame_archive<video_frame>>(
            make_archive(OX2_EXTENSION_VIDEO_FRAME, &cap, std::move(clock), nullptr));
}

// Pointer formatting is left to the platform: libstdc++ already writes a leading 0x. The log
// checks that use this text put another 0x in front of it, so they look for the prefix twice
// there.
std::string address_of(const void* p) {
    std::ostringstream out;
    out << p;
    return out.str();
}

// Matches the text anywhere in a line, so whatever the logger puts around it does not matter.
bool has_line_containing(const ox2_test::log_capture& log, const std::string& text) {
    for (const auto& line : log.lines())
        if (line.find(text) != std::string::npos) return true;
    return false;
}

// Waits until a flush on another thread has begun: the pool then hands out heap frames only.
template <class Archive>
void wait_until_flush_began(Archive& archive) {
    // Nothing bounds this loop, so a flush that never begins shows as a hang. The probe is
    // dereferenced unchecked, so the caller must leave room under the cap. The cap must also be
    // above zero and the pool not full, or a heap frame would come back without any flush.
    for (;;) {
        frame_holder probe(archive.alloc_and_track(1, {}, true));
        if (!probe->is_fixed()) return;
        // Gives the slot back before yielding, so no probe is outstanding while the other thread
        // gets its turn.
        probe.reset();
        std::this_thread::yield();
    }
}

}  // namespace

// Follows the count of frames against a cap of 16: sixteen pass, the next is refused, and each
// keep or release then lets exactly one more through. Frames are made on one thread and given up
// on another.
TEST(ConcurrencyArchives, CapRefusesNewFramesUntilOneIsKeptOrReleased) {
    ox2_test::log_capture log;
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    worker producer, consumer;
    std::vector<frame_holder> held;
    auto produce = [&] { return frame_holder(archive->alloc_and_track(64, {}, true)); };

    for (int i = 0; i < 16; ++i) {
        auto f = producer.run(produce);
        ASSERT_TRUE(f);
        consumer.run([&] { held.push_back(std::move(f)); });
    }
    // The seventeenth frame, with sixteen still held. The log counts are read after this single
    // refusal, before the later ones can add to them.
    EXPECT_FALSE(producer.run(produce));
    EXPECT_EQ(log.count("DEBUG", "User didn't release frame resource."), 1u);
    EXPECT_EQ(log.count("DEBUG", "publish(...) failed"), 1u);

    // Keeping a frame takes it off the count, which falls from 16 to 15. If the second keep()
    // counted too, it would fall to 14 and the second request below would pass as well.
    consumer.run([&] {
        held[0]->keep();
        held[0]->keep();  // once per publication
    });
    // Held in a named variable on purpose: it brings the count back to 16, so the next request has
    // to fail.
    auto let_through = producer.run(produce);
    EXPECT_TRUE(let_through);
    EXPECT_FALSE(producer.run(produce));

    // A plain release makes room as keep() does. The frame then produced lives in a temporary
    // holder and is gone by the end of its statement.
    consumer.run([&] { held[1].reset(); });
    EXPECT_TRUE(producer.run(produce));
    consumer.run([&] { held.clear(); });
}

// Producers on several threads, each taking frames and holding them all, together get exactly
// as many as the cap, with and without bytes of their own.
TEST(ConcurrencyArchives, TheCapHoldsForProducersOnManyThreads) {
    for (const bool requires_memory : {false, true}) {
        // Eight threads make 50 attempts each, so 400 requests compete for 4 places.
        constexpr uint32_t limit = 4;
        std::atomic<uint32_t> cap{limit};
        auto archive = make_video_archive(cap);
        // Start gate: the producers spin until it opens, so that they contend with each other and
        // do not run one after the other.
        std::atomic<bool> go{false};
        // Each thread appends only to its own vector, and the outer vector is not resized while
        // they run, so no lock is needed. The contents are read only after the joins.
        std::vector<std::vector<frame_holder>> held(8);
        std::vector<std::thread> producers;
        for (auto& mine : held)
            producers.emplace_back([&, requires_memory] {
                while (!go) std::this_thread::yield();
                for (int i = 0; i < 50; ++i)
                    if (frame_holder f{archive->alloc_and_track(16, {}, requires_memory)}) mine.push_back(std::move(f));
            });
        go = true;
        for (auto& producer : producers) producer.join();
        size_t total = 0;
        for (const auto& mine : held) total += mine.size();
        // No frame is given back during the race, so a total above 4 means the cap was overrun,
        // and one below 4 means a request was refused while a place was still free.
        EXPECT_EQ(total, limit) << (requires_memory ? "with bytes" : "without bytes");
        EXPECT_EQ(archive->published_count(), limit);
    }
}

// A released buffer goes to the next frame of exactly the same size, at the same address and with
// its old bytes. A frame of another size gets a buffer of its own, filled with zeros.
TEST(ConcurrencyArchives, ReleasedBufferIsReusedBySameSizeOnly) {
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    worker producer, consumer;

    frame_holder first = producer.run([&] {
        frame_holder f(archive->alloc_and_track(vga_z16_bytes, {}, true));
        std::memset(as(f.frame)->data.data(), 0xab, vga_z16_bytes);
        return f;
    });
    // The address is noted while the frame is still held. It later serves only for comparison.
    const uint8_t* bytes = first->get_frame_data();
    // Released on the consumer's thread, while the buffer is taken up again on the producer's, so
    // the recycling list is used from both.
    consumer.run([&] { first.reset(); });

    producer.run([&] {
        frame_holder same(archive->alloc_and_track(vga_z16_bytes, {}, true));
        EXPECT_EQ(same->get_frame_data(), bytes);
        EXPECT_EQ(same->get_frame_data()[vga_z16_bytes - 1], 0xab);  // old content until written

        frame_holder other(archive->alloc_and_track(vga_z16_bytes / 2, {}, true));
        const auto& data = as(other.frame)->data;
        EXPECT_NE(other->get_frame_data(), bytes);
        EXPECT_EQ(data.size(), vga_z16_bytes / 2);
        EXPECT_TRUE(std::all_of(data.begin(), data.end(), [](uint8_t b) { return b == 0; }));
        return 0;
    });
}

// One buffer stamped 1000 waits in the recycling list when a newer frame arrives. At 2000 its age
// is exactly 1000 ms and it stays; at 2000.5 it is past the limit and goes; at 500 the new frame
// is the earlier one and nothing is dropped.
TEST(Archives, FreeFramesOlderThanASecondOfFrameTimeAreDropped) {
    struct row {
        double new_timestamp;
        size_t kept;
    } rows[] = {{2000, 1}, {2000.5, 0}, {500, 1}};
    for (const auto& r : rows) {
        std::atomic<uint32_t> cap{16};
        auto archive = make_video_archive(cap);
        archive->alloc_and_track(8, ox2_test::stamped(1000), true)->release();
        ASSERT_EQ(archive->recycled_frames_count(), 1u);
        // Four bytes, not eight: a frame of the same size would take the waiting buffer out of the
        // list, and the count would drop for a reason other than age.
        frame_holder newer(archive->alloc_and_track(4, ox2_test::stamped(r.new_timestamp), true));
        EXPECT_EQ(archive->recycled_frames_count(), r.kept) << r.new_timestamp;
    }
}

TEST(Archives, FramesWithoutBytesOfTheirOwnAreNotRecycled) {
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    archive->alloc_and_track(0, ox2_test::stamped(1000), false)->release();
    EXPECT_EQ(archive->recycled_frames_count(), 0u);
    // The counterpart in the same archive: a frame with its own bytes does reach the list, so the
    // zero above is not just an archive that never recycles.
    archive->alloc_and_track(8, ox2_test::stamped(1000), true)->release();
    EXPECT_EQ(archive->recycled_frames_count(), 1u);
}

TEST(Archives, PoolSlotsGoLowestFirstAndThe129thFrameIsOnTheHeap) {
    // The cap is far below the 128 frames held here. That works only because each frame is kept
    // before the next is requested; otherwise the seventeenth would be refused.
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    std::vector<frame_holder> held;
    for (int i = 0; i < 128; ++i) {
        held.emplace_back(archive->alloc_and_track(8, {}, true));
        ASSERT_TRUE(held.back()->is_fixed()) << i;
        held.back()->keep();  // kept frames still occupy their slot
    }
    // A full pool does not mean a refusal: the frame is still made, only outside the pool.
    frame_holder heap(archive->alloc_and_track(8, {}, true));
    ASSERT_TRUE(heap);
    EXPECT_FALSE(heap->is_fixed());

    frame_interface* fifth = held[5].frame;
    // This leaves one free slot among 128, so the next frame must land at the same address.
    held[5].reset();
    frame_holder reused(archive->alloc_and_track(8, {}, true));
    EXPECT_EQ(reused.frame, fifth);
    EXPECT_TRUE(reused->is_fixed());
}

// Forty frames are held and none is kept, so any nonzero cap below 40 would have refused some of
// them.
TEST(Archives, CapZeroMeansNoLimitAndNoPool) {
    std::atomic<uint32_t> cap{0};
    auto archive = make_video_archive(cap);
    std::vector<frame_holder> held;
    for (int i = 0; i < 40; ++i) {
        held.emplace_back(archive->alloc_and_track(8, {}, true));
        ASSERT_TRUE(held.back());
        EXPECT_FALSE(held.back()->is_fixed());
    }
}

// One thread sits inside a callback while another flushes. The flush must stay blocked until the
// callback returns, and must report the two frames the test still holds.
TEST(ConcurrencyArchives, FlushWaitsForTheCallbackInFlightAndReportsHeldFrames) {
    ox2_test::log_capture log;
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    // Taken now because the last log check comes after the archive pointer has been reset.
    const std::string address = address_of(archive.get());
    std::vector<frame_holder> held;
    held.emplace_back(archive->alloc_and_track(8, {}, true));
    held.emplace_back(archive->alloc_and_track(8, {}, true));

    std::promise<void> entered, leave;
    std::thread delivery([&] {
        // The mark lasts as long as this object, that is, until the lambda ends after the leave
        // signal.
        auto in_flight = archive->begin_callback();
        entered.set_value();
        leave.get_future().wait();
    });
    // The callback must be marked before the flush starts, or the flush would find nothing to wait
    // for.
    entered.get_future().wait();

    std::atomic<bool> flushed{false};
    std::thread stopping([&] {
        archive->flush();
        flushed = true;
    });
    // Without this wait the check below could pass merely because the stopping thread had not yet
    // reached flush().
    wait_until_flush_began(*archive);
    EXPECT_FALSE(flushed.load());  // it cannot end while the callback runs
    leave.set_value();
    stopping.join();
    delivery.join();
    EXPECT_TRUE(flushed.load());
    EXPECT_EQ(log.count("WARNING",
                        "1 callbacks are still running on some other threads. Waiting until all callbacks return..."),
              1u);
    EXPECT_TRUE(has_line_containing(log, "The user was holding on to 2 frames after stream 0x" + address + " stopped"));

    // After the flush: no callback marks, no recycling, new frames on the heap only.
    EXPECT_FALSE(archive->begin_callback().is_marking());
    // Released after the flush, so its buffer is not put aside for reuse although it has bytes of
    // its own.
    held[0].reset();
    EXPECT_EQ(archive->recycled_frames_count(), 0u);
    frame_holder late(archive->alloc_and_track(8, {}, true));
    EXPECT_FALSE(late->is_fixed());

    // The closing message is looked for only once the test holds neither a frame nor the archive.
    late.reset();
    held.clear();
    archive.reset();
    EXPECT_TRUE(has_line_containing(log, "All frames from stream 0x" + address + " are now released by the user"));
}

TEST(ConcurrencyArchives, FlushWaitsForEveryCallbackInFlight) {
    ox2_test::log_capture log;
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    std::promise<void> leave;
    // Shared, so that a single set_value() lets both deliveries go.
    std::shared_future<void> leaving = leave.get_future().share();
    std::atomic<int> entered{0};
    std::vector<std::thread> deliveries;
    for (int i = 0; i < 2; ++i)
        deliveries.emplace_back([&] {
            auto in_flight = archive->begin_callback();
            // Counted only after the mark is taken: once the counter reads 2, the flush is sure to
            // meet two callbacks.
            ++entered;
            leaving.wait();
        });
    while (entered.load() < 2) std::this_thread::yield();

    std::atomic<bool> flushed{false};
    std::thread stopping([&] {
        archive->flush();
        flushed = true;
    });
    wait_until_flush_began(*archive);
    EXPECT_FALSE(flushed.load());
    leave.set_value();
    stopping.join();
    for (auto& d : deliveries) d.join();
    EXPECT_TRUE(flushed.load());
    // One warning covers both callbacks and carries their number.
    EXPECT_EQ(log.count("WARNING",
                        "2 callbacks are still running on some other threads. Waiting until all callbacks return..."),
              1u);
}

TEST(Archives, FlushFromInsideItsOwnCallbackDoesNotWaitForItself) {
    ox2_test::log_capture log;
    std::atomic<uint32_t> cap{16};
    auto archive = make_video_archive(cap);
    {
        // Both marks belong to the thread that flushes and end only after flush() returns. If
        // flush() waited for them, it would wait forever.
        auto in_flight = archive->begin_callback();
        auto nested = archive->begin_callback();
        archive->flush();
    }
    EXPECT_EQ(log.count("WARNING",
                        "Flushing frames from inside 2 of their own callbacks: not waiting for the callbacks of this thread"),
              1u);
}

TEST(Archives, UnsupportedKindAndForeignPoolItems) {
    std::atomic<uint32_t> cap{16};
    try {
        make_archive(OX2_EXTENSION_ADVANCED_MODE, &cap, nullptr, nullptr);
        // FAIL() returns from the test and does not throw, so the handler below sees only what
        // make_archive threw.
        FAIL() << "kind 13 expected to be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Requested frame type is not supported!");
    }

    small_heap<int, 2> pool;
    int foreign = 0;
    // One real item is out while the foreign one is returned, so the size of 1 afterwards shows
    // that the refusal left the bookkeeping alone.
    int* mine = pool.allocate();
    try {
        pool.deallocate(&foreign);
        FAIL() << "foreign item expected to be refused";
    } catch (const invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "Trying to return item to a heap that didn't allocate it!");
    }
    EXPECT_EQ(pool.get_size(), 1);
    pool.deallocate(mine);
    EXPECT_EQ(pool.get_size(), 0);
}

// Runs 5000 requests against a cap of 4 while a consumer keeps or releases what arrives, then
// checks that each request was either delivered or refused and that the count of published frames
// returns to zero.
TEST(ConcurrencyArchives, ProducerAndConsumerAtFullSpeed) {
    std::atomic<uint32_t> cap{4};
    auto archive = make_video_archive(cap);
    // Queued frames still count against the cap, so at most 4 can wait here and the queue of 64
    // does not fill up.
    single_consumer_queue<frame_holder> queue(64);
    constexpr int frames = 5000;
    std::atomic<bool> done{false};
    std::atomic<int> delivered{0}, refused{0}, received{0};
    std::thread consumer([&] {
        frame_holder f;
        // done is set only after the last increment of delivered, so once it reads true the
        // comparison is against the final number and frames still queued are drained. A frame lost
        // in the queue would keep this loop running.
        while (!done || received < delivered) {
            if (queue.dequeue(&f, 1)) {
                ++received;
                // A third of the frames leave the count through keep() and the others through
                // release. A kept frame is released too, and taking it off twice would upset the
                // final zero.
                if (received % 3 == 0) f->keep();
                f.reset();
            }
        }
    });
    for (int i = 0; i < frames; ++i) {
        frame_holder f(archive->alloc_and_track(256, ox2_test::stamped(i), true));
        if (!f) {
            ++refused;
            continue;
        }
        ++delivered;
        queue.enqueue(std::move(f));
    }
    done = true;
    consumer.join();
    EXPECT_EQ(delivered + refused, frames);
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(archive->published_count(), 0u);
}

// Whatever a frame left in its pool slot, the slot's next frame starts as a new one: for frames
// published where they lie (lent bytes) and for frames moved in from a back buffer (own bytes).
TEST(Archives, AReusedPoolSlotCarriesNothingOfItsPreviousFrame) {
    for (bool own_bytes : {false, true}) {
        SCOPED_TRACE(own_bytes ? "own bytes" : "lent bytes");
        std::atomic<uint32_t> cap{16};
        auto archive = make_video_archive(cap);
        auto sensor = std::make_shared<ox2_test::fake_sensor>();
        int runs = 0;
        // A raw pointer, released by hand below, and used afterwards to look at whatever frame
        // occupies the slot next.
        auto first = as<video_frame>(archive->alloc_and_track(8, ox2_test::stamped(10, 1), own_bytes));
        first->assign(4, 2, 4, 8);
        first->set_stream(ox2_test::make_video_profile(OX2_STREAM_DEPTH, OX2_FORMAT_Z16, 4, 2));
        first->set_sensor(sensor);
        first->attach_continuation(frame_continuation([&runs] { ++runs; }, nullptr));
        first->keep();
        first->release();
        EXPECT_EQ(runs, 1);

        frame_holder next(archive->alloc_and_track(8, ox2_test::stamped(20, 2), own_bytes));
        // The checks below read the new frame through the old pointer, which makes sense only if
        // both share the slot, so a mismatch ends the test here.
        ASSERT_EQ(next.frame, first);
        EXPECT_EQ(first->get_width(), 0);
        EXPECT_EQ(first->get_height(), 0);
        EXPECT_EQ(first->get_stride(), 0);
        EXPECT_EQ(first->get_bpp(), 0);
        EXPECT_EQ(first->get_stream(), nullptr);
        EXPECT_EQ(first->get_sensor(), nullptr);
        EXPECT_EQ(first->get_frame_number(), 2u);
        EXPECT_EQ(first->get_frame_timestamp(), 20);
        EXPECT_EQ(first->data.size(), own_bytes ? 8u : 0u);
        EXPECT_EQ(archive->published_count(), 1u);  // not kept any more: it counts again
        // Goes from 1 to 2 and back to 1, so the frame stays published. Had the slot started with
        // a lower count, this release would already have given the frame back.
        next->acquire();
        next->release();  // a count that starts at one
        EXPECT_EQ(archive->published_count(), 1u);
        next.reset();
        EXPECT_EQ(runs, 1);  // the previous frame's action does not come back
        EXPECT_EQ(archive->published_count(), 0u);
    }
}

// A depth frame can own an original and a set owns its parts. Each is released, its slot is taken
// again, and the new occupant must not refer to the earlier frames.
TEST(Archives, AReusedDepthOrSetSlotHoldsNoFrameOfItsPreviousOne) {
    auto source = ox2_test::make_source();
    int original_releases = 0;
    auto depth = as<depth_frame>(source->alloc_frame(OX2_EXTENSION_DEPTH_FRAME, 8, {}, true));
    frame_holder original(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 8, {}, true));
    original->attach_continuation(frame_continuation([&] { ++original_releases; }, nullptr));
    // The depth frame now holds the only reference, so releasing it releases the original, whose
    // continuation counts that.
    depth->set_original(std::move(original));
    depth->release();
    EXPECT_EQ(original_releases, 1);
    frame_holder next_depth(source->alloc_frame(OX2_EXTENSION_DEPTH_FRAME, 8, {}, true));
    ASSERT_EQ(next_depth.frame, depth);
    EXPECT_FALSE(depth->get_original());

    synthetic_source sets(*source);
    std::vector<frame_holder> parts;
    parts.emplace_back(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 8, {}, true));
    parts.emplace_back(source->alloc_frame(OX2_EXTENSION_VIDEO_FRAME, 8, {}, true));
    auto set = sets.allocate_composite_frame(parts.data(), parts.size());
    ASSERT_EQ(as<composite_frame>(set)->get_embedded_frames_count(), 2u);
    set->release();
    frame_holder empty_set(source->alloc_frame(OX2_EXTENSION_COMPOSITE_FRAME, 0, {}, false));
    ASSERT_EQ(empty_set.frame, set);
    EXPECT_EQ(as<composite_frame>(set)->get_embedded_frames_count(), 0u);
    // Index 0 is already out of range in an empty set, and the answer is a null pointer.
    EXPECT_EQ(as<composite_frame>(set)->get_frame(0), nullptr);
}
