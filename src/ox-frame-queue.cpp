// Exported frame queues: a sensor or block delivers into one, the application waits or polls.
#include "api.h"
#include "callback-adapters.h"
#include "handles.h"
#include "liborvix2/h/ox2_frame.h"
#include "liborvix2/h/ox2_sensor.h"

using namespace liborvix;

ox2_frame_queue* ox2_create_frame_queue(int capacity, ox2_error** error) BEGIN_API_CALL {
    return new ox2_frame_queue(static_cast<unsigned int>(capacity));
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, capacity)

void ox2_delete_frame_queue(ox2_frame_queue* queue) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(queue);
    delete queue;
}
NOEXCEPT_RETURN(, queue)

void ox2_enqueue_frame(ox2_frame* frame, void* queue) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(frame);
    VALIDATE_NOT_NULL(queue);
    frame_holder holder(from_handle(frame));
    static_cast<ox2_frame_queue*>(queue)->queue.enqueue(std::move(holder));
}
NOEXCEPT_RETURN(, frame, queue)

// A flushed queue waits again once its consumer comes back: without this every later wait on an
// empty flushed queue would fail at once and the consumer would spin.
ox2_frame* ox2_wait_for_frame(ox2_frame_queue* queue, unsigned int timeout_ms, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(queue);
    queue->queue.start();
    frame_holder frame;
    if (!queue->queue.dequeue(&frame, timeout_ms)) throw std::runtime_error("Frame did not arrive in time!");
    return to_handle(frame.take());
}
HANDLE_EXCEPTIONS_AND_RETURN(nullptr, queue)

int ox2_poll_for_frame(ox2_frame_queue* queue, ox2_frame** output_frame, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(queue);
    VALIDATE_NOT_NULL(output_frame);
    queue->queue.start();
    frame_holder frame;
    if (!queue->queue.try_dequeue(&frame)) return 0;
    *output_frame = to_handle(frame.take());
    return 1;
}
HANDLE_EXCEPTIONS_AND_RETURN(0, queue, output_frame)

void ox2_flush_queue(ox2_frame_queue* queue, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(queue);
    queue->queue.clear();
}
HANDLE_EXCEPTIONS_AND_RETURN(, queue)

void ox2_start_queue(const ox2_sensor* sensor, ox2_frame_queue* queue, ox2_error** error) BEGIN_API_CALL {
    VALIDATE_NOT_NULL(sensor);
    VALIDATE_NOT_NULL(queue);
    sensor->sensor->start(share_callback<ox2_frame_callback>(new frame_callback(ox2_enqueue_frame, queue)));
}
HANDLE_EXCEPTIONS_AND_RETURN(, sensor, queue)
