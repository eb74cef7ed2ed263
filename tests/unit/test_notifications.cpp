// Notification delivery on the processor's own thread, and device error polling. Waits that should
// end promptly are written as very long ones, so a fault shows as a hang the test timeout catches.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "callback-adapters.h"
#include "error-handling.h"
#include "handles.h"
#include "notification.h"
#include "unit/log-capture.h"

using namespace liborvix;

namespace {

constexpr auto long_wait = std::chrono::hours(1);

// Records the notifications it receives; can hold the first delivery until released.
class recorder {
public:
    struct seen {
        ox2_notification_category category;
        int type;
        ox2_log_severity severity;
        std::string description;
    };

    std::shared_ptr<ox2_notifications_callback> callback() {
        struct adapter : ox2_notifications_callback {
            explicit adapter(recorder* r) : owner(r) {}
            void on_notification(ox2_notification* n) override { owner->receive(*n->notification); }
            void release() override { delete this; }
            recorder* owner;
        };
        return share_callback<ox2_notifications_callback>(new adapter(this));
    }

    void hold_first() { holding_ = true; }
    void wait_until_first_arrived() { first_arrived_.get_future().wait(); }
    void release_first() { release_.set_value(); }

    // Waits until `n` notifications arrived, then returns them.
    std::vector<seen> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(arrived_.wait_for(lock, long_wait, [&] { return received_.size() >= n; }));
        return received_;
    }

private:
    void receive(const notification& n) {
        bool hold;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            received_.push_back({n.category, n.type, n.severity, n.description});
            hold = holding_ && !first_done_;
            first_done_ = true;
            arrived_.notify_all();
        }
        if (hold) {
            first_arrived_.set_value();
            release_.get_future().wait();
        }
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<seen> received_;
    bool holding_ = false;
    bool first_done_ = false;
    std::promise<void> first_arrived_;
    std::promise<void> release_;
};

notification numbered(int n) {
    return notification(OX2_NOTIFICATION_CATEGORY_HARDWARE_EVENT, n, OX2_LOG_SEVERITY_INFO, "#" + std::to_string(n));
}

std::vector<std::string> descriptions(const std::vector<recorder::seen>& seen) {
    std::vector<std::string> texts;
    for (const auto& s : seen) texts.push_back(s.description);
    return texts;
}

// An error register that reads the scripted values, then 0 (or `rest`) for ever.
class scripted_register : public option {
public:
    scripted_register(std::deque<float> script, float rest) : script_(std::move(script)), rest_(rest) {}

    float query() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads_;
        reads_changed_.notify_all();
        if (script_.empty()) return rest_;
        const float value = script_.front();
        script_.pop_front();
        return value;
    }
    void wait_for_reads(int n) const {
        std::unique_lock<std::mutex> lock(mutex_);
        EXPECT_TRUE(reads_changed_.wait_for(lock, long_wait, [&] { return reads_ >= n; }));
    }

    void set(float) override {}
    option_range get_range() const override { return {0, 255, 1, 0}; }
    bool is_enabled() const override { return true; }
    const char* get_description() const override { return "error register"; }
    void enable_recording(std::function<void(const option&)>) override {}

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable reads_changed_;
    mutable std::deque<float> script_;
    float rest_;
    mutable int reads_ = 0;
};

class code_decoder : public notification_decoder {
public:
    notification decode(int value) override {
        return notification(OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR, value, OX2_LOG_SEVERITY_ERROR,
                            "error " + std::to_string(value));
    }
};

const char* const misbehaving_text =
        "Error polling loop is not behaving as expected!\nThis can indicate an issue with camera firmware or the "
        "underlying OS...";

// Polls a scripted register until it has been read `reads` times, then stops and returns what was
// delivered (a final marker notification proves every earlier one has arrived).
std::vector<recorder::seen> poll(std::deque<float> script, float rest, int reads) {
    recorder seen;  // outlives the processor's thread
    auto processor = std::make_shared<notifications_processor>();
    processor->set_callback(seen.callback());
    auto error_register = new scripted_register(std::move(script), rest);
    polling_error_handler handler(0, std::unique_ptr<option>(error_register), processor,
                                  std::make_unique<code_decoder>());
    handler.start();
    error_register->wait_for_reads(reads);
    handler.stop();
    processor->raise_notification(notification(OX2_NOTIFICATION_CATEGORY_UNKNOWN_ERROR, -1,
                                               OX2_LOG_SEVERITY_INFO, "end"));
    auto all = seen.wait_for(1);
    while (all.empty() || all.back().description != "end") all = seen.wait_for(all.size() + 1);
    all.pop_back();
    return all;
}

}  // namespace

TEST(Notifications, ConstructionStampsTheWallClockAndLogs) {
    ox2_test::log_capture log;
    const auto before = std::chrono::duration<double, std::milli>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    notification n(OX2_NOTIFICATION_CATEGORY_FRAME_CORRUPTED, 3, OX2_LOG_SEVERITY_WARN, "Frame corrupted");
    EXPECT_GE(n.timestamp, before);
    EXPECT_TRUE(n.serialized_data.empty());
    EXPECT_EQ(log.count("INFO", "Frame corrupted"), 1u);
}

TEST(ConcurrencyNotifications, NothingIsQueuedBeforeACallbackIsSet) {
    recorder seen;  // outlives the processor's thread
    notifications_processor processor;
    processor.raise_notification(numbered(1));
    processor.set_callback(seen.callback());
    processor.raise_notification(numbered(2));
    EXPECT_EQ(descriptions(seen.wait_for(1)), std::vector<std::string>{"#2"});
    processor.raise_notification(numbered(3));
    EXPECT_EQ(descriptions(seen.wait_for(2)), (std::vector<std::string>{"#2", "#3"}));
}

TEST(ConcurrencyNotifications, BusyCallbackLosesTheOldestPendingNotification) {
    recorder seen;  // outlives the processor's thread
    notifications_processor processor;
    seen.hold_first();
    processor.set_callback(seen.callback());
    processor.raise_notification(numbered(1));
    seen.wait_until_first_arrived();
    for (int n = 2; n <= 12; ++n) processor.raise_notification(numbered(n));
    seen.release_first();

    std::vector<std::string> expected{"#1"};
    for (int n = 3; n <= 12; ++n) expected.push_back("#" + std::to_string(n));
    EXPECT_EQ(descriptions(seen.wait_for(11)), expected);
}

TEST(ConcurrencyErrorPolling, ClearRegisterGivesNothing) { EXPECT_TRUE(poll({}, 0, 5).empty()); }

TEST(ConcurrencyErrorPolling, ErrorThatClearsGivesOneDecodedNotification) {
    auto seen = poll({5, 0}, 0, 6);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 5);
    EXPECT_EQ(seen[0].description, "error 5");
}

TEST(ConcurrencyErrorPolling, ErrorThatDoesNotClearWarnsOnceThenSilence) {
    auto seen = poll({}, 5, 12);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].description, "error 5");
    EXPECT_EQ(seen[1].category, OX2_NOTIFICATION_CATEGORY_HARDWARE_ERROR);
    EXPECT_EQ(seen[1].type, 0);
    EXPECT_EQ(seen[1].severity, OX2_LOG_SEVERITY_WARN);
    EXPECT_EQ(seen[1].description, misbehaving_text);
}

TEST(ConcurrencyErrorPolling, CodeIsTheLowByteAndUnrepresentableValuesReadAsClear) {
    auto seen = poll({0x105, 0, 1e20f, std::numeric_limits<float>::quiet_NaN()}, 0, 8);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 5);
}

TEST(ConcurrencyErrorPolling, FailingRegisterIsLoggedAndPollingGoesOn) {
    class failing_register : public scripted_register {
    public:
        failing_register() : scripted_register({}, 0) {}
        float query() const override {
            scripted_register::query();
            throw std::runtime_error("register unreadable");
        }
    };
    ox2_test::log_capture log;
    auto processor = std::make_shared<notifications_processor>();
    auto error_register = new failing_register();
    polling_error_handler handler(0, std::unique_ptr<option>(error_register), processor,
                                  std::make_unique<code_decoder>());
    handler.start();
    error_register->wait_for_reads(3);
    handler.stop();
    EXPECT_GE(log.count("ERROR", "Error during polling error handler: register unreadable"), 2u);
}
