// Adapters from application functions and library callables to the callback interfaces.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "callback-adapters.h"
#include "unit/log-capture.h"

namespace {

// Looked for in the log as spelled here, so it must match the logged wording letter for letter.
const char* const failure_line = "Received an execption from frame callback!";

// Distinct fake handles: the adapters pass them on and must never look at them.
template <class T>
T* fake(int n) {
    // fake(3) is 0x3000: different numbers give different addresses, which lets a test notice
    // swapped arguments.
    return reinterpret_cast<T*>(static_cast<uintptr_t>(0x1000 * n));
}

struct recorded_call {
    std::vector<const void*> args;
};

// Global because the functions below are passed as plain function pointers, which carry no state,
// and their user pointer is a fake that is itself under test.
recorded_call last_call;
bool throw_next = false;

void pass_on() {
    if (throw_next) throw std::runtime_error("application failed");
}

void on_frame(ox2_frame* f, void* user) {
    // Recorded before any throw, so the arguments can be checked for a failing call too.
    last_call = {{f, user}};
    pass_on();
}
void on_notification(ox2_notification* n, void* user) {
    last_call = {{n, user}};
    pass_on();
}
void on_devices_changed(ox2_device_list* removed, ox2_device_list* added, void* user) {
    last_call = {{removed, added, user}};
    pass_on();
}
void on_process(ox2_frame* f, ox2_source* s, void* user) {
    last_call = {{f, s, user}};
    // An int slips past a catch of std::exception, so the adapter needs a catch for everything to
    // swallow it.
    if (throw_next) throw 7;  // not even a standard exception
}

// One call through each adapter kind, and what the application's function must have received.
struct adapter_case {
    const char* name;
    // Builds the adapter, delivers once and lets it go; null_function gives the adapter a null
    // function in place of the recording one.
    std::function<void(void* user, bool null_function)> call;
    std::vector<const void*> expected_args;
};

std::vector<adapter_case> adapter_cases() {
    // The expected lists hold this value, so the tests must pass the same fake<void>(9) to call.
    void* const user = fake<void>(9);
    return {
        {"frame_callback",
         [](void* u, bool null) {
             auto cb = liborvix::share_callback<ox2_frame_callback>(
                     new liborvix::frame_callback(null ? nullptr : on_frame, u));
             cb->on_frame(fake<ox2_frame>(1));
         },
         {fake<ox2_frame>(1), user}},
        {"notifications_callback",
         [](void* u, bool null) {
             auto cb = liborvix::share_callback<ox2_notifications_callback>(
                     new liborvix::notifications_callback(null ? nullptr : on_notification, u));
             cb->on_notification(fake<ox2_notification>(2));
         },
         {fake<ox2_notification>(2), user}},
        {"devices_changed_callback",
         [](void* u, bool null) {
             auto cb = liborvix::share_callback<ox2_devices_changed_callback>(
                     new liborvix::devices_changed_callback(null ? nullptr : on_devices_changed, u));
             cb->on_devices_changed(fake<ox2_device_list>(3), fake<ox2_device_list>(4));
         },
         {fake<ox2_device_list>(3), fake<ox2_device_list>(4), user}},
        {"internal_frame_processor_fptr_callback",
         [](void* u, bool null) {
             auto cb = liborvix::share_callback<ox2_frame_processor_callback>(
                     new liborvix::internal_frame_processor_fptr_callback(null ? nullptr : on_process, u));
             cb->on_frame(fake<ox2_frame>(5), fake<ox2_source>(6));
         },
         {fake<ox2_frame>(5), fake<ox2_source>(6), user}},
    };
}

}  // namespace

TEST(Callbacks, FunctionAdaptersPassArgumentsThenTheUserPointer) {
    for (const auto& c : adapter_cases()) {
        throw_next = false;
        // Emptied so that a call that delivers nothing cannot pass on the previous case's
        // arguments.
        last_call = {};
        c.call(fake<void>(9), false);
        EXPECT_EQ(last_call.args, c.expected_args) << c.name;
    }
}

TEST(Callbacks, FunctionThatThrowsIsLoggedAndSwallowed) {
    ox2_test::log_capture log;
    size_t expected_lines = 0;
    for (const auto& c : adapter_cases()) {
        throw_next = true;
        last_call = {};
        EXPECT_NO_THROW(c.call(fake<void>(9), false)) << c.name;
        EXPECT_EQ(last_call.args, c.expected_args) << c.name;
        // One log serves the whole loop, so the count is cumulative: 1 after the first case, 4
        // after the fourth. An adapter that logged twice or not at all fails here.
        EXPECT_EQ(log.count("ERROR", failure_line), ++expected_lines) << c.name;
    }
    // The flag is global and would otherwise make the delivery below throw as well.
    throw_next = false;
    // The next delivery goes through as usual.
    adapter_cases()[0].call(fake<void>(9), false);
    EXPECT_EQ(log.count("ERROR", failure_line), expected_lines);
}

TEST(Callbacks, NullFunctionDoesNothing) {
    ox2_test::log_capture log;
    for (const auto& c : adapter_cases()) {
        last_call = {};
        c.call(fake<void>(9), true);
        EXPECT_TRUE(last_call.args.empty()) << c.name;
    }
    // A null function is skipped without a log line, unlike a function that throws.
    EXPECT_TRUE(log.lines().empty());
}

namespace {

// Deletes itself in release(), so it must be created with new, and the count lives outside it to
// be readable afterwards.
class counted_callback : public ox2_frame_callback {
public:
    explicit counted_callback(int* releases) : releases_(releases) {}
    void on_frame(ox2_frame*) override {}
    void release() override {
        // Counts first, because releases_ is gone once the object is deleted.
        ++*releases_;
        delete this;
    }

private:
    int* releases_;
};

}  // namespace

TEST(Callbacks, SharedOwnerReleasesOnceWhenTheLastHolderLetsGo) {
    int releases = 0;
    auto owner = liborvix::share_callback<ox2_frame_callback>(new counted_callback(&releases));
    auto second = owner;
    owner.reset();
    EXPECT_EQ(releases, 0);
    second.reset();
    EXPECT_EQ(releases, 1);

    auto none = liborvix::share_callback<ox2_frame_callback>(nullptr);
    EXPECT_EQ(none, nullptr);
    none.reset();  // nothing to release
}

TEST(Callbacks, CallableAdaptersRunTheCallableAndDestroyItOnRelease) {
    // Each of the three callables below copies this pointer. Once the test drops its own copy,
    // watch expires only when the last callable has been destroyed.
    auto tracker = std::make_shared<int>(0);
    std::weak_ptr<int> watch = tracker;
    std::vector<const void*> seen;

    auto frames = liborvix::make_frame_callback([tracker, &seen](ox2_frame* f) { seen = {f}; });
    auto blocks = liborvix::make_frame_processor_callback(
            [tracker, &seen](ox2_frame* f, ox2_source* s) { seen = {f, s}; });
    auto devices = liborvix::make_devices_changed_callback(
            [tracker, &seen](ox2_device_list* r, ox2_device_list* a) { seen = {r, a}; });
    tracker.reset();

    frames->on_frame(fake<ox2_frame>(1));
    EXPECT_EQ(seen, (std::vector<const void*>{fake<ox2_frame>(1)}));
    blocks->on_frame(fake<ox2_frame>(2), fake<ox2_source>(3));
    EXPECT_EQ(seen, (std::vector<const void*>{fake<ox2_frame>(2), fake<ox2_source>(3)}));
    devices->on_devices_changed(fake<ox2_device_list>(4), fake<ox2_device_list>(5));
    EXPECT_EQ(seen, (std::vector<const void*>{fake<ox2_device_list>(4), fake<ox2_device_list>(5)}));

    frames.reset();
    blocks.reset();
    // devices still holds its copy, so releasing two of the three must not end the tracker.
    EXPECT_FALSE(watch.expired());
    devices.reset();
    EXPECT_TRUE(watch.expired());
}

// The function adapters swallow exceptions; this one lets them through on_frame. The callable
// ignores its frame, so a null one will do.
TEST(Callbacks, CallableAdapterLeavesFailuresToItsCaller) {
    auto failing = liborvix::make_frame_callback([](ox2_frame*) { throw std::logic_error("library bug"); });
    EXPECT_THROW(failing->on_frame(nullptr), std::logic_error);
}
