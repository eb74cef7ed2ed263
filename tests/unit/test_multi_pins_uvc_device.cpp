// The multi-pin UVC device: where each operation goes among its pins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "exceptions.h"
#include "multi-pins-uvc-device.h"

namespace lp = liborvix::platform;
using testing::_;
using testing::InSequence;
using testing::NiceMock;
using testing::Return;
using testing::Throw;

namespace {

class mock_pin : public lp::uvc_device {
public:
    MOCK_METHOD(void, probe_and_commit, (lp::stream_profile, lp::frame_callback, int), (override));
    MOCK_METHOD(void, stream_on, (lp::error_handler), (override));
    MOCK_METHOD(void, start_callbacks, (), (override));
    MOCK_METHOD(void, stop_callbacks, (), (override));
    MOCK_METHOD(void, close, (lp::stream_profile), (override));
    MOCK_METHOD(void, set_power_state, (lp::power_state), (override));
    MOCK_METHOD(lp::power_state, get_power_state, (), (const, override));
    MOCK_METHOD(void, init_xu, (const lp::extension_unit&), (override));
    MOCK_METHOD(bool, set_xu, (const lp::extension_unit&, uint8_t, const uint8_t*, int), (override));
    MOCK_METHOD(bool, get_xu, (const lp::extension_unit&, uint8_t, uint8_t*, int), (const, override));
    MOCK_METHOD(lp::control_range, get_xu_range, (const lp::extension_unit&, uint8_t, int), (const, override));
    MOCK_METHOD(bool, get_pu, (ox2_option, int32_t&), (const, override));
    MOCK_METHOD(bool, set_pu, (ox2_option, int32_t), (override));
    MOCK_METHOD(lp::control_range, get_pu_range, (ox2_option), (const, override));
    MOCK_METHOD(std::vector<lp::stream_profile>, get_profiles, (), (const, override));
    MOCK_METHOD(void, lock, (), (const, override));
    MOCK_METHOD(void, unlock, (), (const, override));
    MOCK_METHOD(std::string, get_device_location, (), (const, override));
    MOCK_METHOD(lp::usb_spec, get_usb_specification, (), (const, override));
};

constexpr uint32_t yuyv = 0x59555956;
const lp::stream_profile vga{640, 480, 30, yuyv};
const lp::stream_profile hd{1280, 720, 30, yuyv};
const lp::stream_profile qvga{320, 240, 30, yuyv};
const lp::stream_profile absent{800, 600, 15, yuyv};

struct pins {
    explicit pins(std::vector<std::vector<lp::stream_profile>> offered) {
        for (auto& profiles : offered) {
            auto pin = std::make_shared<NiceMock<mock_pin>>();
            ON_CALL(*pin, get_profiles()).WillByDefault(Return(profiles));
            mocks.push_back(pin);
            devices.push_back(pin);
        }
        device = std::make_unique<lp::multi_pins_uvc_device>(devices);
    }
    mock_pin& operator[](size_t i) { return *mocks[i]; }

    std::vector<std::shared_ptr<NiceMock<mock_pin>>> mocks;
    std::vector<std::shared_ptr<lp::uvc_device>> devices;
    std::unique_ptr<lp::multi_pins_uvc_device> device;
};

}  // namespace

TEST(MultiPinsUvcDevice, AProfileOfferedByTwoPinsIsCommittedOnTheLowest) {
    pins p({{qvga}, {vga, hd}, {vga}});
    EXPECT_CALL(p[0], probe_and_commit(_, _, _)).Times(0);
    EXPECT_CALL(p[2], probe_and_commit(_, _, _)).Times(0);
    EXPECT_CALL(p[1], probe_and_commit(vga, _, 4));
    p.device->probe_and_commit(vga, [](lp::stream_profile, lp::frame_object, std::function<void()>) {}, 4);
    EXPECT_EQ(p.device->get_dev_index_by_profiles(vga), 1u);
    EXPECT_EQ(p.device->get_profiles(), (std::vector<lp::stream_profile>{qvga, vga, hd, vga}));
}

TEST(MultiPinsUvcDevice, StreamingReachesOnlyConfiguredPinsInIndexOrder) {
    pins p({{vga}, {hd}, {qvga}});
    p.device->probe_and_commit(qvga, nullptr, 4);
    p.device->probe_and_commit(vga, nullptr, 4);
    {
        InSequence order;
        EXPECT_CALL(p[0], stream_on(_));
        EXPECT_CALL(p[2], stream_on(_));
        EXPECT_CALL(p[0], start_callbacks());
        EXPECT_CALL(p[2], start_callbacks());
        EXPECT_CALL(p[0], stop_callbacks());
        EXPECT_CALL(p[2], stop_callbacks());
        EXPECT_CALL(p[2], close(qvga));
        EXPECT_CALL(p[0], stream_on(_));
    }
    EXPECT_CALL(p[1], stream_on(_)).Times(0);
    EXPECT_CALL(p[1], start_callbacks()).Times(0);
    p.device->stream_on([](const liborvix::notification&) {});
    p.device->start_callbacks();
    p.device->stop_callbacks();
    p.device->close(qvga);
    p.device->stream_on([](const liborvix::notification&) {});  // pin 2 left the configured set
}

TEST(MultiPinsUvcDevice, AnUnknownProfileFailsAndChangesNothing) {
    pins p({{vga}, {hd}});
    p.device->probe_and_commit(vga, nullptr, 4);
    EXPECT_CALL(p[0], close(_)).Times(0);
    EXPECT_CALL(p[1], close(_)).Times(0);
    EXPECT_CALL(p[1], probe_and_commit(_, _, _)).Times(0);
    for (auto call : {std::function<void()>([&] { p.device->close(absent); }),
                      std::function<void()>([&] { p.device->probe_and_commit(absent, nullptr, 4); })}) {
        try {
            call();
            ADD_FAILURE() << "an unknown profile was accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "profile not found");
        }
    }
    EXPECT_CALL(p[0], stream_on(_));
    EXPECT_CALL(p[1], stream_on(_)).Times(0);
    p.device->stream_on([](const liborvix::notification&) {});
}

TEST(MultiPinsUvcDevice, AFailedLockUnlocksWhatItLockedAndAsksNoFurtherPin) {
    pins p({{vga}, {hd}, {qvga}});
    {
        InSequence order;
        EXPECT_CALL(p[0], lock());
        EXPECT_CALL(p[1], lock()).WillOnce(Throw(liborvix::invalid_value_exception("pin 1 is busy")));
        EXPECT_CALL(p[0], unlock());
    }
    EXPECT_CALL(p[2], lock()).Times(0);
    EXPECT_CALL(p[1], unlock()).Times(0);
    EXPECT_CALL(p[2], unlock()).Times(0);
    EXPECT_THROW(p.device->lock(), liborvix::invalid_value_exception);
}

TEST(MultiPinsUvcDevice, PowerReachesEveryPinWhileControlsAndQueriesGoToTheFirst) {
    pins p({{vga}, {hd}});
    EXPECT_CALL(p[0], set_power_state(lp::D0));
    EXPECT_CALL(p[1], set_power_state(lp::D0));
    EXPECT_CALL(p[0], get_power_state()).WillOnce(Return(lp::D0));
    EXPECT_CALL(p[1], get_power_state()).Times(0);
    EXPECT_CALL(p[0], set_pu(OX2_OPTION_BRIGHTNESS, 7)).WillOnce(Return(true));
    EXPECT_CALL(p[1], set_pu(_, _)).Times(0);
    EXPECT_CALL(p[0], get_pu_range(OX2_OPTION_BRIGHTNESS)).WillOnce(Return(lp::control_range(0, 255, 1, 128)));
    EXPECT_CALL(p[0], get_device_location()).WillOnce(Return("1-4"));
    EXPECT_CALL(p[0], lock());
    EXPECT_CALL(p[1], lock());
    EXPECT_CALL(p[0], unlock());
    EXPECT_CALL(p[1], unlock());

    p.device->set_power_state(lp::D0);
    EXPECT_EQ(p.device->get_power_state(), lp::D0);
    EXPECT_TRUE(p.device->set_pu(OX2_OPTION_BRIGHTNESS, 7));
    EXPECT_EQ(p.device->get_pu_range(OX2_OPTION_BRIGHTNESS).def, (std::vector<uint8_t>{128, 0, 0, 0}));
    EXPECT_EQ(p.device->get_device_location(), "1-4");
    p.device->lock();
    p.device->unlock();
}

TEST(MultiPinsUvcDevice, NeedsAtLeastOnePin) {
    EXPECT_THROW(lp::multi_pins_uvc_device({}), liborvix::invalid_value_exception);
}
