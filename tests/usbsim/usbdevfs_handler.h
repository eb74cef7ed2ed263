// The usbdevfs ioctl interface of one simulated camera, as umockdev forwards it from libusb.
#pragma once

#include <umockdev.h>

#include "control_router.h"
#include "device_core.h"
#include "firmware_endpoint.h"
#include "stream_endpoint.h"

namespace usbsim {

class usbdevfs_handler {
 public:
  usbdevfs_handler(device_core& core, control_router& router, firmware_endpoint& firmware,
                   std::vector<stream_endpoint*> streams);
  ~usbdevfs_handler();
  usbdevfs_handler(const usbdevfs_handler&) = delete;
  usbdevfs_handler& operator=(const usbdevfs_handler&) = delete;

  UMockdevIoctlBase* ioctl_base() const { return base_; }
  void stop_signals();  // no further ioctls reach this handler
  // A host has the device node open (with the device lock held). Hosts that closed it since are
  // let go of here, as when their usbdevfs file is closed.
  bool opened_locked();

  // Disconnect mode (with the device lock held).
  void disconnect_locked();

 private:
  struct answer {
    long result = 0;
    int error = 0;
  };
  static gboolean on_ioctl(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  static void on_client_connected(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);
  static void on_client_vanished(UMockdevIoctlBase* base, UMockdevIoctlClient* client, gpointer self);

  answer dispatch(UMockdevIoctlClient* client, unsigned long request, UMockdevIoctlData* arg);
  answer submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer submit_control(UMockdevIoctlClient* client, urb_slot slot);
  answer submit_transfer(UMockdevIoctlClient* client, urb_slot slot);
  answer reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer sync_control(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer claim(UMockdevIoctlClient* client, unsigned interface_number);
  answer release(UMockdevIoctlClient* client, unsigned interface_number);
  answer set_interface(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer clear_halt(UMockdevIoctlClient* client, unsigned endpoint);
  answer driver_name(UMockdevIoctlData* arg);
  answer driver_ioctl(UMockdevIoctlData* arg);
  answer disconnect_claim(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  answer reset();
  void stop_streams_of(unsigned interface_number);
  void client_vanished(UMockdevIoctlClient* client);
  void forget_closed_hosts();

  device_core& core_;
  control_router& router_;
  firmware_endpoint& firmware_;
  std::vector<stream_endpoint*> streams_;
  UMockdevIoctlBase* base_;
  // Connections to the device node, each with a reference: umockdev does not always report a
  // closed one as vanished, so each is asked whether it is still connected.
  std::vector<UMockdevIoctlClient*> hosts_;
};

}  // namespace usbsim
