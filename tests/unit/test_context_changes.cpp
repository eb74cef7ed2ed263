// Changes on the bus reported by the device watcher, as the context turns them into
// devices-changed calls.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "context-test-support.h"
#include "devices-changed-callback.h"
#include "log-capture.h"
#include "playback-device-info.h"

using namespace ox2_test;

namespace {

// The two records differ in their first and third arguments, so taking one off the bus cannot be
// mistaken for losing the other.
const auto camera_a = uvc_record("1-4", 0x1234, 0x5678, 0);
const auto camera_b = uvc_record("1-5", 0x1234, 0x5679, 0);

// Joins the captured lines, ending each with a newline, so a search can match text that spans
// several of them.
std::string whole_log(const log_capture& log) {
    std::string text;
    for (const auto& line : log.lines()) text += line + "\n";
    return text;
}

// An internal callback that writes its name into a shared journal, then runs `then`.
std::shared_ptr<ox2_devices_changed_callback> journaling(std::vector<std::string>& journal, std::string name,
                                                         std::function<void(ox2_device_list*)> then = nullptr) {
    // The journal is captured by reference and must exist while the callback can fire; name and
    // then are copied. The number is the size of the removed list, so "first:1" means one device
    // went away.
    return liborvix::devices_changed_callback_internal::make(
            [&journal, name, then](ox2_device_list* removed, ox2_device_list*) {
                // Written before then runs, so a callback that throws still leaves its entry.
                journal.push_back(name + ":" + std::to_string(removed->list.size()));
                if (then) then(removed);
            });
}

}  // namespace

TEST(ContextChanges, UnplugLogsTheGroupAndCallsInternalCallbacksThenTheUserCallback) {
    context_rig rig;
    // Sets the starting state: both cameras are present, so the later change to camera_a alone is
    // the loss of camera_b.
    rig.backend->set_uvc_devices({camera_a, camera_b});
    std::vector<std::string> journal;
    rig.ctx->register_internal_device_callback(journaling(journal, "first"));
    rig.ctx->register_internal_device_callback(journaling(journal, "second"));
    auto user = recording_callback::make([&journal] { journal.push_back("user"); });
    rig.ctx->set_devices_changed_callback(user);
    // Capturing starts after the setup, so the log holds what the bus change causes.
    log_capture log;

    rig.change_bus({camera_a});

    // The order is part of the contract: internal callbacks in the order they were registered,
    // then the user callback.
    EXPECT_EQ(journal, (std::vector<std::string>{"first:1", "second:1", "user"}));
    const auto calls = user->calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].removed.size(), 1u);
    EXPECT_EQ(calls[0].removed[0].uvc_devices, std::vector<lp::uvc_device_info>{camera_b});
    EXPECT_TRUE(calls[0].added.empty());
    // The expected text comes from the group's own string conversion, so the test does not repeat
    // its format.
    const std::string group_text = lp::backend_device_group({camera_b}, {}, {});
    EXPECT_NE(whole_log(log).find("\nDevice disconnected:\n\n" + group_text), std::string::npos) << whole_log(log);
}

TEST(ContextChanges, PlugIsReportedAsAdded) {
    context_rig rig;
    auto user = recording_callback::make();
    rig.ctx->set_devices_changed_callback(user);
    log_capture log;
    // No cameras were set beforehand, so camera_a is new and the removed list stays empty.
    rig.change_bus({camera_a});
    const auto calls = user->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].removed.empty());
    ASSERT_EQ(calls[0].added.size(), 1u);
    EXPECT_NE(whole_log(log).find("\nDevice connected:\n\n"), std::string::npos);
}

TEST(ContextChanges, AThrowingCallbackIsLoggedAndTheOthersStillRun) {
    context_rig rig;
    rig.backend->set_uvc_devices({camera_a});
    std::vector<std::string> journal;
    // The throwing callback is registered first, so the other internal callback and the user
    // callback both have to run after the failure.
    rig.ctx->register_internal_device_callback(
            journaling(journal, "throws", [](ox2_device_list*) { throw std::runtime_error("listener broke"); }));
    rig.ctx->register_internal_device_callback(journaling(journal, "after"));
    auto user = recording_callback::make([&journal] { journal.push_back("user"); });
    rig.ctx->set_devices_changed_callback(user);
    log_capture log;

    rig.change_bus({});

    EXPECT_EQ(journal, (std::vector<std::string>{"throws:1", "after:1", "user"}));
    // One throwing callback must give exactly one error line.
    EXPECT_EQ(log.count("ERROR", "Exception thrown from user callback handler"), 1u);
}

TEST(ContextChanges, EqualEnumerationsCallNothingAndLogNothing) {
    context_rig rig;
    rig.backend->set_uvc_devices({camera_a});
    std::vector<std::string> journal;
    rig.ctx->register_internal_device_callback(journaling(journal, "internal"));
    auto user = recording_callback::make();
    rig.ctx->set_devices_changed_callback(user);
    log_capture log;

    // A USB record that no one claims changes the bus but no description.
    rig.change_bus({camera_a}, {usb_record("1-9", 0x1234, 0x0001)});

    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(user->calls().empty());
    // Both the connected and the disconnected heading start with "Device ", so this one search
    // rules out either.
    EXPECT_EQ(whole_log(log).find("Device "), std::string::npos);
}

TEST(ContextChanges, ANewUserCallbackReplacesAndReleasesThePreviousOne) {
    context_rig rig;
    int first_releases = 0, second_releases = 0;
    rig.ctx->set_devices_changed_callback(counted_callback::make(first_releases));
    EXPECT_TRUE(rig.backend->watcher()->started());
    rig.ctx->set_devices_changed_callback(counted_callback::make(second_releases));
    // The replaced callback is released during the second call, while the new one is still held
    // and has no release yet.
    EXPECT_EQ(first_releases, 1);
    EXPECT_EQ(second_releases, 0);
    // Replacing the callback must leave the watcher running.
    EXPECT_TRUE(rig.backend->watcher()->started());
}

TEST(ContextChanges, DestroyingTheContextStopsItsWatcher) {
    auto rig = std::make_unique<context_rig>();
    rig->ctx->set_devices_changed_callback(recording_callback::make());
    // Holds its own reference, so the watcher can still be asked after the context is gone.
    auto watcher = rig->backend->watcher();
    // Destroys only the context; the rig and its backend stay alive.
    rig->ctx.reset();
    EXPECT_FALSE(watcher->started());
}

// The watcher thread processes changes while the application replaces the user callback and
// registers and unregisters internal callbacks.
TEST(ContextChangesConcurrency, CallbacksAndRecordedFilesChangeWhileTheWatcherReports) {
    // The second argument makes the device info for a recorded file from its name alone and
    // ignores the context passed to it.
    context_rig rig({}, [](const std::string& file, std::shared_ptr<liborvix::context>) {
        return std::make_shared<liborvix::playback_device_info>(nullptr, file);
    });
    // Set before the reports begin, because setting a callback is what starts the watcher.
    rig.ctx->set_devices_changed_callback(recording_callback::make());
    auto watcher = rig.backend->watcher();
    std::atomic<bool> done{false};
    std::atomic<bool> changing{false};
    std::thread bus([&] {
        const lp::backend_device_group empty, one({camera_a}, {}, {});
        while (!changing) std::this_thread::yield();  // overlap the reports with the changes
        for (int i = 0; i < 200; ++i) {
            // Even rounds plug camera_a in and odd rounds take it out. The backend is updated
            // before the report, so both agree, and each report starts from the state in which the
            // last one ended.
            rig.backend->set_uvc_devices(i % 2 ? std::vector<lp::uvc_device_info>{} : std::vector<lp::uvc_device_info>{camera_a});
            watcher->fire(i % 2 ? one : empty, i % 2 ? empty : one);
        }
        done = true;
    });
    int rounds = 0;
    // Keeps changing callbacks and files until all 200 reports are out. The first round must
    // finish for the reports to begin, since it sets the flag the bus thread spins on.
    while (!done || rounds == 0) {
        const auto id = rig.ctx->register_internal_device_callback(recording_callback::make());
        rig.ctx->set_devices_changed_callback(recording_callback::make());
        // The id belongs to the internal callback registered in this round, so internal callbacks
        // do not pile up.
        rig.ctx->unregister_internal_device_callback(id);
        rig.ctx->add_device("walk.bag");  // expires at once: only the listener's list held it
        rig.ctx->remove_device("walk.bag");
        ++rounds;
        changing = true;
    }
    // The bus thread uses the rig by reference, so it has to end before the rig is destroyed.
    bus.join();
    EXPECT_GT(rounds, 0);
}
