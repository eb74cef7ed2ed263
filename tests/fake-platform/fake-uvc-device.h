// A scripted UVC video function. Every state call is written to a journal the test reads back;
// frames come either synchronously from `emit` on the test thread or, in threaded mode, from one
// delivery thread per committed mode, paced at the mode's frame rate, out of a small pool of
// recycled buffers: a buffer is reused only after its continuation ran, as on a live backend.
#pragma once
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend.h"
#include "failure-plan.h"

namespace ox2_test {

namespace lp = liborvix::platform;

class fake_uvc_device : public lp::uvc_device {
public:
    explicit fake_uvc_device(std::vector<lp::stream_profile> modes = {});
    ~fake_uvc_device() override;

    // --- scripting -------------------------------------------------------------------------
    void set_modes(std::vector<lp::stream_profile> modes);
    // Operations that can be made to fail: probe_and_commit, stream_on, start_callbacks,
    // stop_callbacks, close, set_power_state, init_xu, get_profiles (these throw a backend error)
    // and set_pu, get_pu, set_xu, get_xu (these return false).
    failure_plan& failures() { return failures_; }
    void set_pu_control(ox2_option option, int32_t value, lp::control_range range);
    int32_t pu_value(ox2_option option) const;
    // Extension-unit controls are stored by unit and selector. The forms without a unit address
    // unit `any_unit`, which answers for a selector of every unit that has no bytes of its own;
    // setting bytes there replaces that selector's bytes on every unit.
    static constexpr uint8_t any_unit = 0;
    void set_xu_range(uint8_t control, lp::control_range range) { set_xu_range(any_unit, control, std::move(range)); }
    void set_xu_range(uint8_t unit, uint8_t control, lp::control_range range);
    // The control's stored bytes, as the last set_xu left them; get_xu reads them back. Without a
    // unit: the bytes of that selector on whichever unit was written.
    std::vector<uint8_t> xu_value(uint8_t control) const;
    std::vector<uint8_t> xu_value(uint8_t unit, uint8_t control) const;
    void set_xu_value(uint8_t control, std::vector<uint8_t> bytes) { set_xu_value(any_unit, control, std::move(bytes)); }
    void set_xu_value(uint8_t unit, uint8_t control, std::vector<uint8_t> bytes);
    // The next get_xu of `control` answers `reply` (queued replies are used in order).
    void queue_xu_reply(uint8_t control, std::vector<uint8_t> reply) { queue_xu_reply(any_unit, control, std::move(reply)); }
    void queue_xu_reply(uint8_t unit, uint8_t control, std::vector<uint8_t> reply);

    // Dynamic controls: when set, a handler answers its calls instead of the storage above (a
    // simulated camera keeps its control state in one place for all its handles); queued replies
    // still come first. Handlers run on the caller's thread without the device's lock.
    struct control_handlers {
        std::function<bool(uint8_t unit, uint8_t selector, const uint8_t* data, int length)> set_xu;
        std::function<bool(uint8_t unit, uint8_t selector, uint8_t* data, int length)> get_xu;
        std::function<lp::control_range(uint8_t unit, uint8_t selector, int length)> get_xu_range;
        std::function<bool(ox2_option option, int32_t value)> set_pu;
        std::function<bool(ox2_option option, int32_t& value)> get_pu;
        std::function<lp::control_range(ox2_option option)> get_pu_range;  // throw for an unknown option
    };
    void set_control_handlers(control_handlers handlers);
    // Told of every power change and of every contract violation as it happens.
    void on_power_change(std::function<void(lp::power_state)> observer);
    void on_contract_violation(std::function<void(const std::string&)> observer);

    void set_usb_specification(lp::usb_spec spec);
    void set_device_location(std::string location);

    // Unplugged: delivery stops (buffers already out still run their continuations) and every
    // later call fails: the throwing ones with a backend error, the others answering false.
    void unplug();
    bool plugged() const;

    // --- observation -----------------------------------------------------------------------
    std::vector<std::string> journal() const;
    // Only the entries that start with one of `prefixes`.
    std::vector<std::string> journal(const std::vector<std::string>& prefixes) const;
    void clear_journal();
    // Control traffic that arrived while the device was not powered (D0); should stay empty.
    std::vector<std::string> contract_violations() const;
    std::vector<lp::stream_profile> committed() const;
    int buffers_emitted() const { return counters_->emitted.load(); }
    int continuations_run() const { return counters_->returned.load(); }
    int lock_depth() const { return lock_depth_.load(); }

    // --- synchronous delivery --------------------------------------------------------------
    // Hands one buffer of `mode` to its callback on this thread; false when the mode is not
    // committed or streaming was not turned on.
    bool emit(const lp::stream_profile& mode, const uint8_t* pixels, size_t size, const uint8_t* metadata = nullptr,
              uint8_t metadata_size = 0, double backend_time = 0);

    // --- threaded delivery -----------------------------------------------------------------
    // From the next stream_on, every committed mode streams on its own thread. Buffers hold
    // the bytes given for the mode with set_frame_content (empty when none). Unpaced threads
    // deliver as fast as buffers come back (for benchmarks).
    void set_threaded(bool threaded, bool paced = true);
    void set_frame_content(const lp::stream_profile& mode, std::vector<uint8_t> pixels,
                           std::vector<uint8_t> metadata = {});
    // Fills each buffer of `mode` just before it is handed out, in threaded mode and for
    // `emit_written`: pixels of `frame_size` bytes, metadata of up to `metadata_capacity` bytes.
    // `frame_number` counts the mode's buffers from 1 since its probe_and_commit. Returns the
    // metadata size. Runs on the delivery thread; buffers are allocated once per stream.
    using frame_writer = std::function<size_t(uint64_t frame_number, uint8_t* pixels, size_t frame_size,
                                              uint8_t* metadata, size_t metadata_capacity)>;
    void set_frame_writer(const lp::stream_profile& mode, size_t frame_size, size_t metadata_capacity,
                          frame_writer writer);
    // Synchronous delivery of the next buffer of `mode` through its frame writer.
    bool emit_written(const lp::stream_profile& mode, double backend_time = 0);
    // Waits until at least `count` buffers have been handed out in threaded mode.
    void wait_for_emitted(int count) const;

    // --- stream errors ---------------------------------------------------------------------
    // Reports `error` to the handler given with stream_on, on this thread, as a backend reports a
    // failed stream; false while streaming is not on.
    bool raise_stream_error(const liborvix::notification& error);

    // --- uvc_device ------------------------------------------------------------------------
    void probe_and_commit(lp::stream_profile profile, lp::frame_callback callback, int buffers) override;
    void stream_on(lp::error_handler handler) override;
    void start_callbacks() override;
    void stop_callbacks() override;
    void close(lp::stream_profile profile) override;
    void set_power_state(lp::power_state state) override;
    lp::power_state get_power_state() const override;
    void init_xu(const lp::extension_unit& xu) override;
    bool set_xu(const lp::extension_unit& xu, uint8_t control, const uint8_t* data, int length) override;
    bool get_xu(const lp::extension_unit& xu, uint8_t control, uint8_t* data, int length) const override;
    lp::control_range get_xu_range(const lp::extension_unit& xu, uint8_t control, int length) const override;
    bool get_pu(ox2_option opt, int32_t& value) const override;
    bool set_pu(ox2_option opt, int32_t value) override;
    lp::control_range get_pu_range(ox2_option opt) const override;
    std::vector<lp::stream_profile> get_profiles() const override;
    void lock() const override;
    void unlock() const override;
    std::string get_device_location() const override;
    lp::usb_spec get_usb_specification() const override;

private:
    // Continuations refer to these by plain pointer, so that they stay small enough for
    // std::function to hold without allocating; both outlive the device while buffers are out.
    struct counters {
        std::atomic<int> emitted{0};
        std::atomic<int> returned{0};
        std::mutex mutex;
        std::condition_variable emitted_changed;
        std::shared_ptr<counters> keep_alive;  // set by the device's destructor while buffers are out
        void note_emitted() {
            {
                std::lock_guard<std::mutex> lock(mutex);
                emitted++;
            }
            emitted_changed.notify_all();
        }
        void note_returned();
    };
    struct stream_thread;
    struct writer_entry {
        lp::stream_profile mode;
        size_t frame_size = 0;
        size_t metadata_capacity = 0;
        std::shared_ptr<frame_writer> write;
    };
    struct committed_mode {
        lp::stream_profile profile;
        std::shared_ptr<lp::frame_callback> callback;  // shared so that delivery copies no std::function
        int buffers = 4;
        std::shared_ptr<stream_thread> thread;
        std::shared_ptr<std::atomic<uint64_t>> frames = std::make_shared<std::atomic<uint64_t>>(0);
    };
    struct pu_control {
        int32_t value = 0;
        lp::control_range range;
    };

    void record(const std::string& entry) const;
    void record_control(const std::string& entry) const;
    void stop_thread(committed_mode& mode);
    const writer_entry* writer_for(const lp::stream_profile& mode) const;  // under mutex_
    // Fails the call when unplugged: a backend error, or false from `fail_quietly`.
    void throw_if_unplugged(const char* operation) const;
    bool unplugged() const;

    mutable failure_plan failures_;
    mutable std::mutex mutex_;
    mutable std::vector<std::string> journal_;
    mutable std::vector<std::string> violations_;
    std::vector<lp::stream_profile> modes_;
    std::vector<committed_mode> committed_;
    bool streaming_ = false;
    lp::error_handler error_handler_;
    lp::power_state power_ = lp::D3;
    std::map<ox2_option, pu_control> pu_;
    using xu_key = std::pair<uint8_t, uint8_t>;  // unit, selector
    std::map<xu_key, std::vector<uint8_t>> xu_values_;
    mutable std::map<xu_key, std::vector<std::vector<uint8_t>>> xu_replies_;
    std::map<xu_key, lp::control_range> xu_ranges_;
    control_handlers handlers_;
    std::function<void(lp::power_state)> power_observer_;
    std::function<void(const std::string&)> violation_observer_;
    lp::usb_spec usb_spec_ = lp::usb3_type;
    std::string location_ = "fake-bus/1";
    std::atomic<bool> unplugged_{false};
    std::vector<writer_entry> writers_;
    std::shared_ptr<counters> counters_ = std::make_shared<counters>();
    bool threaded_ = false;
    bool paced_ = true;
    std::vector<std::pair<lp::stream_profile, std::pair<std::vector<uint8_t>, std::vector<uint8_t>>>> content_;
    mutable std::recursive_mutex device_lock_;
    mutable std::atomic<int> lock_depth_{0};
};

}  // namespace ox2_test
