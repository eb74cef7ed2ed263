// The umockdev testbed: sysfs entries for host controller, hubs and cameras, device nodes
// answered by each camera's usbdevfs handler, and plug/unplug uevents.
#include <umockdev.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "sim_camera.h"
#include "wire.h"

namespace usbsim {
namespace {

// The root hubs of all buses are placed under this one controller.
constexpr const char* controller_path = "/sys/devices/pci0000:00/0000:00:14.0";

std::string hex2(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02x", v & 0xFF);
  return b;
}
std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v & 0xFFFF);
  return b;
}
// Pads with zeros as usbdevfs node names need: bus 1, address 7 becomes bus/usb/001/007.
std::string three_digits(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%03u", v);
  return b;
}

// The attributes and properties libusb and udev read for one USB device.
struct usb_node {
  uint8_t bus = 1;
  uint8_t address = 1;
  uint16_t vendor = 0, product = 0, bcd_device = 0, bcd_usb = 0x0200;
  uint8_t device_class = 0, subclass = 0, protocol = 0, interfaces = 1;
  unsigned speed_mbps = 480;
  std::string devpath, manufacturer, product_name, serial;
  bytes descriptors;  // device descriptor followed by the configuration
};

// The high half of a byte comes first, so 0x1F gives "1F".
std::string hex_upper(const bytes& data) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint8_t b : data) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xF]);
  }
  return out;
}

// One device in umockdev's record format ("A:" values carry a literal \n; hex in upper case).
std::string usb_record(const usb_node& n, const std::string& sysfs_path) {
  // Each bus owns 128 minors and addresses start at 1: bus 1 address 5 gives 4, bus 2 address 3
  // gives 128 + 2 = 130.
  const unsigned minor = (n.bus - 1u) * 128u + n.address - 1u;
  const std::string node = "bus/usb/" + three_digits(n.bus) + "/" + three_digits(n.address);
  char version[16];
  // The major part is padded with a space, not a zero, as the kernel prints it: 0x0200 becomes "
  // 2.00".
  std::snprintf(version, sizeof version, "%2x.%02x", n.bcd_usb >> 8, n.bcd_usb & 0xFF);
  char interfaces[8];
  std::snprintf(interfaces, sizeof interfaces, "%2u", unsigned(n.interfaces));
  // Record paths are relative to the sysfs mount, so "/sys/devices/x" is written as "/devices/x".
  std::string r = "P: " + sysfs_path.substr(std::strlen("/sys")) + "\n";
  r += "N: " + node + "=" + hex_upper(n.descriptors) + "\n";
  auto e = [&](const std::string& key, const std::string& value) { r += "E: " + key + "=" + value + "\n"; };
  auto a = [&](const std::string& key, const std::string& value) { r += "A: " + key + "=" + value + "\\n\n"; };
  e("DEVNAME", "/dev/" + node);
  e("DEVTYPE", "usb_device");
  e("DRIVER", "usb");
  e("PRODUCT", hex4(n.vendor) + "/" + hex4(n.product) + "/" + hex4(n.bcd_device));
  e("TYPE", std::to_string(n.device_class) + "/" + std::to_string(n.subclass) + "/" + std::to_string(n.protocol));
  e("BUSNUM", three_digits(n.bus));
  e("DEVNUM", three_digits(n.address));
  e("MAJOR", "189");
  e("MINOR", std::to_string(minor));
  e("SUBSYSTEM", "usb");
  e("ID_VENDOR_ID", hex4(n.vendor));
  e("ID_MODEL_ID", hex4(n.product));
  if (!n.serial.empty()) e("ID_SERIAL_SHORT", n.serial);
  a("bConfigurationValue", "1");
  a("bDeviceClass", hex2(n.device_class));
  a("bDeviceSubClass", hex2(n.subclass));
  a("bDeviceProtocol", hex2(n.protocol));
  a("bMaxPacketSize0", "64");
  a("bNumConfigurations", "1");
  a("bNumInterfaces", interfaces);
  a("bcdDevice", hex4(n.bcd_device));
  a("busnum", std::to_string(n.bus));
  a("devnum", std::to_string(n.address));
  a("dev", "189:" + std::to_string(minor));
  a("devpath", n.devpath);
  a("idVendor", hex4(n.vendor));
  a("idProduct", hex4(n.product));
  a("maxchild", "0");
  a("speed", std::to_string(n.speed_mbps));
  a("version", version);
  // An empty string leaves the attribute out, so a reader finds it missing instead of finding an
  // empty value.
  if (!n.manufacturer.empty()) a("manufacturer", n.manufacturer);
  if (!n.product_name.empty()) a("product", n.product_name);
  if (!n.serial.empty()) a("serial", n.serial);
  // These are the same bytes as in the N: line, so the device node and the sysfs attribute agree
  // on the descriptors.
  r += "H: descriptors=" + hex_upper(n.descriptors) + "\n";
  r += "L: driver=../../../../../bus/usb/drivers/usb\n";
  return r;
}

// Builds an 18-byte device descriptor and a configuration whose parts take 9 + 9 + 7 = 25 bytes.
// That sum is also written as the total length inside the configuration header, so adding a
// descriptor means changing both.
bytes hub_descriptors(uint16_t bcd_usb) {
  bytes d;
  for (uint64_t b : {18, 1}) put_u8(d, b);
  put_u16(d, bcd_usb);
  for (uint64_t b : {9, 0, 1, 64}) put_u8(d, b);
  put_u16(d, 0x0000);  // vendor
  put_u16(d, 0x0002);  // product
  put_u16(d, 0x0100);
  for (uint64_t b : {0, 0, 0, 1}) put_u8(d, b);
  for (uint64_t b : {9, 2, 25, 0, 1, 1, 0, 0xE0, 0}) put_u8(d, b);
  for (uint64_t b : {9, 4, 0, 0, 1, 9, 0, 0, 0}) put_u8(d, b);
  for (uint64_t b : {7, 5, 0x81, 3, 4, 0, 12}) put_u8(d, b);
  return d;
}

// Joins only the first count ports, which lets a caller name a hub on the way: {1, 4, 2} with
// count 2 gives "1.4". The count must not exceed the number of ports.
std::string join_ports(const std::vector<uint8_t>& ports, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += (i ? "." : "") + std::to_string(ports[i]);
  return s;
}

}  // namespace

// The helpers take no lock themselves. add() and remove() call them with the mutex held, and since
// it is not recursive, a helper that locked it again would deadlock.
struct testbed::impl {
  UMockdevTestbed* bed = nullptr;
  mutable std::mutex mutex;
  // A camera's path leaves the set when it is removed; controller and hub paths stay for the
  // testbed's lifetime.
  std::set<std::string> present;                 // sysfs paths created
  // Remembering the last address makes a replugged camera come back under a new one, instead of
  // taking the lowest free address at once.
  std::map<uint8_t, uint8_t> last_address;       // per bus
  std::map<uint8_t, std::set<uint8_t>> in_use;   // addresses of plugged devices, per bus
  std::map<std::string, uint8_t> hub_address;    // sysfs path of hubs
  std::vector<std::shared_ptr<sim_camera>> plugged;
  // Kept while a host holds its device node open, or until its address is handed out again.
  std::vector<std::shared_ptr<sim_camera>> unplugged;
  // Used only for cameras whose description leaves the mark at 0.
  uint32_t next_mark = 1;

  // A path already present is skipped without an error, so callers may ask for shared parents
  // repeatedly. The path is noted only after umockdev accepted the record.
  void add_record(const std::string& path, const std::string& record) {
    if (present.count(path)) return;
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(bed, record.c_str(), &error)) {
      std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      throw std::runtime_error("usbsim: cannot add " + path + ": " + message);
    }
    present.insert(path);
  }

  std::string add_usb_node(const usb_node& n, const std::string& name, const std::string& parent) {
    const std::string path = parent + "/" + name;
    add_record(path, usb_record(n, path));
    return path;
  }

  // Addresses go round 2..127 as a bus hands them out, skipping those in use.
  uint8_t allocate_address(uint8_t bus) {
    uint8_t& last = last_address[bus];
    std::set<uint8_t>& used = in_use[bus];
    used.insert(1);  // the root hub
    // 127 tries are enough to visit all 126 addresses from 2 to 127 before the bus counts as full.
    for (int tries = 0; tries < 127; ++tries) {
      // A new bus starts with last at 0, which gives 2; after that 2 gives 3, and 127 wraps back
      // to 2.
      last = static_cast<uint8_t>(last >= 127 || last < 1 ? 2 : last + 1);
      // insert() reports false for an address in use, so finding a free address and reserving it
      // are one step.
      if (used.insert(last).second) {
        forget_unplugged_at(bus, last);
        return last;
      }
    }
    throw std::runtime_error("usbsim: bus full");
  }

  // An address handed out again: the camera unplugged from it gives up its device node.
  void forget_unplugged_at(uint8_t bus, uint8_t address) {
    forget_unplugged_if([&](sim_camera& cam) { return cam.bus_number() == bus && cam.address() == address; });
  }

  // Unplugged cameras no host has open any more: nothing can reach them again, and a long run
  // of replugs would otherwise keep every one (with its handler thread) until its address comes
  // round.
  void forget_unopened_unplugged() {
    forget_unplugged_if([](sim_camera& cam) { return !cam.opened_by_host(); });
  }

  // The camera is stopped and its node detached before the erase, because both calls still need
  // the object and the erase may drop the last reference to it.
  template <typename Condition>
  void forget_unplugged_if(Condition condition) {
    // erase() already returns the next element, so the iterator is advanced by hand only for
    // cameras that stay.
    for (auto it = unplugged.begin(); it != unplugged.end();) {
      if (!condition(**it)) {
        ++it;
        continue;
      }
      (*it)->stop_ioctls();
      umockdev_testbed_detach_ioctl(bed, (*it)->device_node().c_str(), nullptr);
      it = unplugged.erase(it);
    }
  }

  std::string hub(uint8_t bus, const std::string& name, const std::string& parent, uint8_t address, uint16_t bcd_usb,
                  unsigned speed) {
    usb_node n;
    n.bus = bus;
    n.address = address;
    n.device_class = 9;
    n.product = 0x0002;
    n.bcd_usb = bcd_usb;
    n.speed_mbps = speed;
    // A root hub name such as "usb1" has no dash and gets "0"; "1-2.3" gets "2.3".
    n.devpath = name.find('-') == std::string::npos ? "0" : name.substr(name.find('-') + 1);
    n.descriptors = hub_descriptors(bcd_usb);
    return add_usb_node(n, name, parent);
  }

  // Creates host controller, root hub and the hubs along the port path; returns the parent path.
  std::string parents_of(const camera_desc& desc) {
    add_record(controller_path,
               "P: /devices/pci0000:00/0000:00:14.0\nE: DRIVER=xhci_hcd\nE: PCI_CLASS=C0330\nE: SUBSYSTEM=pci\n"
               "A: class=0x0c0330\\n\n\nP: /devices/pci0000:00\nE: SUBSYSTEM=\n");
    const std::string root_name = "usb" + std::to_string(desc.bus);
    std::string parent = std::string(controller_path) + "/" + root_name;
    // The first camera on a bus fixes the root hub's USB version and speed; later cameras reuse
    // the hub whatever their own values are.
    if (!present.count(parent)) {
      hub(desc.bus, root_name, controller_path, 1, desc.bcd_usb, desc.speed_mbps);
    }
    // The last port belongs to the camera itself, so it gets no hub. Ports {1, 4, 2} on bus 1
    // create hubs 1-1 and 1-1.4, and a camera with one port sits directly on the root hub.
    for (size_t depth = 1; depth < desc.ports.size(); ++depth) {
      const std::string name = std::to_string(desc.bus) + "-" + join_ports(desc.ports, depth);
      const std::string path = parent + "/" + name;
      // An address is taken only for a hub that is new. It is not given back later, since hubs are
      // never unplugged.
      if (!present.count(path)) hub(desc.bus, name, parent, allocate_address(desc.bus), desc.bcd_usb, desc.speed_mbps);
      parent = path;
    }
    return parent;
  }
};

namespace {
// umockdev points the whole process at one testbed directory.
std::atomic<bool> testbed_alive{false};
}  // namespace

testbed::testbed() : impl_(std::make_unique<impl>()) {
  if (!in_wrapper()) throw std::runtime_error("usbsim: not running under umockdev-wrapper");
  // exchange() tests and sets the flag in one step, so two threads cannot both pass. A constructor
  // that throws runs no destructor, so the flag of the living testbed stays set.
  if (testbed_alive.exchange(true)) throw std::logic_error("usbsim: one testbed at a time");
  impl_->bed = umockdev_testbed_new();
}

// Nodes are detached and cameras released while the umockdev testbed still exists, and the flag is
// cleared last so that a successor cannot start before this one is gone. No lock is taken, so no
// other thread may still be using the testbed.
testbed::~testbed() {
  for (auto& cam : impl_->plugged) {
    cam->stop_ioctls();
    umockdev_testbed_detach_ioctl(impl_->bed, cam->device_node().c_str(), nullptr);
  }
  for (auto& cam : impl_->unplugged) {
    cam->stop_ioctls();
    umockdev_testbed_detach_ioctl(impl_->bed, cam->device_node().c_str(), nullptr);
  }
  impl_->plugged.clear();
  impl_->unplugged.clear();
  g_object_unref(impl_->bed);
  testbed_alive = false;
}

// umockdev-wrapper works by preloading its library, so its name in LD_PRELOAD is the sign looked
// for. An unset variable counts as not wrapped.
bool testbed::in_wrapper() {
  const char* preload = std::getenv("LD_PRELOAD");
  return preload && std::strstr(preload, "libumockdev-preload");
}

std::shared_ptr<camera> testbed::add(camera_desc desc, bool announce) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (desc.ports.empty()) throw std::invalid_argument("usbsim: a camera needs a port");
  const std::string parent = impl_->parents_of(desc);
  const std::string name = std::to_string(desc.bus) + "-" + join_ports(desc.ports, desc.ports.size());
  if (impl_->present.count(parent + "/" + name)) throw std::invalid_argument("usbsim: port already taken: " + name);
  // Done on each add, so a long series of replugs does not pile up cameras that no host has open.
  impl_->forget_unopened_unplugged();

  const uint32_t mark = desc.mark ? desc.mark : impl_->next_mark++;
  const uint8_t address = impl_->allocate_address(desc.bus);
  auto cam = std::make_shared<sim_camera>(desc, mark, address, parent + "/" + name);

  usb_node n;
  n.bus = desc.bus;
  n.address = address;
  n.vendor = desc.vendor_id;
  n.product = desc.product_id;
  n.bcd_device = desc.bcd_device;
  n.bcd_usb = desc.bcd_usb;
  n.device_class = 0xEF;
  n.subclass = 2;
  n.protocol = 1;
  n.interfaces = cam->layout().interface_count;
  n.speed_mbps = desc.speed_mbps;
  n.devpath = join_ports(desc.ports, desc.ports.size());
  n.manufacturer = desc.manufacturer;
  n.product_name = desc.product;
  n.serial = desc.serial;
  n.descriptors = build_device_descriptor(desc);
  const bytes config = build_configuration_descriptor(desc);
  n.descriptors.insert(n.descriptors.end(), config.begin(), config.end());
  // The device has to exist in the testbed before an ioctl handler can be attached to its node.
  const std::string path = impl_->add_usb_node(n, name, parent);

  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(impl_->bed, cam->device_node().c_str(), cam->ioctl_base(), &error)) {
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    throw std::runtime_error("usbsim: cannot attach " + cam->device_node() + ": " + message);
  }
  // Sent after the handler is attached, so a host that opens the node as soon as it hears of the
  // camera gets its ioctls answered. Without the announcement a host finds the camera only by
  // enumerating.
  if (announce) umockdev_testbed_uevent(impl_->bed, path.c_str(), "add");
  impl_->plugged.push_back(cam);
  return cam;
}

void testbed::remove(const std::shared_ptr<camera>& cam, bool announce) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto it = std::find_if(impl_->plugged.begin(), impl_->plugged.end(), [&](const auto& c) { return c == cam; });
  if (it == impl_->plugged.end()) throw std::invalid_argument("usbsim: camera not plugged in");
  std::shared_ptr<sim_camera> gone = *it;
  impl_->plugged.erase(it);
  // The camera is disconnected before the uevent, so a host reacting to the removal already meets
  // a device that is gone.
  gone->disconnect();
  const std::string path = gone->sysfs_path();
  // The event goes out while the sysfs entry still exists, so it has a device to refer to.
  if (announce) umockdev_testbed_uevent(impl_->bed, path.c_str(), "remove");
  umockdev_testbed_remove_device(impl_->bed, path.c_str());
  impl_->present.erase(path);
  // The address is free from here on, but the round-robin search normally comes back to it only
  // after trying the others.
  impl_->in_use[gone->bus_number()].erase(gone->address());
  // The camera is kept for a host that still has the node open and needs to reap its failed URBs;
  // the next call drops it at once if there is none.
  impl_->unplugged.push_back(std::move(gone));
  impl_->forget_unopened_unplugged();
}

// Returns a copy taken under the lock, so the caller can iterate while cameras come and go.
std::vector<std::shared_ptr<camera>> testbed::cameras() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return {impl_->plugged.begin(), impl_->plugged.end()};
}

}  // namespace usbsim
