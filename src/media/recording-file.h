// Opening recording files: the reader behind a played file and the writer behind a recording.
#pragma once
#include <memory>
#include <string>

#include "core/serialization.h"

namespace liborvix {

class context;
class device_interface;
class record_device;

std::shared_ptr<device_serializer::reader> open_recording_reader(const std::string& file,
                                                                 const std::shared_ptr<context>& ctx);

// A writer whose file replaces `file` only on commit(): until then an existing file stays as it
// was, and a writer dropped uncommitted leaves nothing behind. Refuses a file this process plays
// (invalid_value_exception "File "<file>" is being played").
class staged_recording_writer : public device_serializer::writer {
public:
    explicit staged_recording_writer(std::string file);
    ~staged_recording_writer() override;

    // Puts the file in place; the recording goes on into it.
    void commit();

    void write_device_description(const device_serializer::device_snapshot& description) override {
        writer_->write_device_description(description);
    }
    void write_frame(const device_serializer::stream_identifier& stream_id,
                     const device_serializer::nanoseconds& timestamp, frame_holder&& frame) override {
        writer_->write_frame(stream_id, timestamp, std::move(frame));
    }
    void write_snapshot(uint32_t device_index, const device_serializer::nanoseconds& timestamp, ox2_extension type,
                        const std::shared_ptr<extension_snapshot>& snapshot) override {
        writer_->write_snapshot(device_index, timestamp, type, snapshot);
    }
    void write_snapshot(const device_serializer::sensor_identifier& sensor_id,
                        const device_serializer::nanoseconds& timestamp, ox2_extension type,
                        const std::shared_ptr<extension_snapshot>& snapshot) override {
        writer_->write_snapshot(sensor_id, timestamp, type, snapshot);
    }
    void write_notification(const device_serializer::sensor_identifier& sensor_id,
                            const device_serializer::nanoseconds& timestamp, const notification& n) override {
        writer_->write_notification(sensor_id, timestamp, n);
    }
    const std::string& get_file_name() const override { return file_; }

private:
    std::string file_;
    std::string staging_file_;
    std::shared_ptr<device_serializer::writer> writer_;
    bool committed_ = false;
};

// A record device over a live device whose file replaces the caller's path only once recording
// begins (commit): until then an existing file stays as it was, and a record device dropped or
// finished uncommitted leaves nothing behind.
struct staged_record_device {
    std::shared_ptr<record_device> device;
    // Held weakly: the record device alone owns its writer, so finishing the recording (which
    // drops the writer) completes the file, or removes it while uncommitted.
    std::weak_ptr<staged_recording_writer> writer;

    // Puts the file in place; nothing once the recording has finished.
    void commit() const;
};

staged_record_device make_staged_record_device(std::shared_ptr<device_interface> live, const std::string& file);

}  // namespace liborvix
