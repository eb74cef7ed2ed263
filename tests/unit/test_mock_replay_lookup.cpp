// How a replay finds the recorded call that answers an operation.
#include <gtest/gtest.h>

#include "exception-message.h"
#include "exceptions.h"
#include "mock-recording-script.h"

namespace lp = liborvix::platform;
using lp::call_type;
using ox2_test::message_of;

namespace {

// Notes only how many UVC devices there were before and after each change, in the order raised:
// {1, 0} means that the one camera went away.
struct event_log : lp::replayed_event_sink {
    void raise_callback(lp::backend_device_group old, lp::backend_device_group curr) override {
        events.emplace_back(old.uvc_devices.size(), curr.uvc_devices.size());
    }
    std::vector<std::pair<size_t, size_t>> events;
};

// Compares addresses, not contents, so that equal calls are told apart. This relies on look-ups
// handing out references into the store; a copy would give -1.
int index_of(const ox2_test::recording_script& s, const lp::call& c) {
    for (size_t i = 0; i < s.store->call_count(); ++i)
        if (&s.store->call_at(i) == &c) return static_cast<int>(i);
    return -1;
}

const char* missing = "The recording is missing the part you are trying to playback!";

}  // namespace

TEST(ReplayLookup, TheNextCallOfTheEntityAnswersAndTheScanWraps) {
    // The script's store already has a call at index 0, so the calls added here count from 1. Call
    // i bears the time i, which lets get_time tell which call was reached last.
    ox2_test::recording_script s;
    s.add(3, call_type::probe_and_commit);
    s.add(3, call_type::stream_on);
    s.add(3, call_type::probe_and_commit);
    auto& r = *s.store;
    // Each look-up starts behind the entity's last answer: first 1, then 3, then past the end and
    // round to 1.
    EXPECT_EQ(index_of(s, r.find_call(call_type::probe_and_commit, 3)), 1);
    EXPECT_EQ(index_of(s, r.find_call(call_type::probe_and_commit, 3)), 3);
    EXPECT_EQ(index_of(s, r.find_call(call_type::probe_and_commit, 3)), 1);
    // The only call of its kind answers every time.
    EXPECT_EQ(index_of(s, r.find_call(call_type::stream_on, 3)), 2);
    EXPECT_EQ(index_of(s, r.find_call(call_type::stream_on, 3)), 2);
    EXPECT_EQ(r.get_time(), 2.0);
    // A type not recorded for the entity, an entity not recorded at all and a store without calls
    // end in the same error, so the wrapping scan has to stop after one round.
    EXPECT_EQ(message_of([&] { r.find_call(call_type::close, 3); }), missing);
    EXPECT_EQ(message_of([&] { r.find_call(call_type::stream_on, 4); }), missing);
    EXPECT_EQ(message_of([] { lp::recording().find_call(call_type::lock, 0); }), missing);
}

TEST(ReplayLookup, EntitiesKeepCursorsOfTheirOwn) {
    ox2_test::recording_script s;
    s.add(1, call_type::lock);
    s.add(2, call_type::lock);
    s.add(1, call_type::lock);
    s.add(2, call_type::lock);
    auto& r = *s.store;
    // Entity 1 owns calls 1 and 3, entity 2 calls 2 and 4. Entity 1 has already reached 3 when
    // entity 2 first asks, yet entity 2 gets 2 and not 4, and entity 1 then wraps to 1
    // undisturbed.
    EXPECT_EQ(index_of(s, r.find_call(call_type::lock, 1)), 1);
    EXPECT_EQ(index_of(s, r.find_call(call_type::lock, 1)), 3);
    EXPECT_EQ(index_of(s, r.find_call(call_type::lock, 2)), 2);
    EXPECT_EQ(index_of(s, r.find_call(call_type::lock, 1)), 1);
}

TEST(ReplayLookup, ARefusedCallStaysNextAndTheClockShowsIt) {
    ox2_test::recording_script s;
    s.add(3, call_type::set_pu, [](lp::call& c) { c.param2 = 10; });
    s.add(3, call_type::set_pu, [](lp::call& c) { c.param2 = 20; });
    auto& r = *s.store;
    try {
        // The next set_pu carries 10, so the check for 20 fails. The look-up must not skip ahead
        // to the second one, though that would fit.
        r.find_call(call_type::set_pu, 3, [](const lp::call& c) { return c.param2 == 20; });
        ADD_FAILURE() << "accepted";
    } catch (const liborvix::liborvix_exception& e) {
        EXPECT_STREQ(e.what(), "Recording history mismatch! call type: 12 entity 3");
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_BACKEND);
    }
    // The refused call sets the time to its own 1.0 but does not use up its turn: the look-up
    // without a check gets the same call, with 10.
    EXPECT_EQ(r.get_time(), 1.0);
    EXPECT_EQ(r.find_call(call_type::set_pu, 3).param2, 10);
}

TEST(ReplayLookup, ARecordedErrorAnswersEveryTime) {
    ox2_test::recording_script s;
    s.add(1, call_type::lock);
    s.add(1, call_type::get_pu, [](lp::call& c) {
        c.had_errors = true;
        c.txt = "control failed";
    });
    auto& r = *s.store;
    r.find_call(call_type::lock, 1);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(message_of([&] { r.find_call(call_type::get_pu, 1); }), "control failed");
    // Unlike a refused call, a recorded error leaves the time alone: it still shows the lock at
    // 1.0, not the failed call at 2.0.
    EXPECT_EQ(r.get_time(), 1.0);
}

TEST(ReplayLookup, CyclingHandsOutARunAndStartsItOver) {
    ox2_test::recording_script s;
    s.add(1, call_type::start_callbacks);
    s.add(1, call_type::uvc_frame);
    s.add(2, call_type::uvc_frame);  // another entity's: passed over
    s.add(1, call_type::uvc_frame);
    s.add(1, call_type::stop_callbacks);
    s.add(1, call_type::uvc_frame);
    auto& r = *s.store;
    // Before any look-up the run after index 0 is the entity's first call: not a frame.
    EXPECT_EQ(r.cycle_calls(call_type::uvc_frame, 1), nullptr);
    r.find_call(call_type::start_callbacks, 1);
    // From the start at index 1 the run is frames 2 and 4. The stop at 5 ends it with a null,
    // after which the run begins again at 2; frame 6 lies behind the stop and is not reached.
    std::vector<int> handed;
    for (int i = 0; i < 5; ++i) {
        const lp::call* c = r.cycle_calls(call_type::uvc_frame, 1);
        // 0 stands for null here, which is unambiguous because no frame has index 0.
        handed.push_back(c ? index_of(s, *c) : 0);
    }
    EXPECT_EQ(handed, (std::vector<int>{2, 4, 0, 2, 4}));
    EXPECT_EQ(r.get_time(), 4.0);
    // Past the stop, the last frame of the recording: handed out once, then no wrap to the start.
    r.find_call(call_type::stop_callbacks, 1);
    // This run holds frame 6 alone, so the calls give 6, null at the end of the recording, and 6
    // again.
    EXPECT_EQ(index_of(s, *r.cycle_calls(call_type::uvc_frame, 1)), 6);
    EXPECT_EQ(r.cycle_calls(call_type::uvc_frame, 1), nullptr);
    EXPECT_EQ(index_of(s, *r.cycle_calls(call_type::uvc_frame, 1)), 6);
    // The peek after the last call is the first one.
    EXPECT_EQ(index_of(s, *r.pick_next_call(1)), 0);
}

TEST(ReplayLookup, DeviceChangesReplayRightAfterTheBackendCallTheyFollowed) {
    auto sink = std::make_shared<event_log>();
    ox2_test::recording_script s(sink);
    auto& r = *s.store;
    lp::uvc_device_info cam;
    cam.unique_id = "1-1";
    // Stored order: query 1, events 2 and 3, creation 4, lock 5 and event 6. Finding the query
    // raises both events behind it at once, while the creation is followed by no event.
    r.save_list(std::vector<lp::uvc_device_info>{cam}, {0, call_type::query_uvc_devices});
    r.save_device_changed_data(lp::backend_device_group({cam}, {}, {}), {}, {0, call_type::device_changed_event});
    r.save_device_changed_data({}, lp::backend_device_group({cam, cam}, {}, {}), {0, call_type::device_changed_event});
    s.add(0, call_type::create_uvc_device, [](lp::call& c) { c.param1 = 1; });
    s.add(1, call_type::lock);
    r.save_device_changed_data({}, {}, {0, call_type::device_changed_event});  // after a device's call

    r.find_call(call_type::query_uvc_devices, 0);
    EXPECT_EQ(sink->events, (std::vector<std::pair<size_t, size_t>>{{1, 0}, {0, 2}}));
    r.find_call(call_type::create_uvc_device, 0);
    r.find_call(call_type::lock, 1);
    r.find_call(call_type::query_uvc_devices, 0);  // wraps: the two events again, never the third
    // Two rounds of two events make 4. Had the lock of entity 1 raised event 6, there would be 5.
    EXPECT_EQ(sink->events.size(), 4u);

    // An event look-up does not look for further events.
    ox2_test::recording_script t(sink);
    // Both scripts share the sink, so the count must stay at 4: finding the first event must not
    // raise the second one right behind it.
    t.store->save_device_changed_data({}, {}, {0, call_type::device_changed_event});
    t.store->save_device_changed_data({}, {}, {0, call_type::device_changed_event});
    t.store->find_call(call_type::device_changed_event, 0);
    EXPECT_EQ(sink->events.size(), 4u);
}
