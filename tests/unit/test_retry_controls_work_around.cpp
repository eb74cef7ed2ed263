// The control retry decorator of the live backend over a simulated UVC device.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "fake-uvc-device.h"
#include "libuvc/retry_controls_work_around.h"

namespace {

namespace lp = liborvix::platform;
using lp::retry_controls_work_around;

// Refuses the first `failures` control calls of each kind, counting every call.
class flaky_device : public ox2_test::fake_uvc_device {
public:
    explicit flaky_device(int failures) : failures_(failures) {}

    bool set_xu(const lp::extension_unit& xu, uint8_t control, const uint8_t* data, int length) override {
        // The call is counted first and then compared: with failures_ = 2, calls 1 and 2 are
        // refused and call 3 reaches the simulated device.
        return ++set_xu_calls <= failures_ ? false : fake_uvc_device::set_xu(xu, control, data, length);
    }
    bool get_xu(const lp::extension_unit& xu, uint8_t control, uint8_t* data, int length) const override {
        return ++get_xu_calls <= failures_ ? false : fake_uvc_device::get_xu(xu, control, data, length);
    }
    bool get_pu(ox2_option, int32_t& value) const override {
        // The value is filled in even when the call is refused, so only the returned flag tells
        // success from failure.
        value = 7;
        return ++get_pu_calls > failures_;
    }
    bool set_pu(ox2_option, int32_t) override {
        // Thrown before the counter moves, so set_pu_calls does not include calls that threw.
        if (throw_on_set_pu) throw std::runtime_error("transfer failed");
        return ++set_pu_calls > failures_;
    }
    lp::control_range get_pu_range(ox2_option) const override {
        // Counted before the throw, so a test can see how often a range was asked for although no
        // call returns.
        ++range_calls;
        throw std::runtime_error("range read failed");
    }

    // Mutable because the const overrides count their calls as well.
    mutable std::atomic<int> set_xu_calls{0}, get_xu_calls{0}, get_pu_calls{0}, range_calls{0};
    std::atomic<int> set_pu_calls{0};
    bool throw_on_set_pu = false;

private:
    int failures_;
};

const lp::extension_unit depth_unit{0, 3, 2, {}};

TEST(RetryControlsWorkAround, ARefusedWriteIsRetriedUntilItSucceeds) {
    auto device = std::make_shared<flaky_device>(2);
    retry_controls_work_around retry(device);  // the real 50 ms delay
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_TRUE(retry.set_xu(depth_unit, 1, data, 4));
    // Two refusals and one success. The stored value checked next shows that the bytes reached the
    // device on the last call.
    EXPECT_EQ(device->set_xu_calls, 3);
    EXPECT_EQ(device->xu_value(1), std::vector<uint8_t>(data, data + 4));
}

TEST(RetryControlsWorkAround, EachRetriedOperationGivesUpAfterAHundredCalls) {
    // A thousand refusals lie far beyond the attempt limit, so no call here can succeed. The zero
    // delay matters: at 50 ms a wait, a hundred attempts would take about five seconds for each of
    // the four operations.
    auto device = std::make_shared<flaky_device>(1000);
    retry_controls_work_around retry(device, retry_controls_work_around::default_attempts,
                                     std::chrono::milliseconds(0));
    uint8_t data[4] = {};
    int32_t value = 0;
    EXPECT_FALSE(retry.set_xu(depth_unit, 1, data, 4));
    EXPECT_FALSE(retry.get_xu(depth_unit, 1, data, 4));
    EXPECT_FALSE(retry.get_pu(OX2_OPTION_GAIN, value));
    EXPECT_FALSE(retry.set_pu(OX2_OPTION_GAIN, 3));
    EXPECT_EQ(device->set_xu_calls, 100);
    EXPECT_EQ(device->get_xu_calls, 100);
    EXPECT_EQ(device->get_pu_calls, 100);
    EXPECT_EQ(device->set_pu_calls, 100);
}

TEST(RetryControlsWorkAround, ExceptionsAndRangesPassThroughOnce) {
    // With no refusals the first call of each kind succeeds, which leaves the exceptions as the
    // only disturbance.
    auto device = std::make_shared<flaky_device>(0);
    device->throw_on_set_pu = true;
    retry_controls_work_around retry(device, retry_controls_work_around::default_attempts,
                                     std::chrono::milliseconds(0));
    EXPECT_THROW(retry.set_pu(OX2_OPTION_GAIN, 3), std::runtime_error);
    EXPECT_THROW(retry.get_pu_range(OX2_OPTION_GAIN), std::runtime_error);
    // A single call shows that an exception ends the operation at once and is not treated like a
    // refusal. The read that follows shows that the decorator still works afterwards.
    EXPECT_EQ(device->range_calls, 1);
    int32_t value = 0;
    EXPECT_TRUE(retry.get_pu(OX2_OPTION_GAIN, value));
    EXPECT_EQ(value, 7);
}

TEST(RetryControlsWorkAround, OtherOperationsReachTheWrappedDevice) {
    auto device = std::make_shared<flaky_device>(0);
    retry_controls_work_around retry(device);
    retry.set_power_state(lp::D0);
    EXPECT_EQ(retry.get_power_state(), lp::D0);
    retry.init_xu(depth_unit);
    retry.set_power_state(lp::D3);
    // The journal is narrowed to these two kinds of call and must show them in the order they were
    // made. The 3 is the second value of depth_unit.
    EXPECT_EQ(device->journal({"set_power_state", "init_xu"}),
              (std::vector<std::string>{"set_power_state D0", "init_xu 3", "set_power_state D3"}));
}

}  // namespace
