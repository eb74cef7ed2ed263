// Exported context, device-list, device and device-hub functions.
#include "api.h"
#include "callback-adapters.h"
#include "context.h"
#include "device_hub.h"
#include "handles.h"
#include "liborvix2/h/ox2_context.h"
#include "readonly-device-info.h"

using namespace liborvix;

namespace {
// One hour: 3600000 ms / 1000 / 60 = 60 minutes.
constexpr std::chrono::milliseconds hub_wait_timeout{3600000};
}

ox2_context* ox2_create_context(int api_version, ox2_error** error) BEGIN_API_CALL {
    // Runs first, so that a rejected version fails before a context has been built.
    verify_version_compatibility(api_version);
    return new ox2_context{std::make_shared<context>(backend_type::standard)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, api_version)

void ox2_delete_context(ox2_context* context) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(context);
    // Deleting the handle may not end the context, because device lists, devices and hubs made
    // from it share ownership. Without this call the application's callback could still fire after
    // the handle is gone.
    context->ctx->stop_devices_changed_callback();
    delete context;
}
NOEXCEPT_RETURN(, context)

ox2_device_list* ox2_query_devices(const ox2_context* context, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(context);
    auto list = std::make_unique<ox2_device_list>();
    list->ctx = context->ctx;
    for (auto& info : context->ctx->query_devices()) {
        // The try block sits inside the loop so that one bad entry does not cost the whole list.
        // If the second of three devices throws, the list holds two, at indexes 0 and 1.
        try {
            list->list.push_back(ox2_device_info{context->ctx, info});
        } catch (...) {
            LOG_WARNING("Could not open device!");
        }
    }
    return list.release();
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, context)

int ox2_get_device_count(const ox2_device_list* info_list, ox2_error**) {
    // A null list counts as empty and is not reported as an error.
    return info_list ? static_cast<int>(info_list->list.size()) : 0;
}

void ox2_delete_device_list(ox2_device_list* list) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(list);
    delete list;
}
NOEXCEPT_RETURN(, list)

int ox2_device_list_contains(const ox2_device_list* info_list, const ox2_device* device, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(info_list);
    VALIDATE_NOT_NULL(device);
    if (!device->info) return 0;
    // Devices are matched by comparing their device data, so the handle need not have been created
    // from this list. A handle without info matches nothing.
    const auto group = device->info->get_device_data();
    for (const auto& entry : info_list->list)
        if (entry.info && entry.info->get_device_data() == group) return 1;
    return 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, info_list, device)

ox2_device* ox2_create_device(const ox2_device_list* info_list, int index, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(info_list);
    // The size is cast to int before 1 is subtracted. An empty list then gives the range 0 to -1,
    // which no index satisfies; in size_t the subtraction would wrap around.
    VALIDATE_RANGE(index, 0, static_cast<int>(info_list->list.size()) - 1);
    const auto& info = info_list->list[static_cast<size_t>(index)].info;
    auto device = info->create_device(false);
    // The new handle gets its own context and info pointers, so it can outlive the list.
    return new ox2_device{info_list->ctx, info, std::move(device)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, info_list, index)

void ox2_set_devices_changed_callback(const ox2_context* context, ox2_devices_changed_callback_ptr callback,
                                      void* user, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(context);
    // Null is refused here, so it cannot be used to remove a callback. `user` has to stay valid
    // for as long as the callback may run.
    VALIDATE_NOT_NULL(callback);
    context->ctx->set_devices_changed_callback(
            share_callback<ox2_devices_changed_callback>(new devices_changed_callback(callback, user)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, context, callback, user)

void ox2_set_devices_changed_callback_cpp(ox2_context* context, ox2_devices_changed_callback* callback,
                                          ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(context);
    VALIDATE_NOT_NULL(callback);
    context->ctx->set_devices_changed_callback(share_callback(callback));
}
HANDLE_EXCEPTIONS_AND_RETURN(, context, callback)

ox2_device_hub* ox2_create_device_hub(const ox2_context* context, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(context);
    return new ox2_device_hub{std::make_shared<device_hub>(context->ctx, 0, true)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, context)

void ox2_delete_device_hub(const ox2_device_hub* hub) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(hub);
    delete hub;
}
NOEXCEPT_RETURN(, hub)

// The hub is checked before the context.
ox2_device* ox2_device_hub_wait_for_device(ox2_context* ctx, const ox2_device_hub* hub, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(hub);
    VALIDATE_NOT_NULL(ctx);
    auto device = hub->hub->wait_for_device(hub_wait_timeout, true, "");
    // A hub supplies a device without a list entry, so the info is made from the device itself.
    // This must come before the next line, which moves `device` away.
    auto info = std::make_shared<readonly_device_info>(device);
    return new ox2_device{ctx->ctx, std::move(info), std::move(device)};
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, hub, ctx)

int ox2_device_hub_is_device_connected(const ox2_device_hub* hub, const ox2_device* device, ox2_error** error)
    BEGIN_API_CALL {
    VALIDATE_NOT_NULL(hub);
    VALIDATE_NOT_NULL(device);
    return hub->hub->is_connected(*device->device) ? 1 : 0;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, hub, device)
