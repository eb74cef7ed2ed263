/*
 * Answers the usbdevfs ioctls that hosts issue on one camera's device node. umockdev signals enter
 * through static callbacks, which take the device lock and pass the request to dispatch(). A
 * submitted URB is either held in an IN pipe or the unanswered list, or goes straight to the
 * completion queue, from which reap() hands it back. Asynchronous and synchronous control requests
 * share one router. The handler also tracks connected hosts, so that closing the device gives up
 * their URBs and claims and stops the streams they had claimed.
 */
#include "usbdevfs_handler.h"

#include <sys/ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

namespace usbsim {
namespace {

// Reaping after a disconnect is promised here, so dispatch() must keep serving reaps before it
// checks the connection.
constexpr uint32_t capabilities = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION |
                                  USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_BULK_SCATTER_GATHER |
                                  USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

// A piece of the host's memory that umockdev mirrors for this ioctl; written back on completion.
class host_memory {
 public:
  // A length of 0 resolves nothing and leaves the object false without an error, so callers with
  // optional data must check the length before treating false as a fault.
  host_memory(UMockdevIoctlData* parent, size_t offset, size_t length)
      : data_(length ? umockdev_ioctl_data_resolve(parent, offset, length, &error_) : nullptr) {}
  ~host_memory() {
    if (data_) g_object_unref(data_);
    if (error_) g_error_free(error_);
  }
  host_memory(const host_memory&) = delete;
  host_memory& operator=(const host_memory&) = delete;

  explicit operator bool() const { return data_ != nullptr; }
  UMockdevIoctlData* get() const { return data_; }
  // Use only after the object has tested true, since the pointer is not checked here.
  template <typename T>
  T& as() const { return *reinterpret_cast<T*>(data_->data); }

 private:
  // Must stay declared before data_: members are initialized in this order, and resolving data_
  // may write an error here that a later initializer would wipe.
  GError* error_ = nullptr;
  UMockdevIoctlData* data_;
};

// A speed between two steps falls to the lower one: 480 is high speed, 100 is full speed, 1 is low
// speed.
uint8_t speed_code(unsigned mbps) {
  if (mbps >= 5000) return USB_SPEED_SUPER;
  if (mbps >= 480) return USB_SPEED_HIGH;
  if (mbps >= 12) return USB_SPEED_FULL;
  return USB_SPEED_LOW;
}

}  // namespace

usbdevfs_handler::usbdevfs_handler(device_core& core, control_router& router, firmware_endpoint& firmware,
                                   std::vector<stream_endpoint*> streams)
    : core_(core), router_(router), firmware_(firmware), streams_(std::move(streams)),
      base_(static_cast<UMockdevIoctlBase*>(g_object_new(UMOCKDEV_TYPE_IOCTL_BASE, nullptr))) {
  // The callbacks receive a plain pointer to this object, so they have to be disconnected before
  // it is destroyed.
  g_signal_connect(base_, "handle-ioctl", G_CALLBACK(on_ioctl), this);
  g_signal_connect(base_, "client-connected", G_CALLBACK(on_client_connected), this);
  g_signal_connect(base_, "client-vanished", G_CALLBACK(on_client_vanished), this);
}

// Signals are stopped first, so no callback can touch the host list while its references are being
// dropped.
usbdevfs_handler::~usbdevfs_handler() {
  stop_signals();
  for (UMockdevIoctlClient* host : hosts_) g_object_unref(host);
  g_object_unref(base_);
}

void usbdevfs_handler::stop_signals() {
  // Disconnecting comes before the barrier below; the other way round, a new handler could start
  // after the wait.
  g_signal_handlers_disconnect_by_data(base_, this);
  // A handler already running on the umockdev worker holds the camera's lock; taking it once
  // waits for that handler to finish and orders its last reads before the camera's teardown.
  std::lock_guard<std::recursive_mutex> barrier(core_.mutex);
}

gboolean usbdevfs_handler::on_ioctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* handler = static_cast<usbdevfs_handler*>(self);
  answer a;
  {
    std::lock_guard<std::recursive_mutex> lock(handler->core_.mutex);
    a = handler->dispatch(client, umockdev_ioctl_client_get_request(client), umockdev_ioctl_client_get_arg(client));
    // An ioctl may change claims, queues or streaming state, so threads waiting on the device
    // check their conditions again.
    handler->core_.changed.notify_all();
  }
  // The reply is sent after the lock is released. An error goes out as -1 with its errno, whatever
  // result the answer holds.
  umockdev_ioctl_client_complete(client, a.error ? -1 : a.result, a.error);
  // TRUE marks the ioctl as handled, so umockdev does not go on to its own handling.
  return TRUE;
}

void usbdevfs_handler::on_client_connected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* handler = static_cast<usbdevfs_handler*>(self);
  std::lock_guard<std::recursive_mutex> lock(handler->core_.mutex);
  handler->forget_closed_hosts();
  // The extra reference keeps the client pointer valid for URBs and claims that compare against
  // it, until client_vanished() drops it.
  handler->hosts_.push_back(static_cast<UMockdevIoctlClient*>(g_object_ref(client)));
}

void usbdevfs_handler::on_client_vanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
  auto* handler = static_cast<usbdevfs_handler*>(self);
  std::lock_guard<std::recursive_mutex> lock(handler->core_.mutex);
  handler->client_vanished(client);
  handler->core_.changed.notify_all();
}

// Asks the connections themselves, so a host that has closed the node is not counted even if its
// vanished signal has not been handled yet.
bool usbdevfs_handler::opened_locked() {
  forget_closed_hosts();
  return !hosts_.empty();
}

void usbdevfs_handler::forget_closed_hosts() {
  // Closed hosts are collected first, because client_vanished() erases from hosts_ and would
  // invalidate the loop over it.
  std::vector<UMockdevIoctlClient*> closed;
  for (UMockdevIoctlClient* host : hosts_)
    if (!umockdev_ioctl_client_get_connected(host)) closed.push_back(host);
  for (UMockdevIoctlClient* host : closed) client_vanished(host);
}

// The host closed the device: its URBs and claims go, as when a usbdevfs file is closed. The
// streams it had claimed stop and drop what they had queued, so the next opener starts clean.
void usbdevfs_handler::client_vanished(UMockdevIoctlClient* client) {
  // These URBs are dropped without a completion, since the connection that would reap them is
  // gone.
  for (auto& [endpoint, pipe] : core_.in_pipes) pipe.drop_client(client);
  core_.unanswered.erase(std::remove_if(core_.unanswered.begin(), core_.unanswered.end(),
                                        [&](const urb_slot& s) { return s.client() == client; }),
                         core_.unanswered.end());
  core_.done.drop_client(client);
  for (unsigned i = 0; i < core_.interfaces.size(); ++i) {
    if (core_.interfaces[i].claimed_by != client) continue;
    core_.interfaces[i].claimed_by = nullptr;
    stop_streams_of(i);
  }
  auto known = std::find(hosts_.begin(), hosts_.end(), client);
  // A client may be reported both by the signal and by forget_closed_hosts(); the second report
  // ends here, so the reference is dropped only once.
  if (known == hosts_.end()) return;
  hosts_.erase(known);
  g_object_unref(client);  // last: the client may go with it
}

// Held URBs are not thrown away but completed with -ENODEV, so the host can still reap them. Once
// they are drained, reap() itself answers ENODEV.
void usbdevfs_handler::disconnect_locked() {
  core_.connected = false;
  for (urb_slot& slot : core_.unanswered) {
    slot.finish(-ENODEV, 0);
    core_.done.push(std::move(slot));
  }
  // The slots were moved into the completion queue, so only empty ones are left to clear.
  core_.unanswered.clear();
  for (auto& [endpoint, pipe] : core_.in_pipes) {
    pipe.fail_all(-ENODEV, core_.done);
    pipe.clear_transfers();
  }
  for (stream_endpoint* s : streams_) s->stop_locked();
}

usbdevfs_handler::answer usbdevfs_handler::dispatch(UMockdevIoctlClient* client, unsigned long request,
                                                    UMockdevIoctlData* arg) {
  // Reaping comes before the connection check, because a host must be able to collect its failed
  // URBs after an unplug.
  if (request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY) return reap(client, arg);
  if (!core_.connected) return {0, ENODEV};
  // Serves the ioctls whose argument is a single unsigned number: it reads the number from host
  // memory and passes it to the given member.
  auto number_at = [&](answer (usbdevfs_handler::*op)(UMockdevIoctlClient*, unsigned)) -> answer {
    host_memory n(arg, 0, sizeof(unsigned));
    if (!n) return {0, EFAULT};
    return (this->*op)(client, n.as<unsigned>());
  };
  switch (request) {
    case USBDEVFS_SUBMITURB: return submit(client, arg);
    case USBDEVFS_DISCARDURB: return discard(client, arg);
    case USBDEVFS_CONTROL: return sync_control(client, arg);
    case USBDEVFS_CLAIMINTERFACE: return number_at(&usbdevfs_handler::claim);
    case USBDEVFS_RELEASEINTERFACE: return number_at(&usbdevfs_handler::release);
    case USBDEVFS_SETINTERFACE: return set_interface(client, arg);
    case USBDEVFS_CLEAR_HALT: return number_at(&usbdevfs_handler::clear_halt);
    case USBDEVFS_GETDRIVER: return driver_name(arg);
    case USBDEVFS_IOCTL: return driver_ioctl(arg);
    case USBDEVFS_DISCONNECT_CLAIM: return disconnect_claim(client, arg);
    case USBDEVFS_RESET: return reset();
    // The speed is the ioctl's return value; nothing is written to host memory.
    case USBDEVFS_GET_SPEED: return {speed_code(core_.desc.speed_mbps), 0};
    case USBDEVFS_GET_CAPABILITIES: {
      host_memory caps(arg, 0, sizeof(uint32_t));
      if (!caps) return {0, EFAULT};
      caps.as<uint32_t>() = capabilities;
      return {};
    }
    case USBDEVFS_SETCONFIGURATION: {
      host_memory value(arg, 0, sizeof(int));
      // The request is only recorded and changes no device state; an unreadable argument is
      // recorded as 0.
      core_.record(usb_event::kind::set_configuration, 0, value ? static_cast<unsigned>(value.as<int>()) : 0, 0);
      return {};
    }
    case USBDEVFS_CONNECTINFO: {
      host_memory info(arg, 0, sizeof(usbdevfs_connectinfo));
      if (!info) return {0, EFAULT};
      info.as<usbdevfs_connectinfo>().devnum = 0;
      info.as<usbdevfs_connectinfo>().slow = 0;
      return {};
    }
    default:
      // Recorded so that a test can see which request the simulation does not answer.
      core_.record(usb_event::kind::unknown_ioctl, static_cast<unsigned>(request), 0, ENOTTY);
      return {0, ENOTTY};
  }
}

usbdevfs_handler::answer usbdevfs_handler::submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  host_memory urb(arg, 0, sizeof(usbdevfs_urb));
  if (!urb) return {0, EFAULT};
  const usbdevfs_urb& u = urb.as<usbdevfs_urb>();
  // Checked before the cast to size_t, where a negative length would turn into a huge one.
  if (u.buffer_length < 0) return {0, EINVAL};
  // Follows the buffer pointer stored inside the host's URB record, not the record's own bytes.
  host_memory buffer(urb.get(), offsetof(usbdevfs_urb, buffer), static_cast<size_t>(u.buffer_length));
  if (u.buffer_length > 0 && !buffer) return {0, EFAULT};
  // The slot takes its own references, as both host_memory objects let go when this function
  // returns.
  urb_slot slot(client, urb.get(), buffer.get());
  // Clears whatever status and length the host left in its record.
  slot.finish(0, 0);
  switch (u.type) {
    case USBDEVFS_URB_TYPE_CONTROL: return submit_control(client, std::move(slot));
    case USBDEVFS_URB_TYPE_BULK:
    case USBDEVFS_URB_TYPE_INTERRUPT: return submit_transfer(client, std::move(slot));
    default: return {0, EINVAL};
  }
}

usbdevfs_handler::answer usbdevfs_handler::submit_control(UMockdevIoctlClient* client, urb_slot slot) {
  // A control URB's buffer starts with the 8-byte setup packet. Checking this first also keeps the
  // subtraction below from wrapping: a 34-byte buffer leaves room for 26 bytes of data.
  if (slot.capacity() < 8) return {0, EINVAL};
  const setup_packet setup = setup_packet::parse(slot.buffer());
  if (setup.length > slot.capacity() - 8) return {0, EINVAL};
  const uint8_t* payload = slot.buffer() + 8;
  const bytes data_out = setup.device_to_host() ? bytes{} : bytes(payload, payload + setup.length);
  const control_router::result r = router_.handle(client, setup, data_out);
  // A submit error fails the ioctl itself and queues nothing, whereas a stall is a submitted URB
  // that completes with -EPIPE.
  if (r.submit_error) return {0, r.submit_error};
  if (r.outcome.unanswered) {
    // Held without a completion until the host discards it, closes the device, or the camera is
    // disconnected.
    core_.unanswered.push_back(std::move(slot));
    return {};
  }
  if (r.outcome.stalled) {
    slot.finish(-EPIPE, 0);
  } else if (setup.device_to_host()) {
    // An empty answer's data() may be null, which memcpy must not be given even for no bytes.
    if (!r.outcome.data.empty()) std::memcpy(slot.buffer() + 8, r.outcome.data.data(), r.outcome.data.size());
    // The reported length counts only the data, not the 8 setup bytes before it.
    slot.finish(0, r.outcome.data.size());
  } else {
    // A device may accept less than it was sent: of 26 bytes with 10 accepted, 10 are reported.
    // With no accepted count all 26 are, and the count is capped at the length requested.
    slot.finish(0, std::min<size_t>(r.outcome.accepted.value_or(setup.length), setup.length));
  }
  core_.done.push(std::move(slot));
  return {};
}

usbdevfs_handler::answer usbdevfs_handler::submit_transfer(UMockdevIoctlClient* client, urb_slot slot) {
  const uint8_t endpoint = slot.urb().endpoint;
  const auto interface_number = core_.interface_of_endpoint(endpoint);
  if (!interface_number) return {0, ENOENT};
  if (int e = core_.check_interface(client, *interface_number)) return {0, e};
  // The top bit of an endpoint address marks the device-to-host direction.
  if (endpoint & 0x80) {
    for (stream_endpoint* s : streams_) {
      // The endpoint is compared first, so a planned stall is used up only by a URB meant for that
      // stream.
      if (s->endpoint() != endpoint || !s->take_stall_locked()) continue;
      slot.finish(-EPIPE, 0);
      core_.done.push(std::move(slot));
      return {};
    }
    // If data is already queued, the URB completes inside this call and can be reaped at once.
    core_.in_pipes.at(endpoint).add_urb(std::move(slot), core_.done);
    return {};
  }
  const size_t n = slot.capacity();
  // Only data for the vendor endpoint is passed on; URBs to other OUT endpoints complete in full
  // with their data unused.
  if (core_.desc.vendor && endpoint == core_.desc.vendor->out_endpoint)
    firmware_.receive(bytes(slot.buffer(), slot.buffer() + n));
  slot.finish(0, n);
  core_.done.push(std::move(slot));
  return {};
}

usbdevfs_handler::answer usbdevfs_handler::reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  urb_slot slot;
  // An empty queue means "try again" while connected, but ENODEV once the camera is gone, which
  // tells the host that nothing more will come.
  if (!core_.done.pop(client, slot)) return {0, core_.connected ? EAGAIN : ENODEV};
  host_memory pointer(arg, 0, sizeof(void*));
  if (!pointer) return {0, EFAULT};
  // Hands the host the address of its own URB and ties in the mirrored record, so that status,
  // length and data are written back with the reply.
  umockdev_ioctl_data_set_ptr(pointer.get(), 0, slot.data());
  return {};
}

usbdevfs_handler::answer usbdevfs_handler::discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong address = 0;
  // The ioctl argument is the URB's host address itself, so it is copied as a value and not
  // resolved as memory.
  std::memcpy(&address, arg->data, sizeof address);
  for (auto& [endpoint, pipe] : core_.in_pipes)
    if (pipe.cancel(client, address, core_.done)) return {};
  auto held = std::find_if(core_.unanswered.begin(), core_.unanswered.end(), [&](const urb_slot& s) {
    return s.client() == client && s.host_address() == address;
  });
  // A URB that has already completed is no longer held anywhere, so discarding it gives EINVAL and
  // the host reaps it as usual.
  if (held == core_.unanswered.end()) return {0, EINVAL};
  urb_slot slot = std::move(*held);
  core_.unanswered.erase(held);
  // A discarded URB still goes through the completion queue, since the host expects to reap it
  // with -ENOENT.
  slot.finish(-ENOENT, 0);
  core_.done.push(std::move(slot));
  return {};
}

usbdevfs_handler::answer usbdevfs_handler::sync_control(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  host_memory xfer(arg, 0, sizeof(usbdevfs_ctrltransfer));
  if (!xfer) return {0, EFAULT};
  const usbdevfs_ctrltransfer& c = xfer.as<usbdevfs_ctrltransfer>();
  const setup_packet setup{c.bRequestType, c.bRequest, c.wValue, c.wIndex, c.wLength};
  host_memory data(xfer.get(), offsetof(usbdevfs_ctrltransfer, data), c.wLength);
  // A request without a data stage has no buffer to resolve, so only a nonzero length makes this
  // an error.
  if (c.wLength && !data) return {0, EFAULT};
  const bytes data_out = setup.device_to_host() || !c.wLength ? bytes{} : bytes(data.get()->data, data.get()->data + c.wLength);
  const control_router::result r = router_.handle(client, setup, data_out);
  if (r.submit_error) return {0, r.submit_error};
  // The timeout is reported at once instead of waiting for the time the host asked for, which
  // would hold the device lock meanwhile.
  if (r.outcome.unanswered) return {0, ETIMEDOUT};
  if (r.outcome.stalled) return {0, EPIPE};
  // The return value is the number of bytes moved, capped at the requested length as in
  // submit_control().
  if (!setup.device_to_host()) return {static_cast<long>(std::min<size_t>(r.outcome.accepted.value_or(c.wLength), c.wLength)), 0};
  if (!r.outcome.data.empty()) std::memcpy(data.get()->data, r.outcome.data.data(), r.outcome.data.size());
  return {static_cast<long>(r.outcome.data.size()), 0};
}

// Claiming an interface again by its present holder succeeds without a further check. Failed
// attempts are recorded too, with their error.
usbdevfs_handler::answer usbdevfs_handler::claim(UMockdevIoctlClient* client, unsigned interface_number) {
  int error = 0;
  if (!core_.has_interface(interface_number))
    error = ENOENT;
  else if (core_.interfaces[interface_number].claimed_by != client)
    error = core_.check_interface(client, interface_number);
  if (!error) core_.interfaces[interface_number].claimed_by = client;
  core_.record(usb_event::kind::claim, interface_number, 0, error);
  return {0, error};
}

usbdevfs_handler::answer usbdevfs_handler::release(UMockdevIoctlClient* client, unsigned interface_number) {
  // Only the host that holds the claim can release it; another host, an unclaimed interface or an
  // unknown number gives EINVAL.
  const bool ours = core_.has_interface(interface_number) && core_.interfaces[interface_number].claimed_by == client;
  const int error = ours ? 0 : EINVAL;
  if (ours) core_.interfaces[interface_number].claimed_by = nullptr;
  core_.record(usb_event::kind::release, interface_number, 0, error);
  return {0, error};
}

usbdevfs_handler::answer usbdevfs_handler::set_interface(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  host_memory s(arg, 0, sizeof(usbdevfs_setinterface));
  if (!s) return {0, EFAULT};
  const unsigned number = s.as<usbdevfs_setinterface>().interface;
  const unsigned alternate = s.as<usbdevfs_setinterface>().altsetting;
  int error = core_.check_interface(client, number);
  if (!error && alternate != 0) error = EINVAL;  // every interface has alternate setting 0 only
  if (!error) {
    core_.interfaces[number].alternate_setting = 0;
    // Selecting alternate setting 0 ends streaming on the interface even though the setting does
    // not change. A rejected request leaves the streams running.
    stop_streams_of(number);
  }
  core_.record(usb_event::kind::set_interface, number, alternate, error);
  return {0, error};
}

usbdevfs_handler::answer usbdevfs_handler::clear_halt(UMockdevIoctlClient* client, unsigned endpoint) {
  const auto interface_number = core_.interface_of_endpoint(static_cast<uint8_t>(endpoint));
  int error = interface_number ? core_.check_interface(client, *interface_number) : ENOENT;
  if (!error)
    for (stream_endpoint* s : streams_)
      if (s->endpoint() == endpoint) s->stop_locked();
  core_.record(usb_event::kind::clear_halt, endpoint, 0, error);
  return {0, error};
}

usbdevfs_handler::answer usbdevfs_handler::driver_name(UMockdevIoctlData* arg) {
  host_memory gd(arg, 0, sizeof(usbdevfs_getdriver));
  if (!gd) return {0, EFAULT};
  auto& g = gd.as<usbdevfs_getdriver>();
  if (!core_.has_interface(g.interface)) return {0, ENODATA};
  const interface_state& s = core_.interfaces[g.interface];
  // A claimed interface reports "usbfs", as the kernel does, whatever driver name is stored for
  // it.
  const std::string name = s.claimed_by ? "usbfs" : s.driver;
  if (name.empty()) return {0, ENODATA};
  std::memset(g.driver, 0, sizeof g.driver);
  // One byte less than the field is copied after zeroing it, so a long name is cut but stays
  // terminated.
  std::strncpy(g.driver, name.c_str(), sizeof g.driver - 1);
  return {};
}

usbdevfs_handler::answer usbdevfs_handler::driver_ioctl(UMockdevIoctlData* arg) {
  host_memory io(arg, 0, sizeof(usbdevfs_ioctl));
  if (!io) return {0, EFAULT};
  const auto& c = io.as<usbdevfs_ioctl>();
  // The sign is checked first, because the cast would turn -1 into a large interface number.
  if (c.ifno < 0 || !core_.has_interface(static_cast<unsigned>(c.ifno))) return {0, EINVAL};
  interface_state& s = core_.interfaces[static_cast<size_t>(c.ifno)];
  if (c.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    // Detaching where no driver is bound fails with ENODATA, so a second detach in a row reports
    // it.
    const int error = s.driver.empty() ? ENODATA : 0;
    s.driver.clear();
    core_.record(usb_event::kind::detach_driver, static_cast<unsigned>(c.ifno), 0, error);
    return {0, error};
  }
  if (c.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {  // answers 1 when a driver was bound
    const int error = s.claimed_by ? EBUSY : 0;
    // Binds again the driver the interface started with; if it had none, the name stays empty and
    // the answer is 0.
    if (!error) s.driver = s.original_driver;
    core_.record(usb_event::kind::attach_driver, static_cast<unsigned>(c.ifno), 0, error);
    return {error || s.driver.empty() ? 0 : 1, error};
  }
  return {0, ENOTTY};
}

usbdevfs_handler::answer usbdevfs_handler::disconnect_claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  host_memory dc(arg, 0, sizeof(usbdevfs_disconnect_claim));
  if (!dc) return {0, EFAULT};
  const auto& d = dc.as<usbdevfs_disconnect_claim>();
  if (!core_.has_interface(d.interface)) return {0, EINVAL};
  interface_state& s = core_.interfaces[d.interface];
  const bool named = std::strncmp(d.driver, s.driver.c_str(), sizeof d.driver) == 0;
  // Without flags a bound driver is detached whatever its name. With "uvcvideo" both bound and
  // named, the IF_DRIVER flag detaches it and the EXCEPT_DRIVER flag leaves it bound; with a
  // different name given, the two swap.
  const bool unbind = !s.driver.empty() && !((d.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named) &&
                      !((d.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named);
  if (unbind) {
    s.driver.clear();
    core_.record(usb_event::kind::detach_driver, d.interface, 0, 0);
  }
  // The claim is attempted even when the driver was left bound, and claim() decides with its own
  // checks whether it succeeds.
  return claim(client, d.interface);
}

// Streams stop and alternate settings return to 0, but claims and driver bindings stay as they
// are, so the host need not claim its interfaces again.
usbdevfs_handler::answer usbdevfs_handler::reset() {
  for (interface_state& s : core_.interfaces) s.alternate_setting = 0;
  for (stream_endpoint* s : streams_) s->stop_locked();
  core_.record(usb_event::kind::reset, 0, 0, 0);
  return {};
}

void usbdevfs_handler::stop_streams_of(unsigned interface_number) {
  for (stream_endpoint* s : streams_)
    if (s->interface_number() == interface_number) s->stop_locked();
}

}  // namespace usbsim
