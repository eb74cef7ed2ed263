/*
 * Carries URBs from submission to reaping. A pipe keeps waiting URBs and unsent transfers in two
 * queues and matches them whenever either side gains an entry; finished, cancelled and failed URBs
 * move to the completion queue of the client that submitted them. Dropping a client discards its
 * URBs without completing them. Nothing here locks, so callers must serialize access.
 */
#include "urb.h"

#include <algorithm>
#include <cstring>
#include <set>

#ifdef __SANITIZE_THREAD__
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace usbsim {

// Takes its own references, so the caller may release its own while the URB waits. A URB without
// data has a null buffer.
urb_slot::urb_slot(UMockdevIoctlClient* client, UMockdevIoctlData* urb, UMockdevIoctlData* buffer)
    : client_(client), urb_(urb), buffer_(buffer) {
  if (urb_) g_object_ref(urb_);
  if (buffer_) g_object_ref(buffer_);
}

urb_slot::urb_slot(urb_slot&& other) noexcept
    : client_(other.client_), urb_(other.urb_), buffer_(other.buffer_) {
  other.urb_ = nullptr;
  other.buffer_ = nullptr;
}

// The old objects are released before the new ones are taken over; the self check keeps a
// self-move from releasing what it is about to keep.
urb_slot& urb_slot::operator=(urb_slot&& other) noexcept {
  if (this != &other) {
    release();
    client_ = other.client_;
    urb_ = other.urb_;
    buffer_ = other.buffer_;
    other.urb_ = nullptr;
    other.buffer_ = nullptr;
  }
  return *this;
}

urb_slot::~urb_slot() { release(); }

void urb_slot::release() {
  if (buffer_) g_object_unref(buffer_);
  if (urb_) g_object_unref(urb_);
  buffer_ = nullptr;
  urb_ = nullptr;
}

void urb_slot::finish(int status, size_t actual_length) {
  urb().status = status;
  urb().actual_length = static_cast<int>(actual_length);
}

void completion_queue::push(urb_slot slot) {
  UMockdevIoctlClient* client = slot.client();
  done_[client].push_back(std::move(slot));
}

// Returns false and leaves out untouched when nothing has completed for this client.
bool completion_queue::pop(UMockdevIoctlClient* client, urb_slot& out) {
  auto it = done_.find(client);
  if (it == done_.end() || it->second.empty()) return false;
  out = std::move(it->second.front());
  it->second.pop_front();
  return true;
}

void completion_queue::drop_client(UMockdevIoctlClient* client) { done_.erase(client); }

void in_pipe::add_urb(urb_slot slot, completion_queue& done) {
  urbs_.push_back(std::move(slot));
  pump(done);
}

void in_pipe::add_transfer(bytes data, uint32_t tag, completion_queue& done) {
  transfers_.push_back(transfer{std::move(data), 0, tag});
  pump(done);
}

namespace {

// umockdev carries a URB buffer between its own thread and the library's over a socket, which
// ThreadSanitizer cannot see (umockdev is not instrumented): every frame copied in would show
// as a suppressed race, and reporting races over megabytes makes a stream crawl.
void copy_into_urb(uint8_t* buffer, const uint8_t* data, size_t n) {
#ifdef __SANITIZE_THREAD__
  __tsan_ignore_thread_begin();
#endif
  std::memcpy(buffer, data, n);
#ifdef __SANITIZE_THREAD__
  __tsan_ignore_thread_end();
#endif
}

}  // namespace

void in_pipe::pump(completion_queue& done) {
  while (!urbs_.empty() && !transfers_.empty()) {
    urb_slot slot = std::move(urbs_.front());
    urbs_.pop_front();
    transfer& t = transfers_.front();
    // A 1000-byte transfer meeting 400-byte URBs fills them with 400, 400 and 200 bytes.
    const size_t n = std::min(slot.capacity(), t.data.size() - t.sent);
    if (n) copy_into_urb(slot.buffer(), t.data.data() + t.sent, n);
    t.sent += n;
    // An empty transfer is also done after one pass, completing one URB with 0 bytes.
    if (t.sent >= t.data.size()) transfers_.pop_front();
    slot.finish(0, n);
    done.push(std::move(slot));
  }
}

bool in_pipe::cancel(UMockdevIoctlClient* client, gulong host_address, completion_queue& done) {
  // The address alone is not enough, since two host processes can use the same one.
  auto it = std::find_if(urbs_.begin(), urbs_.end(), [&](const urb_slot& s) {
    return s.client() == client && s.host_address() == host_address;
  });
  if (it == urbs_.end()) return false;
  urb_slot slot = std::move(*it);
  urbs_.erase(it);
  slot.finish(-ENOENT, 0);
  done.push(std::move(slot));
  return true;
}

// Queued transfers are left alone; a caller that wants them gone clears them separately.
void in_pipe::fail_all(int status, completion_queue& done) {
  while (!urbs_.empty()) {
    urb_slot slot = std::move(urbs_.front());
    urbs_.pop_front();
    slot.finish(status, 0);
    done.push(std::move(slot));
  }
}

void in_pipe::drop_client(UMockdevIoctlClient* client) {
  urbs_.erase(std::remove_if(urbs_.begin(), urbs_.end(), [&](const urb_slot& s) { return s.client() == client; }),
              urbs_.end());
}

// Transfers sharing a tag count once: tags 7, 7 and 8 give 2.
size_t in_pipe::queued_tags() const {
  std::set<uint32_t> tags;
  for (const auto& t : transfers_) tags.insert(t.tag);
  return tags.size();
}

}  // namespace usbsim
