/* Callbacks: plain C functions with a user pointer, or (from C++) callback objects. */
#ifndef LIBORVIX2_OX2_CALLBACKS_H
#define LIBORVIX2_OX2_CALLBACKS_H

#include "ox2_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Callback objects; defined for C++ below. */
typedef struct ox2_frame_callback ox2_frame_callback;
typedef struct ox2_notifications_callback ox2_notifications_callback;
typedef struct ox2_devices_changed_callback ox2_devices_changed_callback;
typedef struct ox2_frame_processor_callback ox2_frame_processor_callback;
typedef struct ox2_playback_status_changed_callback ox2_playback_status_changed_callback;

/* A frame callback owns the frame it is given and releases it (ox2_release_frame). */
typedef void (*ox2_frame_callback_ptr)(ox2_frame* frame, void* user);
/* A notification is valid only during the call. */
typedef void (*ox2_notification_callback_ptr)(ox2_notification* notification, void* user);
/* The callee owns both lists and deletes them. */
typedef void (*ox2_devices_changed_callback_ptr)(ox2_device_list* removed, ox2_device_list* added, void* user);
/* The work of a processing block: owns the frame; allocates and emits through the source. */
typedef void (*ox2_frame_processor_callback_ptr)(ox2_frame* frame, ox2_source* source, void* user);

#ifdef __cplusplus
}

/* The library keeps a callback object for as long as it is installed and then calls its
 * release(), which destroys it. Calls may come from the library's own threads. */
struct ox2_frame_callback {
    virtual void on_frame(ox2_frame* frame) = 0;
    virtual void release() = 0;
    virtual ~ox2_frame_callback() {}
};

struct ox2_notifications_callback {
    virtual void on_notification(ox2_notification* notification) = 0;
    virtual void release() = 0;
    virtual ~ox2_notifications_callback() {}
};

struct ox2_devices_changed_callback {
    virtual void on_devices_changed(ox2_device_list* removed, ox2_device_list* added) = 0;
    virtual void release() = 0;
    virtual ~ox2_devices_changed_callback() {}
};

struct ox2_frame_processor_callback {
    virtual void on_frame(ox2_frame* frame, ox2_source* source) = 0;
    virtual void release() = 0;
    virtual ~ox2_frame_processor_callback() {}
};

struct ox2_playback_status_changed_callback {
    virtual void on_status_changed(ox2_playback_status status) = 0;
    virtual void release() = 0;
    virtual ~ox2_playback_status_changed_callback() {}
};
#endif

#endif
