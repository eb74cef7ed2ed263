// Plain libusb access for the simulator's own tests.
#pragma once

#include <libusb.h>

#include <stdexcept>
#include <string>

#include "usbsim/usbsim.h"

// Gives tests a libusb context, device lookup and open handles for driving a camera as a host
// program would. A usb_session comes first; find() yields a device, a device_handle opens it, and
// commit_stream and pump_events work on that handle and the session's context. A device from
// find() is held only by the session's current list, so the next find() may drop it. Close handles
// before the session ends, since its destructor exits the context.
class usb_session {
 public:
  usb_session() {
    if (libusb_init(&ctx_) != 0) throw std::runtime_error("libusb_init failed");
  }
  ~usb_session() {
    if (list_) libusb_free_device_list(list_, 1);
    libusb_exit(ctx_);
  }
  usb_session(const usb_session&) = delete;
  usb_session& operator=(const usb_session&) = delete;

  libusb_context* context() const { return ctx_; }

  // The device at a bus address, from a fresh device list (held until the session ends).
  libusb_device* find(uint8_t bus, uint8_t address) {
    if (list_) libusb_free_device_list(list_, 1);
    const ssize_t n = libusb_get_device_list(ctx_, &list_);
    // libusb reports failure as a negative count, which skips the loop and ends in null.
    for (ssize_t i = 0; i < n; ++i)
      if (libusb_get_bus_number(list_[i]) == bus && libusb_get_device_address(list_[i]) == address) return list_[i];
    return nullptr;
  }

  static std::string port_path(libusb_device* dev) {
    uint8_t ports[8];
    const int n = libusb_get_port_numbers(dev, ports, 8);
    std::string text = std::to_string(libusb_get_bus_number(dev)) + "-";
    // Ports 2 and 3 on bus 1 at address 5 give "1-2.3-5".
    for (int i = 0; i < n; ++i) text += (i ? "." : "") + std::to_string(ports[i]);
    return text + "-" + std::to_string(libusb_get_device_address(dev));
  }

  static usbsim::bytes config_descriptor_bytes(libusb_device* dev) {
    libusb_device_handle* h = nullptr;
    if (libusb_open(dev, &h) != 0) return {};
    usbsim::bytes out(4096);
    const int n = libusb_get_descriptor(h, LIBUSB_DT_CONFIG, 0, out.data(), static_cast<int>(out.size()));
    libusb_close(h);
    // A failed read returns a negative count, which must not reach the cast; it gives empty bytes,
    // as a failed open does.
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
  }

 private:
  libusb_context* ctx_ = nullptr;
  libusb_device** list_ = nullptr;
};

class device_handle {
 public:
  explicit device_handle(libusb_device* dev) {
    if (dev && libusb_open(dev, &h_) != 0) h_ = nullptr;
  }
  ~device_handle() {
    if (h_) libusb_close(h_);
  }
  device_handle(const device_handle&) = delete;
  device_handle& operator=(const device_handle&) = delete;
  explicit operator bool() const { return h_ != nullptr; }
  libusb_device_handle* get() const { return h_; }

 private:
  libusb_device_handle* h_ = nullptr;
};

// Runs libusb's event handling until `done` holds or about five seconds pass.
template <typename Done>
bool pump_events(libusb_context* ctx, Done done) {
  // 500 passes of at most 10 ms make up the five seconds; `done` is tested before each pass, so a
  // condition that already holds costs no wait.
  for (int i = 0; i < 500 && !done(); ++i) {
    timeval tv{0, 10000};
    libusb_handle_events_timeout_completed(ctx, &tv, nullptr);
  }
  return done();
}

// Sends probe and commit for a format and frame as a host would (block length by UVC version).
inline void commit_stream(libusb_device_handle* h, uint8_t interface_number, size_t block_length, uint8_t format,
                          uint8_t frame, uint32_t interval) {
  usbsim::probe_control c;
  c.bmHint = 1;
  c.bFormatIndex = format;
  c.bFrameIndex = frame;
  c.dwFrameInterval = interval;
  for (uint16_t selector : {1, 2}) {
    usbsim::bytes block = c.serialize(block_length);
    // The selector goes in the high byte, so wValue is 0x0100 and then 0x0200.
    const int r = libusb_control_transfer(h, 0x21, 0x01, static_cast<uint16_t>(selector << 8), interface_number,
                                          block.data(), static_cast<uint16_t>(block.size()), 1000);
    if (r != static_cast<int>(block_length)) throw std::runtime_error("probe/commit failed");
  }
}
