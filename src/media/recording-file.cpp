/*
 * Recordings are written under a temporary name in the target's directory, and commit() renames
 * that file over the target. The writer stays open across the rename and goes on writing to the
 * same file under its final name. Reading needs no staging and opens the path directly.
 */
#include "media/recording-file.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

#include "exceptions.h"
#include "log.h"
#include "media/played-files.h"
#include "media/record/record_device.h"
#include "media/ros/ros-reader.h"
#include "media/ros/ros-writer.h"

namespace liborvix {

namespace {

// A name beside the file, unique in the process and among processes.
std::string staging_name(const std::string& file) {
    // In process 812 the first two names for "a.bag" are "a.bag.partial-812-0" and
    // "a.bag.partial-812-1".
    static std::atomic<unsigned> counter{0};
    return file + ".partial-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

std::shared_ptr<device_serializer::reader> open_recording_reader(const std::string& file,
                                                                 const std::shared_ptr<context>& ctx) {
    return std::make_shared<ros_reader>(file, ctx);
}

staged_recording_writer::staged_recording_writer(std::string file)
    : file_(std::move(file)), staging_file_(staging_name(file_)) {
    if (is_played_file(file_)) throw invalid_value_exception("File \"" + file_ + "\" is being played");
    writer_ = std::make_shared<ros_writer>(staging_file_, file_);
}

staged_recording_writer::~staged_recording_writer() {
    // The writer is released before the removal, so that closing it cannot write to a name already
    // gone.
    writer_.reset();
    if (!committed_) std::remove(staging_file_.c_str());
}

void staged_recording_writer::commit() {
    if (committed_) return;
    // A failed rename leaves committed_ false, so commit() can be called again and the destructor
    // still removes the staging file.
    std::error_code error;
    std::filesystem::rename(staging_file_, file_, error);
    if (error)
        throw io_exception("Failed to create the recording file \"" + file_ + "\": " + error.message());
    committed_ = true;
}

void staged_record_device::commit() const {
    if (auto staged = writer.lock()) staged->commit();
}

staged_record_device make_staged_record_device(std::shared_ptr<device_interface> live, const std::string& file) {
    auto writer = std::make_shared<staged_recording_writer>(file);
    return {std::make_shared<record_device>(std::move(live), writer), writer};
}

}  // namespace liborvix
