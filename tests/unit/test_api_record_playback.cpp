// The exported record and playback functions: argument checks, interface look-ups, the context's
// handling of added files, status callbacks, and record devices that must not replace a file.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "context-test-support.h"
#include "handles.h"
#include "liborvix2/ox2.h"
#include "media/playback/playback_device.h"
#include "software-device.h"
#include "unit/playback-rig.h"
#include "unit/scratch-file.h"

using namespace ox2_test;

namespace {

// Owns at most one error: its address goes to an exported call as the last argument and the
// destructor frees what was stored there. Use a fresh record for each call that is expected to
// fail, so that one error is not written over another.
struct error_record {
    ~error_record() { ox2_free_error(error); }
    ox2_error* error = nullptr;
    std::string message() const { return error ? ox2_get_error_message(error) : ""; }
    // With no error stored the type reads as OX2_EXCEPTION_TYPE_COUNT and the message as an empty
    // string, so a call that unexpectedly succeeds fails the comparison with the expected type
    // instead of reading through a null pointer.
    ox2_exception_type type() const { return error ? ox2_get_liborvix_exception_type(error) : OX2_EXCEPTION_TYPE_COUNT; }
};

// A context whose recorded files are scripted readers named after the file.
struct recorded_files {
    // Replaces the context's way of opening files with a factory that never touches the disk:
    // whatever name is added, it gets a reader with three scripted frame pairs. Storing the name
    // in the reader is what lets the tests read the path back through the exported function.
    recorded_files()
        : rig({}, [](const std::string& file, std::shared_ptr<liborvix::context> ctx) {
              auto reader = std::make_shared<scripted_reader>(depth_and_colour_description(), paired_frames(3, 0ms));
              reader->name = file;
              return liborvix::make_playback_device_info(std::move(ctx), reader);
          }),
          handle{rig.ctx} {}

    // A refused add gives an empty pointer, for which unique_ptr does not run its deleter. A
    // successful one deletes the handle at the end of its scope, and the tests use that to end the
    // device's life.
    std::unique_ptr<ox2_device, void (*)(ox2_device*)> add(const char* file, error_record& e) {
        return {ox2_context_add_device(&handle, file, &e.error), ox2_delete_device};
    }

    // Has to stay declared before the handle, because members are initialised in declaration order
    // and the handle is built from rig.ctx.
    context_rig rig;
    ox2_context handle;
};

// The counts are references to the test's own integers because the object deletes itself on
// release, so a count kept inside it could not be read afterwards. The integers must outlive the
// device that holds the callback.
class counting_status_callback : public ox2_playback_status_changed_callback {
public:
    counting_status_callback(int& calls, int& releases) : calls_(calls), releases_(releases) {}
    void on_status_changed(ox2_playback_status) override { ++calls_; }
    // Counts first and deletes last, as no member may be touched after the delete. Instances must
    // therefore come from new.
    void release() override {
        ++releases_;
        delete this;
    }

private:
    int& calls_;
    int& releases_;
};

}  // namespace

// Rows with more than one bad argument settle the order of the checks. A null context with a null
// file must name "ctx", and a seek to -5 on a null device must name "device" rather than complain
// about the time.
TEST(ApiRecordPlayback, EveryFunctionChecksItsArgumentsInOrder) {
    struct row {
        const char* name;
        std::function<bool(ox2_error**)> call;  // true when the failure value came back
        std::string message;
    };
    // The context inside this handle is null, which is enough here: the rows that use it pass a
    // null file, and that must be refused before the context is needed.
    ox2_context ctx{nullptr};
    ox2_device live{nullptr, nullptr, std::make_shared<liborvix::software_device>()};
    const std::string null_device = "null pointer passed for argument \"device\"";
    // Functions without a return value report true, so for them only the message and type are
    // tested. The others compare with their failure value, which is null for pointers and 0 for
    // numbers.
    const std::vector<row> rows = {
            {"add, null context", [&](ox2_error** e) { return !ox2_context_add_device(nullptr, nullptr, e); },
             "null pointer passed for argument \"ctx\""},
            {"add, null file", [&](ox2_error** e) { return !ox2_context_add_device(&ctx, nullptr, e); },
             "null pointer passed for argument \"file\""},
            {"remove, null context", [&](ox2_error** e) { ox2_context_remove_device(nullptr, nullptr, e); return true; },
             "null pointer passed for argument \"ctx\""},
            {"remove, null file", [&](ox2_error** e) { ox2_context_remove_device(&ctx, nullptr, e); return true; },
             "null pointer passed for argument \"file\""},
            {"file path", [](ox2_error** e) { return !ox2_playback_device_get_file_path(nullptr, e); }, null_device},
            {"duration", [](ox2_error** e) { return ox2_playback_get_duration(nullptr, e) == 0; }, null_device},
            {"seek", [](ox2_error** e) { ox2_playback_seek(nullptr, -5, e); return true; }, null_device},
            {"position", [](ox2_error** e) { return ox2_playback_get_position(nullptr, e) == 0; }, null_device},
            {"resume", [](ox2_error** e) { ox2_playback_device_resume(nullptr, e); return true; }, null_device},
            {"pause", [](ox2_error** e) { ox2_playback_device_pause(nullptr, e); return true; }, null_device},
            {"set real time", [](ox2_error** e) { ox2_playback_device_set_real_time(nullptr, 1, e); return true; },
             null_device},
            {"is real time", [](ox2_error** e) { return ox2_playback_device_is_real_time(nullptr, e) == 0; },
             null_device},
            {"status callback",
             [](ox2_error** e) { ox2_playback_device_set_status_changed_callback(nullptr, nullptr, e); return true; },
             null_device},
            {"status callback, null callback",
             [&](ox2_error** e) { ox2_playback_device_set_status_changed_callback(&live, nullptr, e); return true; },
             "null pointer passed for argument \"callback\""},
            {"status", [](ox2_error** e) { return ox2_playback_device_get_current_status(nullptr, e) == 0; },
             null_device},
            {"speed", [](ox2_error** e) { ox2_playback_device_set_playback_speed(nullptr, 1, e); return true; },
             null_device},
            {"stop", [](ox2_error** e) { ox2_playback_device_stop(nullptr, e); return true; }, null_device},
            {"record", [](ox2_error** e) { return !ox2_create_record_device(nullptr, nullptr, e); }, null_device},
            {"record, null file", [&](ox2_error** e) { return !ox2_create_record_device(&live, nullptr, e); },
             "null pointer passed for argument \"file\""},
            {"record pause", [](ox2_error** e) { ox2_record_device_pause(nullptr, e); return true; }, null_device},
            {"record resume", [](ox2_error** e) { ox2_record_device_resume(nullptr, e); return true; }, null_device},
            {"record file", [](ox2_error** e) { return !ox2_record_device_filename(nullptr, e); }, null_device},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        // Declared inside the loop so that each row starts without an error and frees its own.
        error_record e;
        EXPECT_TRUE(r.call(&e.error));
        EXPECT_EQ(e.message(), r.message);
        // A null argument is reported with the UNKNOWN type, unlike an out-of-range value, which
        // the next test expects as INVALID_VALUE.
        EXPECT_EQ(e.type(), OX2_EXCEPTION_TYPE_UNKNOWN);
    }
}

// Each function has to look up the interface it needs on the device it is given, and a device of
// the wrong kind must produce an error that names the missing interface.
TEST(ApiRecordPlayback, LiveAndPlaybackDevicesAreRefusedByTheOtherFunctions) {
    ox2_device live{nullptr, nullptr, std::make_shared<liborvix::software_device>()};
    playback_rig played({});
    ox2_device playback{nullptr, nullptr, played.device};
    // The space after the exclamation mark belongs to the message; the comparison is exact and
    // fails without it.
    const std::string not_playback = "Object does not support \"liborvix::playback_device\" interface! ";
    const std::string not_record = "Object does not support \"liborvix::record_device\" interface! ";
    struct row {
        const char* name;
        std::function<void(ox2_error**)> call;
        std::string message;
        ox2_exception_type type;
    };
    // The negative seek shows that the range check comes before the interface look-up: the device
    // is live, yet the error is about "time". The speed row passes the look-up and fails on the
    // value, which the message prints with six decimals, so -1 becomes -1.000000.
    const std::vector<row> rows = {
            {"pause a live device", [&](ox2_error** e) { ox2_playback_device_pause(&live, e); }, not_playback,
             OX2_EXCEPTION_TYPE_UNKNOWN},
            {"duration of a live device", [&](ox2_error** e) { ox2_playback_get_duration(&live, e); }, not_playback,
             OX2_EXCEPTION_TYPE_UNKNOWN},
            {"negative seek of a live device", [&](ox2_error** e) { ox2_playback_seek(&live, -1, e); },
             "out of range value for argument \"time\"", OX2_EXCEPTION_TYPE_INVALID_VALUE},
            {"record pause of a playback device", [&](ox2_error** e) { ox2_record_device_pause(&playback, e); },
             not_record, OX2_EXCEPTION_TYPE_UNKNOWN},
            {"record file of a playback device", [&](ox2_error** e) { ox2_record_device_filename(&playback, e); },
             not_record, OX2_EXCEPTION_TYPE_UNKNOWN},
            {"negative speed", [&](ox2_error** e) { ox2_playback_device_set_playback_speed(&playback, -1, e); },
             "Failed to set frame rate to -1.000000, value is less than 0", OX2_EXCEPTION_TYPE_INVALID_VALUE},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        error_record e;
        r.call(&e.error);
        EXPECT_EQ(e.message(), r.message);
        EXPECT_EQ(e.type(), r.type);
    }
    // One record serves all the accepted calls below, and the final null check covers them
    // together.
    error_record e;
    // Zero is the lowest speed accepted, next to the refused -1 above.
    ox2_playback_device_set_playback_speed(&playback, 0, &e.error);
    // Any non-zero flag should mean true, so 2 goes in and the getter must answer exactly 1.
    ox2_playback_device_set_real_time(&playback, 2, &e.error);
    EXPECT_EQ(ox2_playback_device_is_real_time(&playback, &e.error), 1);
    // Nothing has been started on this device, so it reports STOPPED, and setting the speed and
    // the real-time flag must not change that.
    EXPECT_EQ(ox2_playback_device_get_current_status(&playback, &e.error), OX2_PLAYBACK_STATUS_STOPPED);
    EXPECT_EQ(ox2_is_device_extendable_to(&playback, OX2_EXTENSION_PLAYBACK, &e.error), 1);
    EXPECT_EQ(e.error, nullptr);
}

// Registering a second callback adds to the first instead of replacing it, and the device keeps
// both until it is destroyed.
TEST(ApiRecordPlayback, TwoStatusCallbacksAreBothCalledAndReleasedWithTheDevice) {
    int calls = 0, releases = 0;
    {
        // The rig and the handle share the device, so both must go out of scope before the
        // releases are counted; hence the inner block, with the counters outside it.
        playback_rig played({});
        ox2_device playback{nullptr, nullptr, played.device};
        error_record e;
        ox2_playback_device_set_status_changed_callback(&playback, new counting_status_callback(calls, releases),
                                                        &e.error);
        ox2_playback_device_set_status_changed_callback(&playback, new counting_status_callback(calls, releases),
                                                        &e.error);
        ox2_playback_device_pause(&playback, &e.error);
        // One pause is one status change delivered to two callbacks, which makes 2 calls. No
        // release may have happened while the device lives.
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(releases, 0);
        EXPECT_EQ(e.error, nullptr);
    }
    EXPECT_EQ(releases, 2);
}

// The callback owns both lists and must delete them, including the one it does not read. It adds
// the number of new devices to the integer passed as user data.
void count_added(ox2_device_list* removed, ox2_device_list* added, void* user) {
    ox2_error* e = nullptr;
    *static_cast<int*>(user) += ox2_get_device_count(added, &e);
    ox2_delete_device_list(removed);
    ox2_delete_device_list(added);
}

// The context does not keep an added file's device alive. While a handle to it exists the device
// is listed and its file cannot be added again; once the last handle goes, both effects end.
TEST(ApiRecordPlayback, AFileIsAddedOnceWhileItsDeviceLivesAndListedThatLong) {
    recorded_files files;
    error_record e;
    int added = 0;
    ox2_set_devices_changed_callback(&files.handle, count_added, &added, &e.error);
    {
        auto first = files.add("a.bag", e);
        ASSERT_TRUE(first);
        EXPECT_STREQ(ox2_playback_device_get_file_path(first.get(), &e.error), "a.bag");
        EXPECT_EQ(files.rig.ctx->query_devices().size(), 1u);
        EXPECT_EQ(added, 1);
        // A handle created from the list is a new object around the same device, which is why the
        // device pointers are compared and not the handles. It needs its own delete, apart from
        // the list's.
        auto* listed = ox2_query_devices(&files.handle, &e.error);
        ox2_device* same = ox2_create_device(listed, 0, &e.error);
        EXPECT_EQ(same->device, first->device);
        ox2_delete_device(same);
        ox2_delete_device_list(listed);
        // A separate record, because e has to remain null up to the check at the end of the test.
        error_record again;
        EXPECT_FALSE(files.add("a.bag", again));
        EXPECT_EQ(again.message(), "File \"a.bag\" already loaded to context");
        EXPECT_EQ(again.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
    }
    // The handle named first was the last one, so leaving the block removed the device from the
    // listing without any explicit remove call.
    EXPECT_TRUE(files.rig.ctx->query_devices().empty());
    // The name is free again. The temporary handle returned here is deleted at the end of the
    // statement.
    EXPECT_TRUE(files.add("a.bag", e));
    // Removing a name the context does not know is accepted silently.
    ox2_context_remove_device(&files.handle, "never-added.bag", &e.error);
    EXPECT_EQ(e.error, nullptr);
}

// Both refusals have to come before the target is opened for writing, since opening it would
// already destroy its content.
TEST(ApiRecordPlayback, ARecordDeviceThatCannotBeMadeLeavesTheFileUntouched) {
    scratch_file target("ox2-record-target");
    { std::ofstream(target.path()) << "keep me"; }
    playback_rig played({});
    ox2_device playback{nullptr, nullptr, played.device};
    error_record e;
    // Recording a playback device fails while the recorder is being built: its sensors do not
    // implement the hook named in the message, which gives the NOT_IMPLEMENTED type.
    EXPECT_EQ(ox2_create_record_device(&playback, target.path().c_str(), &e.error), nullptr);
    EXPECT_EQ(e.message(), "playback_sensor::register_before_streaming_changes_callback");
    EXPECT_EQ(e.type(), OX2_EXCEPTION_TYPE_NOT_IMPLEMENTED);
    std::string content;
    std::getline(std::ifstream(target.path()), content);
    EXPECT_EQ(content, "keep me");

    // A file this process plays is refused too.
    played.reader->name = target.path();
    playback_rig reading({});
    reading.reader->name = target.path();
    // This player must stay alive during the call below, because the refusal depends on the file
    // being in play at that moment. The device to record is a live one here, so the earlier
    // NOT_IMPLEMENTED error cannot hide the result.
    liborvix::playback_device player(nullptr, reading.reader);
    ox2_device live{nullptr, nullptr, std::make_shared<liborvix::software_device>()};
    error_record refused;
    EXPECT_EQ(ox2_create_record_device(&live, target.path().c_str(), &refused.error), nullptr);
    EXPECT_EQ(refused.message(), "File \"" + target.path() + "\" is being played");
    EXPECT_EQ(refused.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);
}

TEST(ApiRecordPlayback, ARecordDeviceNamesItsFileAndReplacesItOnlyOnceMade) {
    scratch_file target("ox2-record-made");
    ox2_device live{nullptr, nullptr, std::make_shared<liborvix::software_device>()};
    error_record e;
    ox2_device* recorder = ox2_create_record_device(&live, target.path().c_str(), &e.error);
    ASSERT_TRUE(recorder) << e.message();
    EXPECT_STREQ(ox2_record_device_filename(recorder, &e.error), target.path().c_str());
    EXPECT_EQ(ox2_is_device_extendable_to(recorder, OX2_EXTENSION_RECORD, &e.error), 1);
    ox2_record_device_pause(recorder, &e.error);
    ox2_record_device_resume(recorder, &e.error);
    EXPECT_EQ(e.error, nullptr);
    // Deleting the handle ends the recording; the file is read only after that.
    ox2_delete_device(recorder);
    std::ifstream file(target.path(), std::ios::binary);
    // The expected header is 12 characters and a newline, 13 bytes in all. Binary mode keeps the
    // newline from being translated on platforms that do so.
    std::string magic(13, '\0');
    file.read(&magic[0], 13);
    EXPECT_EQ(magic, "#ROSBAG V2.0\n");
}

// A path that cannot be written: the error names the file as the caller gave it, not the name the
// recording is first written under.
TEST(ApiRecordPlayback, AnUnwritablePathIsNamedAsTheCallerGaveIt) {
    // The scratch path is not a folder, so a file below it cannot be opened for writing.
    scratch_file not_a_folder("ox2-record-unwritable");
    const std::string path = not_a_folder.path() + "/out.bag";
    ox2_device live{nullptr, nullptr, std::make_shared<liborvix::software_device>()};
    error_record e;
    EXPECT_EQ(ox2_create_record_device(&live, path.c_str(), &e.error), nullptr);
    EXPECT_EQ(e.message(), "Error opening file: " + path);
    EXPECT_EQ(e.type(), OX2_EXCEPTION_TYPE_IO);
}
