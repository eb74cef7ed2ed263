/* Compiled as C: see c_hot_plug.h. */
#define _POSIX_C_SOURCE 199309L
#include "c/c_hot_plug.h"

#include <stdio.h>
#include <time.h>

#include "c/c_checks.h"

/* Takes a pipeline and a device hub through the loss of their camera after the context handle has
   been freed, and returns the number of failed checks. CHECK counts in a local variable of each
   test, so the tests share no state. report prints and clears an error but does not count it; the
   CHECK beside it decides the result. The bench hooks move the camera, and bounded loops then wait
   for the library to notice. */
static void report(ox2_error** error, const char* what) {
    if (!*error) return;
    fprintf(stderr, "%s: %s\n", what, ox2_get_error_message(*error));
    ox2_free_error(*error);
    *error = NULL;
}

static void pause_ms(long milliseconds) {
    /* Split in two because tv_nsec must stay below one second: 50 ms becomes 0 s and 50,000,000
       ns. */
    struct timespec delay;
    delay.tv_sec = milliseconds / 1000;
    delay.tv_nsec = (milliseconds % 1000) * 1000000L;
    nanosleep(&delay, NULL);
}

/* One frame set within `timeout_ms`, released at once. */
static int got_a_set(ox2_pipeline* pipe, unsigned int timeout_ms) {
    /* A timeout or any other error is dropped and simply gives 0, so that callers can poll through
       the gap while the camera is away. */
    ox2_error* error = NULL;
    ox2_frame* set = ox2_pipeline_wait_for_frames(pipe, timeout_ms, &error);
    if (error) {
        ox2_free_error(error);
        return 0;
    }
    if (!set) return 0;
    ox2_release_frame(set);
    return 1;
}

int c_pipeline_streams_again_after_its_context_handle_went(ox2_context* context, const struct c_hot_plug_bench* bench) {
    int failures = 0;
    int sets_after_replug = 0;
    int wait;
    ox2_error* error = NULL;
    ox2_pipeline* pipe = ox2_create_pipeline(context, &error);
    ox2_pipeline_profile* profile;
    report(&error, "ox2_create_pipeline");
    /* Done before the null check, since this function owns the context even when no pipeline was
       made. */
    ox2_delete_context(context); /* the pipeline keeps what it needs */
    CHECK(pipe != NULL);
    if (!pipe) return failures;

    profile = ox2_pipeline_start(pipe, &error);
    report(&error, "ox2_pipeline_start");
    CHECK(profile != NULL);
    if (!profile) {
        ox2_delete_pipeline(pipe);
        return failures;
    }
    CHECK(got_a_set(pipe, 5000));

    bench->unplug(bench->bench);
    bench->plug(bench->bench);
    /* A set of the lost camera queued before the unplug may come first; the camera found again
     * streams on. */
    for (wait = 0; wait < 40 && sets_after_replug < 3; ++wait)
        if (got_a_set(pipe, 1000)) ++sets_after_replug;
    /* The loop stops at three sets, or after 40 waits of up to a second each, so a camera that
       never returns fails here instead of hanging the test. */
    CHECK(sets_after_replug == 3);

    ox2_pipeline_stop(pipe, &error);
    report(&error, "ox2_pipeline_stop");
    ox2_delete_pipeline_profile(profile);
    ox2_delete_pipeline(pipe);
    return failures;
}

int c_hub_reports_an_unplug_after_its_context_handle_went(ox2_context* context, const struct c_hot_plug_bench* bench) {
    int failures = 0;
    int wait;
    ox2_error* error = NULL;
    ox2_device_hub* hub = ox2_create_device_hub(context, &error);
    ox2_device* dev = NULL;
    report(&error, "ox2_create_device_hub");
    if (hub) dev = ox2_device_hub_wait_for_device(context, hub, &error);
    report(&error, "ox2_device_hub_wait_for_device");
    /* Has to follow the wait above, which still takes the context as an argument. */
    ox2_delete_context(context);
    CHECK(hub != NULL && dev != NULL);
    if (!hub || !dev) {
        /* dev is null whenever hub is, and one of them is null here, so there is no device left to
           free. */
        ox2_delete_device_hub(hub);
        return failures;
    }
    CHECK(ox2_device_hub_is_device_connected(hub, dev, &error) == 1);
    report(&error, "ox2_device_hub_is_device_connected");

    bench->unplug(bench->bench);
    /* Polls for up to 600 * 50 ms = 30 s with no error record. The check after it asks once more,
       this time with one, so a call that fails is reported. */
    for (wait = 0; wait < 600 && ox2_device_hub_is_device_connected(hub, dev, NULL); ++wait) pause_ms(50);
    CHECK(ox2_device_hub_is_device_connected(hub, dev, &error) == 0);
    report(&error, "ox2_device_hub_is_device_connected");

    ox2_delete_device(dev);
    ox2_delete_device_hub(hub);
    return failures;
}
