// The device side of one VideoStreaming interface: probe and commit, and the bulk endpoint
// that carries its frames (manual emission or the frame clock).
#pragma once

#include <thread>

#include "device_core.h"
#include "negotiation.h"

namespace usbsim {

// Requests arrive through the handler with the device lock held, while the stream overrides are
// called from test code and the clock runs on its own thread, so the state below is shared between
// threads. The device core and the streaming descriptor are held by reference and must outlive the
// endpoint.
class stream_endpoint final : public stream {
 public:
  stream_endpoint(device_core& core, const streaming_desc& desc, const video_function_desc& function,
                  streaming_layout where);
  ~stream_endpoint() override;
  stream_endpoint(const stream_endpoint&) = delete;
  stream_endpoint& operator=(const stream_endpoint&) = delete;

  // Called with the device lock held.
  control_outcome handle_control(uint8_t request, uint8_t selector, uint16_t length, const bytes& data_out);
  // The handler calls this on a set-interface, clear-halt or reset request, when the claiming host
  // closes the device, and on disconnect.
  void stop_locked();
  // Asked once per IN URB before it is queued; a true answer completes that URB with -EPIPE and it
  // never reaches the pipe.
  bool take_stall_locked();  // true when the next submitted transfer is to stall

  uint8_t interface_number() const override { return where_.interface_number; }
  uint8_t endpoint() const override { return where_.endpoint; }
  bool streaming() const override;
  bool wait_streaming(bool on, std::chrono::milliseconds timeout) const override;
  std::optional<probe_control> committed() const override;
  probe_control current_probe() const override;
  void override_max_video_frame_size(std::optional<uint32_t> value) override;
  void override_max_payload_size(std::optional<uint32_t> value) override;
  void stall_transfers(int count) override;
  int stalled_transfers() const override;
  uint32_t emit_frame(const frame_options& options) override;
  void emit_payload(bytes payload) override;
  void set_frame_clock(bool on, const frame_options& options) override;
  void set_frame_writer(std::function<void(uint32_t number, frame_options& options)> writer) override;
  uint32_t frames_emitted() const override;
  size_t queued_transfers() const override;
  bool wait_drained(std::chrono::milliseconds timeout) const override;

 private:
  using lock_guard = std::lock_guard<std::recursive_mutex>;
  // The probe and commit block has a different size in different UVC versions, so its length
  // follows bcd_uvc_.
  size_t block_length() const { return probe_length(bcd_uvc_); }
  probe_control setting_with_interval(bool longest) const;
  control_outcome read(uint8_t request, uint8_t selector, uint16_t length) const;
  control_outcome write(uint8_t selector, uint16_t length, const bytes& data_out);
  uint32_t frame_size_locked() const;
  uint32_t emit_locked(const frame_options& options);
  std::chrono::nanoseconds frame_period_locked() const;
  void clock_loop();
  // at() throws if the core has no pipe for this endpoint, so the entry must exist before anything
  // is emitted.
  in_pipe& pipe() const { return core_.in_pipes.at(where_.endpoint); }

  device_core& core_;
  const streaming_desc& desc_;
  const uint16_t bcd_uvc_;
  const uint32_t clock_frequency_;
  const streaming_layout where_;

  probe_overrides overrides_;
  int stalls_left_ = 0;
  int stalls_answered_ = 0;
  probe_control probe_;
  std::optional<probe_control> commit_;
  bool streaming_ = false;
  bool fid_ = false;
  uint32_t frame_number_ = 0;
  uint32_t frames_emitted_ = 0;
  bool clock_on_ = false;
  frame_options clock_options_;
  std::function<void(uint32_t, frame_options&)> writer_;
  frame_options written_;  // the writer's options, reused frame after frame
  bool quit_ = false;
  // Declared last, so the fields above are initialized before it. It must be joined before it is
  // destroyed, because destroying a joinable std::thread terminates the process.
  std::thread clock_thread_;
};

}  // namespace usbsim
