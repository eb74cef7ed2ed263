// Recorded files opened as devices of a context: listed last, in file-name order, only while a
// holder keeps their description; adding and removing them is reported to every listener.
#include <gtest/gtest.h>

#include "context-test-support.h"
#include "exceptions.h"
#include "playback-device-info.h"

using namespace ox2_test;

namespace {

std::shared_ptr<liborvix::playback_device_info> open_as_stub(const std::string& file, std::shared_ptr<liborvix::context>) {
    return std::make_shared<liborvix::playback_device_info>(nullptr, file);
}

// Keeps the descriptions that listeners were handed, as an application holding device lists would.
class holding_callback : public ox2_devices_changed_callback {
public:
    void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) override {
        lists.emplace_back(removed);
        lists.emplace_back(added);
    }
    void release() override { delete this; }
    std::vector<std::unique_ptr<ox2_device_list>> lists;
};

std::vector<std::string> listed_files(const liborvix::context& ctx) {
    std::vector<std::string> files;
    for (const auto& info : ctx.query_devices())
        for (const auto& record : info->get_device_data().playback_devices) files.push_back(record.file_path);
    return files;
}

}  // namespace

TEST(ContextRecordedFiles, FilesAreListedAfterLiveDevicesInNameOrderWhileTheirDescriptionIsHeld) {
    context_rig rig({}, open_as_stub);
    rig.backend->set_uvc_devices({uvc_record("1-4", 0x1234, 0x5678)});
    auto holder = new holding_callback;
    rig.ctx->set_devices_changed_callback({holder, [](ox2_devices_changed_callback* c) { c->release(); }});

    rig.ctx->add_device("b.bag");
    rig.ctx->add_device("a.bag");

    {
        const auto devices = rig.ctx->query_devices();
        ASSERT_EQ(devices.size(), 3u);
        EXPECT_TRUE(dynamic_cast<const liborvix::platform_camera_info*>(devices[0].get()));
        EXPECT_EQ(listed_files(*rig.ctx), (std::vector<std::string>{"a.bag", "b.bag"}));
    }

    holder->lists.clear();  // the last holders of the descriptions let go
    EXPECT_TRUE(listed_files(*rig.ctx).empty());
    EXPECT_EQ(rig.ctx->query_devices().size(), 1u);
}

TEST(ContextRecordedFiles, AFileAlreadyLoadedIsRefusedUntilItsDescriptionIsGone) {
    context_rig rig({}, open_as_stub);
    auto holder = new holding_callback;
    rig.ctx->set_devices_changed_callback({holder, [](ox2_devices_changed_callback* c) { c->release(); }});
    rig.ctx->add_device("walk.bag");
    try {
        rig.ctx->add_device("walk.bag");
        FAIL() << "the file was loaded twice";
    } catch (const liborvix::invalid_value_exception& e) {
        EXPECT_STREQ(e.what(), "File \"walk.bag\" already loaded to context");
    }
    holder->lists.clear();
    EXPECT_NO_THROW(rig.ctx->add_device("walk.bag"));
    EXPECT_EQ(listed_files(*rig.ctx), std::vector<std::string>{"walk.bag"});
    holder->lists.clear();  // the lists hold the context, which holds the listener
}

TEST(ContextRecordedFiles, AddingAndRemovingAreReportedAndUnknownFilesAreIgnored) {
    context_rig rig({}, open_as_stub);
    auto calls = recording_callback::make();
    rig.ctx->set_devices_changed_callback(calls);

    rig.ctx->remove_device("never-added.bag");
    EXPECT_TRUE(calls->calls().empty());
    // Nothing holds the description here but the listener's list, freed at once: the entry expires
    // and the file counts as not loaded.
    rig.ctx->add_device("x.bag");
    rig.ctx->remove_device("x.bag");

    const auto seen = calls->calls();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].removed.empty());
    ASSERT_EQ(seen[0].added.size(), 1u);
    EXPECT_EQ(seen[0].added[0].playback_devices.front().file_path, "x.bag");
}

TEST(ContextRecordedFiles, RemovingAHeldFileReportsItRemoved) {
    context_rig rig({}, open_as_stub);
    auto holder = new holding_callback;
    rig.ctx->set_devices_changed_callback({holder, [](ox2_devices_changed_callback* c) { c->release(); }});
    rig.ctx->add_device("x.bag");
    rig.ctx->remove_device("x.bag");
    ASSERT_EQ(holder->lists.size(), 4u);
    ASSERT_EQ(holder->lists[2]->list.size(), 1u);  // the second call's removed list
    EXPECT_EQ(holder->lists[2]->list[0].info->get_device_data().playback_devices.front().file_path, "x.bag");
    EXPECT_TRUE(holder->lists[3]->list.empty());
    EXPECT_TRUE(listed_files(*rig.ctx).empty());
    holder->lists.clear();  // the lists hold the context, which holds the listener
}

TEST(ContextRecordedFiles, AFileThatCannotBeReadIsReportedAndNotListed) {
    context_rig rig;
    try {
        rig.ctx->add_device("no-such-walk.bag");
        FAIL() << "a missing recorded file was opened";
    } catch (const liborvix::liborvix_exception& e) {
        EXPECT_EQ(e.get_exception_type(), OX2_EXCEPTION_TYPE_IO);
    }
    EXPECT_TRUE(rig.ctx->query_devices().empty());
}
