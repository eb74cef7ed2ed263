/* Contexts, device lists, devices and device hubs: the application's way in. */
#ifndef LIBORVIX2_OX2_CONTEXT_H
#define LIBORVIX2_OX2_CONTEXT_H

#include "ox2_callbacks.h"
#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Pass OX2_API_VERSION: a library of another major or minor version refuses the caller. */
OX2_API ox2_context* ox2_create_context(int api_version, ox2_error** error);
/* A context over the connected cameras that records every call the library makes into the
 * platform layer; the calls are written as section `section` of the SQLite file `filename` when
 * the context is deleted (a file holding that section already is refused at creation). `mode`
 * says how frame pixels are stored: size only, compressed or raw. */
OX2_API ox2_context* ox2_create_recording_context(int api_version, const char* filename, const char* section,
                                                  ox2_recording_mode mode, ox2_error** error);
/* A context without cameras that replays section `section` of such a file: it works while the
 * program makes exactly the calls it made when the section was recorded. */
OX2_API ox2_context* ox2_create_mock_context(int api_version, const char* filename, const char* section,
                                             ox2_error** error);
/* Stops devices-changed callbacks; lists and devices made from the context keep working. */
OX2_API void ox2_delete_context(ox2_context* context);

/* The devices connected now (a snapshot). */
OX2_API ox2_device_list* ox2_query_devices(const ox2_context* context, ox2_error** error);
/* 0 for a null list; never reports an error. */
OX2_API int ox2_get_device_count(const ox2_device_list* info_list, ox2_error** error);
OX2_API void ox2_delete_device_list(ox2_device_list* list);
OX2_API int ox2_device_list_contains(const ox2_device_list* info_list, const ox2_device* device, ox2_error** error);
/* Builds the device of one list entry; free it with ox2_delete_device. */
OX2_API ox2_device* ox2_create_device(const ox2_device_list* info_list, int index, ox2_error** error);

/* Called on a thread of the library with the removed and the added devices; the callee frees both
 * lists with ox2_delete_device_list. */
OX2_API void ox2_set_devices_changed_callback(const ox2_context* context, ox2_devices_changed_callback_ptr callback,
                                              void* user, ox2_error** error);
/* Callback object form (its interface is C++); released once the context lets it go. */
OX2_API void ox2_set_devices_changed_callback_cpp(ox2_context* context, ox2_devices_changed_callback* callback,
                                                  ox2_error** error);

/* A device hub hands out devices in rotation and waits for one to be connected; it takes the
 * context's devices-changed callback slot. */
OX2_API ox2_device_hub* ox2_create_device_hub(const ox2_context* context, ox2_error** error);
OX2_API void ox2_delete_device_hub(const ox2_device_hub* hub);
/* Waits up to an hour. */
OX2_API ox2_device* ox2_device_hub_wait_for_device(ox2_context* ctx, const ox2_device_hub* hub, ox2_error** error);
OX2_API int ox2_device_hub_is_device_connected(const ox2_device_hub* hub, const ox2_device* device,
                                               ox2_error** error);

#ifdef __cplusplus
}
#endif
#endif
