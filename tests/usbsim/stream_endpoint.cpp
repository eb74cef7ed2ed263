/*
 * Simulates one video streaming interface, from negotiation to the payloads on its bulk pipe. Host
 * control requests read or write the probe and commit settings, and an accepted commit turns
 * streaming on. Frames come from a test calling emit_frame or from a clock thread, and both go
 * through emit_locked, which numbers the frame, cuts it into payloads and queues them on the IN
 * pipe. All of this state is guarded by the core's mutex; methods ending in _locked expect the
 * caller to hold it.
 */
#include "stream_endpoint.h"

#include <algorithm>

#include "payload.h"
#include "uvc_codes.h"
#include "wire.h"

namespace usbsim {

stream_endpoint::stream_endpoint(device_core& core, const streaming_desc& desc, const video_function_desc& function,
                                 streaming_layout where)
    : core_(core), desc_(desc), bcd_uvc_(function.bcd_uvc), clock_frequency_(function.clock_frequency), where_(where) {
  // Gives the host a usable current setting before its first probe.
  probe_ = default_setting(desc_, bcd_uvc_, clock_frequency_, overrides_);
}

stream_endpoint::~stream_endpoint() {
  {
    // The lock must be released before the join, because the clock thread needs the mutex to wake,
    // see quit_ and leave.
    lock_guard lock(core_.mutex);
    quit_ = true;
    core_.changed.notify_all();
  }
  if (clock_thread_.joinable()) clock_thread_.join();
}

control_outcome stream_endpoint::handle_control(uint8_t request, uint8_t selector, uint16_t length,
                                                const bytes& data_out) {
  if (selector != vs_probe_control && selector != vs_commit_control) return control_outcome::stall();
  if (request == set_cur) return write(selector, length, data_out);
  return read(request, selector, length);
}

void stream_endpoint::stall_transfers(int count) {
  lock_guard lock(core_.mutex);
  stalls_left_ = count;
}

int stream_endpoint::stalled_transfers() const {
  lock_guard lock(core_.mutex);
  return stalls_answered_;
}

// A positive count is used up one stall at a time, zero means no stall, and a negative count
// stalls without end. Each stall given is counted for stalled_transfers.
bool stream_endpoint::take_stall_locked() {
  if (stalls_left_ == 0) return false;
  if (stalls_left_ > 0) --stalls_left_;
  ++stalls_answered_;
  return true;
}

// Answers the minimum and maximum requests: the current probe with only its interval replaced. If
// the probe's format or frame index is not offered, it comes back unchanged.
probe_control stream_endpoint::setting_with_interval(bool longest) const {
  probe_control c = probe_;
  if (c.bFormatIndex < 1 || c.bFormatIndex > desc_.formats.size()) return c;
  const format_desc& format = desc_.formats[c.bFormatIndex - 1];
  if (c.bFrameIndex < 1 || c.bFrameIndex > format.frames.size()) return c;
  const frame_desc& frame = format.frames[c.bFrameIndex - 1];
  if (frame.range) {
    c.dwFrameInterval = longest ? frame.range->max : frame.range->min;
  } else if (!frame.intervals.empty()) {
    c.dwFrameInterval = longest ? *std::max_element(frame.intervals.begin(), frame.intervals.end())
                                : *std::min_element(frame.intervals.begin(), frame.intervals.end());
  }
  return c;
}

control_outcome stream_endpoint::read(uint8_t request, uint8_t selector, uint16_t length) const {
  const size_t block = block_length();
  if (desc_.formats.empty()) return control_outcome::stall();
  probe_control answer;
  switch (request) {
    // Before the first commit, reading the commit control returns the probe setting.
    case get_cur: answer = selector == vs_commit_control && commit_ ? *commit_ : probe_; break;
    case get_min: answer = setting_with_interval(false); break;
    case get_max: answer = setting_with_interval(true); break;
    case get_def: answer = default_setting(desc_, bcd_uvc_, clock_frequency_, overrides_); break;
    case get_res: answer = probe_control{}; break;
    case get_len: {
      bytes len;
      put_u16(len, block);
      return control_outcome{false, len};
    }
    case get_info: return control_outcome{false, bytes{0x03}};
    default: return control_outcome::stall();
  }
  bytes out = answer.serialize(block);
  // The host may ask for fewer bytes than the block holds and then gets its beginning; asking for
  // more adds nothing.
  out.resize(std::min<size_t>(out.size(), length));
  return control_outcome{false, out};
}

control_outcome stream_endpoint::write(uint8_t selector, uint16_t length, const bytes& data_out) {
  // A write must have exactly the block length of this UVC version, otherwise it stalls and the
  // settings stay as they were.
  if (length != block_length() || desc_.formats.empty()) return control_outcome::stall();
  const probe_control asked = probe_control::parse(data_out.data(), data_out.size());
  const probe_control accepted = negotiate(desc_, bcd_uvc_, clock_frequency_, asked, overrides_);
  if (selector == vs_probe_control) {
    probe_ = accepted;
  } else {
    commit_ = accepted;
    // A commit also replaces the probe setting, so a later probe read agrees with what is
    // streaming. The signal below wakes a frame clock waiting for streaming to start.
    probe_ = accepted;
    streaming_ = true;
  }
  core_.changed.notify_all();
  return control_outcome{};
}

// Drops what is queued on the pipe but keeps commit_, so a commit read still returns the last
// setting.
void stream_endpoint::stop_locked() {
  streaming_ = false;
  pipe().clear_transfers();
  core_.changed.notify_all();
}

bool stream_endpoint::streaming() const {
  lock_guard lock(core_.mutex);
  return streaming_;
}

// streaming_ is read inside the condition, which runs with the lock held.
bool stream_endpoint::wait_streaming(bool on, std::chrono::milliseconds timeout) const {
  return core_.wait(timeout, [&] { return streaming_ == on; });
}

std::optional<probe_control> stream_endpoint::committed() const {
  lock_guard lock(core_.mutex);
  return commit_;
}

probe_control stream_endpoint::current_probe() const {
  lock_guard lock(core_.mutex);
  return probe_;
}

void stream_endpoint::override_max_video_frame_size(std::optional<uint32_t> value) {
  lock_guard lock(core_.mutex);
  overrides_.max_video_frame_size = value;
}

void stream_endpoint::override_max_payload_size(std::optional<uint32_t> value) {
  lock_guard lock(core_.mutex);
  overrides_.max_payload_size = value;
}

// Uses the committed setting, or the probe before any commit. Index 0 is taken as 1, and an index
// past the end gives size 0.
uint32_t stream_endpoint::frame_size_locked() const {
  const probe_control& c = commit_ ? *commit_ : probe_;
  const size_t format_index = std::max<size_t>(c.bFormatIndex, 1);
  if (format_index > desc_.formats.size()) return 0;
  const format_desc& format = desc_.formats[format_index - 1];
  const size_t frame_index = std::max<size_t>(c.bFrameIndex, 1);
  if (frame_index > format.frames.size()) return 0;
  return frame_bytes(format, format.frames[frame_index - 1]);
}

// Does not look at streaming_, so a test can queue frames before the host commits.
uint32_t stream_endpoint::emit_locked(const frame_options& given) {
  const frame_mark mark{core_.mark, ++frame_number_};
  const frame_options* chosen = &given;
  if (writer_) {
    // The writer edits a copy, so its changes do not leak into the caller's options or into
    // clock_options_ for the next frame. It runs with the lock held.
    written_ = given;
    writer_(mark.number, written_);
    chosen = &written_;
  }
  const frame_options& options = *chosen;
  const bytes data = options.data ? *options.data : frame_pattern(mark, options.size.value_or(frame_size_locked()));
  // An explicit size wins over the committed one. With neither, 0 makes frame_payloads put the
  // whole frame in one payload.
  const uint32_t payload_size = options.payload_size ? options.payload_size
                                : commit_                ? commit_->dwMaxPayloadTransferSize
                                                         : 0;
  // Flipped once per frame before cutting, so all payloads of a frame carry the same bit and the
  // next frame differs.
  if (options.toggle_fid) fid_ = !fid_;
  for (auto& p : frame_payloads(data, options, payload_size, fid_, mark))
    pipe().add_transfer(std::move(p), mark.number, core_.done);
  ++frames_emitted_;
  core_.changed.notify_all();
  return mark.number;
}

uint32_t stream_endpoint::emit_frame(const frame_options& options) {
  lock_guard lock(core_.mutex);
  return emit_locked(options);
}

void stream_endpoint::emit_payload(bytes payload) {
  lock_guard lock(core_.mutex);
  // Sent as given, with no header added and tag 0 in place of a frame number. It does not count in
  // frames_emitted.
  pipe().add_transfer(std::move(payload), 0, core_.done);
  core_.changed.notify_all();
}

void stream_endpoint::set_frame_writer(std::function<void(uint32_t, frame_options&)> writer) {
  lock_guard lock(core_.mutex);
  writer_ = std::move(writer);
}

void stream_endpoint::set_frame_clock(bool on, const frame_options& options) {
  lock_guard lock(core_.mutex);
  clock_on_ = on;
  clock_options_ = options;
  // The thread is started once and then kept. Turning the clock off only parks it in clock_loop
  // until it is turned on again or the endpoint is destroyed.
  if (on && !clock_thread_.joinable()) clock_thread_ = std::thread([this] { clock_loop(); });
  core_.changed.notify_all();
}

std::chrono::nanoseconds stream_endpoint::frame_period_locked() const {
  const uint32_t interval = commit_ && commit_->dwFrameInterval ? commit_->dwFrameInterval : 333333;
  // UVC intervals are in units of 100 ns, so the fallback 333333 is about 33.3 ms, or 30 frames a
  // second.
  return std::chrono::nanoseconds(uint64_t(interval) * 100);
}

// At most two frames wait on the endpoint: a camera whose host does not read drops frames.
void stream_endpoint::clock_loop() {
  // Held for the whole loop except inside the two waits, which release it so the host and the test
  // can work.
  std::unique_lock<std::recursive_mutex> lock(core_.mutex);
  auto running = [&] { return clock_on_ && streaming_; };
  while (!quit_) {
    core_.changed.wait(lock, [&] { return quit_ || running(); });
    if (quit_) break;
    // A dropped frame still uses up its number, so the reader sees a gap: with 5 and 6 waiting, 7
    // is skipped and the next one queued may be 8. frames_emitted does not count it.
    if (pipe().queued_tags() >= 2)
      ++frame_number_;
    else
      emit_locked(clock_options_);
    // Measured from after the frame was queued, so time spent emitting is added to the period.
    const auto next = std::chrono::steady_clock::now() + frame_period_locked();
    // Ends early when the clock or streaming stops or the endpoint is being destroyed; other
    // signals do not shorten the period.
    core_.changed.wait_until(lock, next, [&] { return quit_ || !running(); });
  }
}

uint32_t stream_endpoint::frames_emitted() const {
  lock_guard lock(core_.mutex);
  return frames_emitted_;
}

size_t stream_endpoint::queued_transfers() const {
  lock_guard lock(core_.mutex);
  return pipe().queued_transfers();
}

// Relies on the core being signalled when a transfer leaves the pipe, and returns false if some
// are still queued at the timeout.
bool stream_endpoint::wait_drained(std::chrono::milliseconds timeout) const {
  return core_.wait(timeout, [&] { return pipe().queued_transfers() == 0; });
}

}  // namespace usbsim
