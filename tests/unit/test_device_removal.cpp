// The device base over a context: three sensors, extrinsics read from the pin stream, and the
// removal watch that invalidates a device whose interfaces are reported removed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "context-test-support.h"
#include "environment.h"
#include "exceptions.h"
#include "stream.h"
#include "unit/frame-fakes.h"

using namespace ox2_test;

namespace {

const auto camera_a = uvc_record("3-1", liborvix::orvix_vendor_id, family_pid, 0);
const auto camera_a_second_pin = uvc_record("3-1", liborvix::orvix_vendor_id, family_pid, 2);
const auto camera_b = uvc_record("3-2", liborvix::orvix_vendor_id, family_pid, 0);

lp::backend_device_group group_of(std::vector<lp::uvc_device_info> uvcs) { return {uvcs, {}, {}}; }

// The device is built from the records passed in, whatever the bus holds, so a test can create one
// over only part of a camera. Watching is on unless a test turns it off.
std::shared_ptr<family_camera> make_camera(const context_rig& rig, std::vector<lp::uvc_device_info> uvcs,
                                           bool watch = true) {
    return std::make_shared<family_camera>(rig.ctx, group_of(std::move(uvcs)), watch);
}

// The comparison is exact, without a tolerance, which suits a transform expected to be the
// identity itself and not the result of rounding arithmetic.
bool is_identity(const ox2_extrinsics& e) {
    const auto id = liborvix::identity_extrinsics();
    for (int i = 0; i < 9; ++i)
        if (e.rotation[i] != id.rotation[i]) return false;
    for (int i = 0; i < 3; ++i)
        if (e.translation[i] != 0) return false;
    return true;
}

}  // namespace

TEST(DeviceBase, SensorsAreIndexedInTheOrderAddedAndAnIndexPastTheEndIsRefused) {
    context_rig rig;
    auto camera = make_camera(rig, {camera_a}, false);
    EXPECT_EQ(camera->add_sensor(std::make_shared<fake_sensor>()), 0);
    EXPECT_EQ(camera->add_sensor(std::make_shared<fake_sensor>()), 1);
    EXPECT_EQ(camera->add_sensor(std::make_shared<fake_sensor>()), 2);
    EXPECT_EQ(camera->get_sensors_count(), 3u);
    const liborvix::device& as_const = *camera;
    // The const and non-const overloads are separate functions, so both are called with the first
    // index past the end: 3, with sensors 0 to 2 present.
    for (auto call : {std::function<void()>([&] { camera->get_sensor(3); }),
                      std::function<void()>([&] { as_const.get_sensor(3); })}) {
        try {
            call();
            // ADD_FAILURE records the problem and carries on, whereas FAIL would leave the test
            // before the second overload had been tried.
            ADD_FAILURE() << "sensor 3 of 3 was handed out";
        } catch (const liborvix::invalid_value_exception& e) {
            EXPECT_STREQ(e.what(), "invalid subdevice value");
        }
    }
    EXPECT_EQ(camera->find_sensor_idx(camera->get_sensor(1)), 1u);
    fake_sensor stranger;
    EXPECT_THROW(camera->find_sensor_idx(stranger), std::runtime_error);
}

TEST(DeviceBase, ExtrinsicsOfAGroupMemberAreTakenFromItsPinStream) {
    context_rig rig;
    auto camera = make_camera(rig, {camera_a}, false);
    auto depth = std::make_shared<liborvix::stream>(OX2_STREAM_DEPTH, 0);
    auto infrared = std::make_shared<liborvix::stream>(OX2_STREAM_INFRARED, 1);
    auto color = std::make_shared<liborvix::stream>(OX2_STREAM_COLOR, 0);
    auto& graph = liborvix::environment::get_instance().get_extrinsics_graph();
    ox2_extrinsics shift = liborvix::identity_extrinsics();
    shift.translation[0] = 0.05f;
    // The shift is registered in the direction from depth to infrared. Reading it the other way
    // round would give -0.05, so the sign checked below also proves the direction of the lookup.
    graph.register_extrinsics(*depth, *infrared, shift);

    // Registration order matters: depth comes first in group 0 and so becomes the pin that
    // infrared is measured from.
    camera->register_stream_to_extrinsic_group(*depth, 0);
    camera->register_stream_to_extrinsic_group(*infrared, 0);
    camera->register_stream_to_extrinsic_group(*color, 2);

    const auto of_depth = camera->get_extrinsics(*depth);
    EXPECT_EQ(of_depth.first, 0u);
    EXPECT_TRUE(is_identity(of_depth.second));
    const auto of_infrared = camera->get_extrinsics(*infrared);  // from the pin stream, depth
    EXPECT_EQ(of_infrared.first, 0u);
    EXPECT_FLOAT_EQ(of_infrared.second.translation[0], 0.05f);
    const auto of_color = camera->get_extrinsics(*color);
    EXPECT_EQ(of_color.first, 2u);
    // Color is alone in its group and is its own pin, so it gets the identity although the graph
    // was given no link for it.
    EXPECT_TRUE(is_identity(of_color.second));
}

TEST(DeviceBase, ExtrinsicsOfUnknownOrUnconnectedStreamsFail) {
    context_rig rig;
    auto camera = make_camera(rig, {camera_a}, false);
    auto depth = std::make_shared<liborvix::stream>(OX2_STREAM_DEPTH, 0);
    auto loose = std::make_shared<liborvix::stream>(OX2_STREAM_INFRARED, 2);
    // Two failures are kept apart. A stream in no group gives std::out_of_range, while one that
    // has a group but no path from the pin in the graph gives a runtime error naming both streams.
    EXPECT_THROW(camera->get_extrinsics(*depth), std::out_of_range);
    camera->register_stream_to_extrinsic_group(*depth, 0);
    camera->register_stream_to_extrinsic_group(*loose, 0);
    try {
        camera->get_extrinsics(*loose);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The ids are read from the streams, not written out as fixed numbers, and the pin's id
        // has to come first in the message.
        EXPECT_EQ(std::string(e.what()), "Failed to fetch extrinsics between pin stream (" +
                                                 std::to_string(depth->get_unique_id()) + ") to given stream (" +
                                                 std::to_string(loose->get_unique_id()) + ")");
    }
}

TEST(DeviceBase, AWatchingDeviceReportedRemovedStaysInvalid) {
    context_rig rig(with_stand_in_family());
    rig.backend->set_uvc_devices({camera_a, camera_a_second_pin, camera_b});
    rig.ctx->set_devices_changed_callback(nullptr);
    auto a = make_camera(rig, {camera_a, camera_a_second_pin});
    auto b = make_camera(rig, {camera_b});
    // This device covers the same interfaces as the first one but does not watch, so it shows that
    // the loss of validity comes from the watch and not from asking the bus.
    auto a_unwatched = make_camera(rig, {camera_a, camera_a_second_pin}, false);

    rig.change_bus({camera_b});
    EXPECT_FALSE(a->is_valid());
    EXPECT_TRUE(b->is_valid());
    EXPECT_TRUE(a_unwatched->is_valid());

    rig.change_bus({camera_a, camera_a_second_pin, camera_b});
    // The same records are back on the bus, but the old object does not recover. An application
    // has to create a new device after a replug.
    EXPECT_FALSE(a->is_valid());
}

TEST(DeviceBase, ARemovalOfPartOfTheDevicesInterfacesLeavesItValid) {
    context_rig rig(with_stand_in_family());
    rig.backend->set_uvc_devices({camera_a, camera_a_second_pin});
    rig.ctx->set_devices_changed_callback(nullptr);
    auto a = make_camera(rig, {camera_a});  // a device over one pin of the camera
    // The report names interfaces 0 and 2 while the device was built over 0 alone. An overlap is
    // not enough: the device stays valid although its one interface is among those removed.
    rig.change_bus({});                     // the whole camera (both pins) goes
    EXPECT_TRUE(a->is_valid());
}

TEST(DeviceBase, DestroyingAWatchingDeviceUnregistersItsWatch) {
    context_rig rig;
    rig.backend->set_uvc_devices({camera_a});
    rig.ctx->set_devices_changed_callback(nullptr);
    auto a = make_camera(rig, {camera_a});
    EXPECT_EQ(rig.ctx->internal_device_callback_count(), 1u);
    // This drops the last reference, and the count falls from 1 to 0. The registered watch
    // therefore does not keep the device alive, or its destructor would not have run here.
    a.reset();
    EXPECT_EQ(rig.ctx->internal_device_callback_count(), 0u);
    // One more removal is reported with the device gone, to show that the context copes with
    // having no watch left to call.
    rig.change_bus({});
}

// The watcher thread reports removals while application threads create and destroy watching
// devices: a watch copied by the context before its device went must touch nothing.
TEST(DeviceBaseConcurrency, RemovalWatchOutlivesItsDevice) {
    context_rig rig;
    rig.ctx->set_devices_changed_callback(nullptr);
    auto watcher = rig.backend->watcher();
    std::atomic<bool> done{false};
    std::thread bus([&] {
        const lp::backend_device_group empty, one({camera_a}, {}, {});
        // Firing the watcher directly reports the same removal 300 times without touching the
        // backend's own record list, so reports keep arriving while devices come and go.
        for (int i = 0; i < 300; ++i) watcher->fire(one, empty);
        done = true;
    });
    while (!done) {
        // Each pass creates a watching device and destroys it at the end of the loop body, so
        // registering and unregistering race with the reports on the other thread.
        auto a = make_camera(rig, {camera_a});
        (void)a->is_valid();
    }
    // The thread is joined before the count is read, so no report is still running when the test
    // checks that every watch has been removed.
    bus.join();
    EXPECT_EQ(rig.ctx->internal_device_callback_count(), 0u);
}
