// URBs the host submitted, held by the device until it has data for them, and the queues that
// hand completed ones back through REAPURB.
#pragma once

#include <linux/usbdevice_fs.h>
#include <umockdev.h>

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "usbsim.h"

namespace usbsim {

// One submitted URB: the host's URB record and its buffer as umockdev mirrors them.
class urb_slot {
 public:
  urb_slot() = default;  // empty, to be filled by a move
  urb_slot(UMockdevIoctlClient* client, UMockdevIoctlData* urb, UMockdevIoctlData* buffer);
  urb_slot(urb_slot&& other) noexcept;
  urb_slot& operator=(urb_slot&& other) noexcept;
  urb_slot(const urb_slot&) = delete;
  urb_slot& operator=(const urb_slot&) = delete;
  ~urb_slot();

  usbdevfs_urb& urb() const { return *reinterpret_cast<usbdevfs_urb*>(urb_->data); }
  uint8_t* buffer() const { return buffer_ ? buffer_->data : nullptr; }
  size_t capacity() const { return buffer_ ? static_cast<size_t>(buffer_->data_len) : 0; }
  UMockdevIoctlClient* client() const { return client_; }
  gulong host_address() const { return urb_->client_addr; }
  UMockdevIoctlData* data() const { return urb_; }

  void finish(int status, size_t actual_length);

 private:
  void release();
  UMockdevIoctlClient* client_ = nullptr;
  UMockdevIoctlData* urb_ = nullptr;
  UMockdevIoctlData* buffer_ = nullptr;
};

// Completed URBs per host connection, reaped in completion order.
class completion_queue {
 public:
  void push(urb_slot slot);
  bool pop(UMockdevIoctlClient* client, urb_slot& out);
  void drop_client(UMockdevIoctlClient* client);

 private:
  std::map<UMockdevIoctlClient*, std::deque<urb_slot>> done_;
};

// A device-to-host endpoint: transfers the device wants to send meet URBs the host submitted.
// A transfer longer than an URB continues in the next one; an URB never spans two transfers
// (each transfer ends with a short packet).
class in_pipe {
 public:
  void add_urb(urb_slot slot, completion_queue& done);
  void add_transfer(bytes data, uint32_t tag, completion_queue& done);
  bool cancel(UMockdevIoctlClient* client, gulong host_address, completion_queue& done);
  void fail_all(int status, completion_queue& done);
  void drop_client(UMockdevIoctlClient* client);
  void clear_transfers() { transfers_.clear(); }

  size_t pending_urbs() const { return urbs_.size(); }
  size_t queued_transfers() const { return transfers_.size(); }
  size_t queued_tags() const;  // distinct tags among queued transfers

 private:
  struct transfer {
    bytes data;
    size_t sent = 0;
    uint32_t tag = 0;
  };
  void pump(completion_queue& done);

  std::deque<urb_slot> urbs_;
  std::deque<transfer> transfers_;
};

}  // namespace usbsim
