/*
 * Finds USB devices through libusb and exchanges a command for an optional reply over bulk
 * endpoints. Enumeration turns devices with readable descriptors into records; the constructor
 * runs the same enumeration to get from a record back to its device, then keeps a reference to it
 * together with a libusb context of its own. An exchange opens the device, claims the interface,
 * writes, reads if a reply is wanted, then releases and closes. Failed libusb calls become
 * exceptions through one helper, except that enumeration passes over a single device it cannot
 * read.
 */
#include "libuvc/uvclib_usb_device.h"

#include <libusb.h>

#include "exceptions.h"
#include "libuvc/usb_descriptors.h"
#include "log.h"
#include "to-string.h"

namespace liborvix::platform {

namespace {

constexpr unsigned char command_out_endpoint = 0x01;
// Bit 7 of an endpoint address gives the direction: 0x81 is endpoint 1 towards the host, 0x01 is
// endpoint 1 away from it.
constexpr unsigned char command_in_endpoint = 0x81;
// One IN transfer is read per command, so this bounds the whole reply.
constexpr int max_reply_size = 1024;

// libusb reads 0 as "no limit"; a negative request is taken as that too rather than as ~49 days.
unsigned bulk_timeout(int timeout_ms) { return timeout_ms > 0 ? static_cast<unsigned>(timeout_ms) : 0u; }

// A camera gone from the bus is reported as such, as its controls report it.
[[noreturn]] void throw_libusb(const char* call, int result) {
    if (result == LIBUSB_ERROR_NO_DEVICE)
        throw backend_exception(to_string() << call << "(...) returned " << libusb_error_name(result),
                                OX2_EXCEPTION_TYPE_CAMERA_DISCONNECTED);
    throw linux_backend_exception(to_string() << call << "(...) returned " << libusb_error_name(result));
}

// Makes a separate context rather than sharing libusb's default one; the caller must end it with
// libusb_exit.
libusb_context* start_libusb() {
    libusb_context* context = nullptr;
    const int result = libusb_init(&context);
    if (result < 0) throw_libusb("libusb_init", result);
    return context;
}

// An open handle with the command interface claimed, for one exchange.
class claimed_interface {
public:
    claimed_interface(libusb_device* device, int interface_number) : interface_number_(interface_number) {
        int result = libusb_open(device, &handle_);
        if (result < 0) throw_libusb("libusb_open", result);
        result = libusb_claim_interface(handle_, interface_number);
        // The destructor does not run when the constructor throws, so the open handle has to be
        // closed here.
        if (result < 0) {
            libusb_close(handle_);
            throw_libusb("libusb_claim_interface", result);
        }
    }
    ~claimed_interface() {
        // The release needs a handle that is still open, so it comes before the close.
        libusb_release_interface(handle_, interface_number_);
        libusb_close(handle_);
    }
    // A copy would release and close the same handle a second time.
    claimed_interface(const claimed_interface&) = delete;
    claimed_interface& operator=(const claimed_interface&) = delete;

    libusb_device_handle* get() const { return handle_; }

private:
    libusb_device_handle* handle_ = nullptr;
    int interface_number_;
};

}  // namespace

void uvclib_usb_device::foreach_usb_device(
    libusb_context* context, const std::function<void(const usb_device_info&, libusb_device*)>& action) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    // A negative count is an error code with no list behind it, so the guard starts only below; a
    // count of 0 still has a list to free.
    if (count < 0) throw_libusb("libusb_get_device_list", static_cast<int>(count));
    // The 1 also drops the list's reference on each device, so an action that keeps a device
    // pointer must take its own reference.
    struct free_list_on_exit {
        libusb_device** list;
        ~free_list_on_exit() { libusb_free_device_list(list, 1); }
    } free_list{list};

    for (ssize_t i = 0; i < count; ++i) {
        libusb_device* device = list[i];
        libusb_config_descriptor* config = nullptr;
        if (libusb_get_active_config_descriptor(device, &config) < 0) continue;
        // Frees the descriptor at the end of each pass, also on `continue` or when the action
        // throws.
        struct free_config_on_exit {
            libusb_config_descriptor* config;
            ~free_config_on_exit() { libusb_free_config_descriptor(config); }
        } free_config{config};

        libusb_device_descriptor descriptor{};
        const int result = libusb_get_device_descriptor(device, &descriptor);
        if (result < 0) {
            LOG_WARNING("Skipping a USB device whose device descriptor cannot be read: " << libusb_error_name(result));
            continue;
        }
        // With 5 interfaces `mi` becomes 4; a count of 0 gives 0, where a plain subtraction would
        // wrap to 65535.
        usb_device_info info;
        info.vid = descriptor.idVendor;
        info.pid = descriptor.idProduct;
        // The highest interface number: the vendor command interface comes last.
        info.mi = static_cast<uint16_t>(config->bNumInterfaces ? config->bNumInterfaces - 1 : 0);
        const auto where = get_usb_descriptors(device);
        info.unique_id = where.port_path;
        info.usb_specification = where.usb_specification;
        action(info, device);
    }
}

std::vector<usb_device_info> query_usb_device_records() {
    libusb_context* context = start_libusb();
    // Set up before the enumeration, so the context ends after the device list is freed, also when
    // an exception passes through.
    struct exit_on_return {
        libusb_context* context;
        ~exit_on_return() { libusb_exit(context); }
    } exit{context};
    std::vector<usb_device_info> records;
    uvclib_usb_device::foreach_usb_device(context,
                                          [&](const usb_device_info& info, libusb_device*) { records.push_back(info); });
    return records;
}

uvclib_usb_device::uvclib_usb_device(const usb_device_info& info)
    : context_(start_libusb()), interface_number_(info.mi) {
    try {
        foreach_usb_device(context_, [&](const usb_device_info& found, libusb_device* device) {
            // The first match wins and takes the one reference that the destructor gives back; it
            // keeps the device alive once the list is freed.
            if (!device_ && found.unique_id == info.unique_id) device_ = libusb_ref_device(device);
        });
    } catch (...) {
        libusb_exit(context_);
        throw;
    }
    // Throwing from here skips the destructor, so the context is ended by hand first.
    if (!device_) {
        libusb_exit(context_);
        throw linux_backend_exception(to_string() << "No USB device at port " << info.unique_id
                                                  << " for the command interface");
    }
}

uvclib_usb_device::~uvclib_usb_device() {
    // The device belongs to the context, so its reference is dropped before the context ends.
    libusb_unref_device(device_);
    libusb_exit(context_);
}

std::vector<uint8_t> uvclib_usb_device::send_receive(const std::vector<uint8_t>& data, int timeout_ms,
                                                     bool require_response) {
    claimed_interface claimed(device_, interface_number_);

    int written = 0;
    // Write and read each get the full timeout, so at 5000 ms an exchange can wait about 10
    // seconds. The const_cast is needed because libusb has one buffer type for both directions; an
    // OUT transfer only reads it.
    int result = libusb_bulk_transfer(claimed.get(), command_out_endpoint, const_cast<uint8_t*>(data.data()),
                                      static_cast<int>(data.size()), &written, bulk_timeout(timeout_ms));
    if (result < 0) throw_libusb("libusb_bulk_transfer", result);
    if (written != static_cast<int>(data.size()))
        throw linux_backend_exception(to_string() << "libusb_bulk_transfer(...) wrote " << written << " of "
                                                  << data.size() << " bytes");

    std::vector<uint8_t> reply;
    if (!require_response) return reply;
    // Sized to the limit for the transfer, then cut to what arrived: a 24-byte reply leaves 24
    // bytes. A reply of no bytes gives an empty vector, the same as when none was asked for.
    reply.resize(max_reply_size);
    int received = 0;
    result = libusb_bulk_transfer(claimed.get(), command_in_endpoint, reply.data(), max_reply_size, &received,
                                  bulk_timeout(timeout_ms));
    if (result < 0) throw_libusb("libusb_bulk_transfer", result);
    reply.resize(static_cast<size_t>(received));
    return reply;
}

}  // namespace liborvix::platform
