// Finding coded-light cameras among the interface records of one enumeration.
#include <gtest/gtest.h>

#include "bqcam/mq210-camera.h"
#include "unit/log-capture.h"
#include "unit/maker-camera-rig.h"

using namespace ox2_test;
using liborvix::mq210_pid;

namespace {

// These two texts are matched against the captured log, so they have to follow the picker's
// wording exactly.
const std::string empty_group = "MQ210 group_devices is empty.";
const std::string no_command = "try_fetch_usb_device(...) failed.";

// The two lists the picker takes its records from. The same shape describes them before and after
// a pick.
struct bus {
    std::vector<lp::uvc_device_info> uvc;
    std::vector<lp::usb_device_info> usb;
};

}  // namespace

// Picked records leave both lists. A camera that is refused leaves its records in place and causes
// one warning, which tells an unsuitable set of video interfaces from a missing command interface.
TEST(Mq210Picker, TakesEachCameraWithBothVideoInterfacesAndItsCommandInterface) {
    const auto webcam = uvc_record("1-1", 0x1234, 0x0001);
    struct picker_case {
        const char* what;
        bus before;
        std::vector<lp::backend_device_group> found;
        bus after;
        size_t empty_warnings, fetch_warnings;
    };
    // The letter stands for the camera, a on port 2-1 and b on 1-9, and the digit for the
    // interface number.
    const auto a0 = maker_uvc("2-1", mq210_pid, 0), a2 = maker_uvc("2-1", mq210_pid, 2),
               a3 = maker_uvc("2-1", mq210_pid, 3);
    const auto b0 = maker_uvc("1-9", mq210_pid, 0), b2 = maker_uvc("1-9", mq210_pid, 2);
    const auto a4 = usb_interface("2-1", mq210_pid, 4), a1 = usb_interface("2-1", mq210_pid, 1),
               a5 = usb_interface("2-1", mq210_pid, 5), b4 = usb_interface("1-9", mq210_pid, 4);
    // With two cameras the input names 2-1 first, yet 1-9 is expected first in the result. In the
    // last case interfaces 1 and 5 do not replace 4, and the complete video pair stays in the list
    // too.
    const picker_case cases[] = {
            {"one camera", {{a2, webcam, a0}, {a4}}, {{{a0, a2}, {a4}, {}}}, {{webcam}, {}}, 0, 0},
            {"two cameras by unique id",
             {{a0, a2, b0, b2}, {a4, b4}},
             {{{b0, b2}, {b4}, {}}, {{a0, a2}, {a4}, {}}},
             {{}, {}},
             0,
             0},
            {"a third interface", {{a0, a2, a3}, {a4}}, {}, {{a0, a2, a3}, {a4}}, 1, 0},
            {"no interface 2", {{a0, webcam}, {a4}}, {}, {{a0, webcam}, {a4}}, 1, 0},
            {"no interface 0", {{a2}, {a4}}, {}, {{a2}, {a4}}, 1, 0},
            {"command interface missing", {{a0, a2}, {a1, a5}}, {}, {{a0, a2}, {a1, a5}}, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        log_capture log;
        context_rig rig;
        // A copy, because the picker edits the lists it is given.
        bus lists = c.before;
        const auto found = liborvix::mq210_info::pick_mq210_devices(rig.ctx, lists.uvc, lists.usb);
        ASSERT_EQ(found.size(), c.found.size());
        for (size_t i = 0; i < found.size(); ++i) EXPECT_TRUE(found[i]->get_device_data() == c.found[i]) << i;
        EXPECT_EQ(lists.uvc, c.after.uvc);
        EXPECT_EQ(lists.usb, c.after.usb);
        EXPECT_EQ(log.count("WARNING", empty_group), c.empty_warnings);
        EXPECT_EQ(log.count("WARNING", no_command), c.fetch_warnings);
    }
}

// The records of the same unique id walked before interface 4 stay in the list.
TEST(Mq210Picker, CommandInterfaceIsTakenPastOtherInterfacesOfTheCamera) {
    const auto uvc = maker_uvc("2-1", mq210_pid, 0);
    // The middle record is interface 4 of another camera, so the interface number alone must not
    // decide.
    std::vector<lp::usb_device_info> usb{usb_interface("2-1", mq210_pid, 3), usb_interface("3-3", mq210_pid, 4),
                                         usb_interface("2-1", mq210_pid, 4)};
    // Copied before the call, which removes usb[2].
    const auto expected_left = std::vector<lp::usb_device_info>{usb[0], usb[1]};
    lp::usb_device_info taken;
    ASSERT_TRUE(liborvix::bqcam::try_fetch_usb_device(usb, uvc, taken));
    EXPECT_EQ(taken, usb_interface("2-1", mq210_pid, 4));
    EXPECT_EQ(usb, expected_left);
    // The only match is gone by now, so the call reports failure and leaves the list alone.
    EXPECT_FALSE(liborvix::bqcam::try_fetch_usb_device(usb, uvc, taken));
    EXPECT_EQ(usb, expected_left);
}
