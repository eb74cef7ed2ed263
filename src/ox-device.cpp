// Exported raw firmware commands, hardware reset, extrinsics and the tracking-module extension.
#include <algorithm>

#include "api.h"
#include "core/debug.h"
#include "core/tq9.h"
#include "environment.h"
#include "handles.h"
#include "liborvix2/h/ox2_device.h"
#include "liborvix2/h/ox2_sensor.h"

using namespace liborvix;

namespace {
// Shared by the loopback and controller functions. A device without this extension raises an error
// here, so they can call through the reference without a test of their own.
tq9_extensions& tq9_of(const ox2_device* device) {
    return *VALIDATE_INTERFACE(device->device.get(), tq9_extensions);
}
}  // namespace

void ox2_delete_device(ox2_device* device) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    delete device;
}
// Deletion has no error output, so a failure, such as a null handle, cannot be reported to the
// caller through a parameter.
NOEXCEPT_RETURN(, device)

// A null command pointer is refused unless no byte is to be read from it.
ox2_raw_data_buffer* ox2_send_and_receive_raw_data(ox2_device* device, void* raw_data_to_send,
                                                   unsigned size_of_raw_data_to_send, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    if (size_of_raw_data_to_send) VALIDATE_NOT_NULL(raw_data_to_send);
    // The interface is looked up before the bytes are copied, so a device that takes no raw
    // commands is refused before the caller's memory is read.
    auto debug = VALIDATE_INTERFACE(device->device.get(), debug_interface);
    const auto* first = static_cast<const uint8_t*>(raw_data_to_send);
    std::vector<uint8_t> command;
    // With a size of zero the pointer may be null, so the vector is left empty and the pointer is
    // not read. With a size of 4, the bytes at offsets 0 to 3 are copied.
    if (size_of_raw_data_to_send) command.assign(first, first + size_of_raw_data_to_send);
    // The reply moves to a new heap buffer owned by the caller. It is read with ox2_get_raw_data
    // and ox2_get_raw_data_size and ends with ox2_delete_raw_data.
    return new ox2_raw_data_buffer{debug->send_receive_raw_data(command)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, device)

const unsigned char* ox2_get_raw_data(const ox2_raw_data_buffer* buffer, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(buffer);
    // This points into the buffer object and is not a copy, so it must not be used after
    // ox2_delete_raw_data. For an empty reply the pointer may be null or not, so callers should go
    // by the size.
    return buffer->buffer.data();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, buffer)

int ox2_get_raw_data_size(const ox2_raw_data_buffer* buffer, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(buffer);
    return static_cast<int>(buffer->buffer.size());
}
HANDLE_EXCEPTIONS_AND_RETURN(0, buffer)

void ox2_delete_raw_data(const ox2_raw_data_buffer* buffer) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(buffer);
    delete buffer;
}
NOEXCEPT_RETURN(, buffer)

void ox2_hardware_reset(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    device->device->hardware_reset();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_get_extrinsics(const ox2_stream_profile* from, const ox2_stream_profile* to, ox2_extrinsics* extrin,
                        ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(from);
    VALIDATE_NOT_NULL(to);
    VALIDATE_NOT_NULL(extrin);
    // The graph fills the caller's structure itself. A pair of profiles with no known relation
    // comes back as false and is turned into an error, so the caller must not use the output
    // unless the call succeeded.
    if (!environment::get_instance().get_extrinsics_graph().try_fetch_extrinsics(*from->profile, *to->profile, extrin))
        throw not_implemented_exception("Requested extrinsics are not available!");
}
HANDLE_EXCEPTIONS_AND_RETURN(, from, to, extrin)

void ox2_register_extrinsics(const ox2_stream_profile* from, const ox2_stream_profile* to, ox2_extrinsics extrin,
                             ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(from);
    VALIDATE_NOT_NULL(to);
    // Stores the relation in the same process-wide graph that ox2_get_extrinsics queries. The
    // direction counts: the transform is given as leading from the first profile to the second.
    environment::get_instance().get_extrinsics_graph().register_extrinsics(*from->profile, *to->profile, extrin);
}
HANDLE_EXCEPTIONS_AND_RETURN(, from, to)

void ox2_loopback_enable(const ox2_device* device, const char* from_file, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    VALIDATE_NOT_NULL(from_file);
    tq9_of(device).enable_loopback(from_file);
}
HANDLE_EXCEPTIONS_AND_RETURN(, device, from_file)

void ox2_loopback_disable(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    tq9_of(device).disable_loopback();
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

int ox2_loopback_is_enabled(const ox2_device* device, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    // A failure also returns 0, so 0 means disabled only when no error was set.
    return tq9_of(device).is_enabled() ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, device)

void ox2_connect_tq9_controller(const ox2_device* device, const unsigned char* mac, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    VALIDATE_NOT_NULL(mac);
    auto& tq9 = tq9_of(device);
    std::array<uint8_t, 6> address;
    // The array fixes the length at six, and no length comes with the pointer, so the caller must
    // supply at least six readable bytes. The bytes keep their order.
    std::copy(mac, mac + address.size(), address.begin());
    tq9.connect_controller(address);
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)

void ox2_disconnect_tq9_controller(const ox2_device* device, int id, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(device);
    tq9_of(device).disconnect_controller(id);
}
HANDLE_EXCEPTIONS_AND_RETURN(, device)
