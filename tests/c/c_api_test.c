/* Compiled as C against the public headers only: the C API must stay C. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "c_checks.h"
#include "liborvix2/ox2.h"

/* Runs three groups of checks through the C interface and turns their tally into the exit status.
   CHECK and expect_error both add to this one counter and let the run go on, so a single run can
   report several faults. The test functions keep a local error record, and expected failures are
   compared, freed and set back to null before later calls, so an old record cannot pass for a new
   one. The software device test sends frames by hand and reads back what arrived from a struct
   that its callback fills. */
static int failures = 0;

/* Checks that the call failed with this message and type, and frees the record. */
static void expect_error(ox2_error** error, const char* message, ox2_exception_type type, int line) {
    /* Without a record there is no message to hand to strcmp, so this counts the failure and
       leaves early. */
    if (!*error) {
        fprintf(stderr, "%s:%d: no error, expected \"%s\"\n", __FILE__, line, message);
        ++failures;
        return;
    }
    if (strcmp(ox2_get_error_message(*error), message) != 0 || ox2_get_liborvix_exception_type(*error) != type) {
        fprintf(stderr, "%s:%d: error \"%s\" (type %d), expected \"%s\" (type %d)\n", __FILE__, line,
                ox2_get_error_message(*error), (int)ox2_get_liborvix_exception_type(*error), message, (int)type);
        ++failures;
    }
    /* Freed and cleared after a mismatch too, so that one wrong message does not also fail the
       error == NULL checks that follow. */
    ox2_free_error(*error);
    *error = NULL;
}
/* Takes the caller's local variable named error, so it only compiles where one is in scope. Being
   a macro, it passes the line of the check rather than a line inside the helper. */
#define EXPECT_ERROR(MESSAGE, TYPE) expect_error(&error, MESSAGE, TYPE, __LINE__)

static void test_error_records_and_names(void) {
    ox2_error* error = NULL;
    CHECK(ox2_get_api_version(&error) == OX2_API_VERSION);
    CHECK(OX2_API_VERSION == 21200);
    CHECK(error == NULL);

    /* 6 lies outside the severity enum, so the call must fail and the record must name both the
       function and the argument. */
    ox2_log((ox2_log_severity)6, "m", &error);
    CHECK(error != NULL);
    CHECK(strcmp(ox2_get_failed_function(error), "ox2_log") == 0);
    EXPECT_ERROR("invalid enum value for argument \"severity\"", OX2_EXCEPTION_TYPE_INVALID_VALUE);

    CHECK(strcmp(ox2_option_to_string(OX2_OPTION_FRAMES_QUEUE_SIZE), "Frames Queue Size") == 0);
    CHECK(strcmp(ox2_format_to_string(OX2_FORMAT_6DOF), "6DOF") == 0);
    CHECK(strcmp(ox2_camera_info_to_string((ox2_camera_info)10), "UNKNOWN") == 0);
    CHECK(ox2_get_error_message(NULL) == NULL);
    ox2_free_error(NULL);
}

static void test_contexts(void) {
    /* Versions read as major * 10000 + minor * 100 + patch. Against 2.12.0 these are 2.11.99,
       2.13.0, 2.0.0 and a number too small to hold a major version; each must be refused. */
    static const int refused[] = {21199, 21300, 20000, 9};
    ox2_error* error = NULL;
    ox2_context* ctx;
    ox2_device_list* list;
    char text[256];
    size_t i;

    /* 2.12.99 differs from the library's 2.12.0 in the patch part alone, and that must not stop a
       context from being made. */
    ctx = ox2_create_context(21299, &error);
    CHECK(ctx != NULL && error == NULL);
    ox2_delete_context(ctx);
    for (i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        CHECK(ox2_create_context(refused[i], &error) == NULL);
        CHECK(error != NULL);
        /* CHECK only counts and does not leave the loop, so a missing record has to be skipped
           before its fields are read. */
        if (!error) continue;
        /* strstr returning the start of the message means that it begins with this text; the
           version that follows differs per case and is not compared. */
        CHECK(strstr(ox2_get_error_message(error),
                     "API version mismatch: liborvix.so was compiled with API version 2.12.0 but the application "
                     "was compiled with ") == ox2_get_error_message(error));
        CHECK(ox2_get_liborvix_exception_type(error) == OX2_EXCEPTION_TYPE_INVALID_VALUE);
        sprintf(text, "api_version:%d", refused[i]);
        CHECK(strcmp(ox2_get_failed_args(error), text) == 0);
        ox2_free_error(error);
        error = NULL;
    }

    ctx = ox2_create_context(OX2_API_VERSION, &error);
    CHECK(ctx != NULL && error == NULL);
    list = ox2_query_devices(ctx, &error);
    CHECK(list != NULL && error == NULL);
    /* -1 is out of range however many cameras the test machine has, so this holds with an empty
       list as well. */
    CHECK(ox2_create_device(list, -1, &error) == NULL);
    EXPECT_ERROR("out of range value for argument \"index\"", OX2_EXCEPTION_TYPE_INVALID_VALUE);
    /* A null list counts as empty: the result is 0 and no error record is made. */
    CHECK(ox2_get_device_count(NULL, &error) == 0 && error == NULL);
    /* The list keeps the context alive. */
    ox2_delete_context(ctx);
    /* The number of attached cameras is unknown here, so the check is only that the call still
       works once the context handle is gone. */
    CHECK(ox2_get_device_count(list, &error) >= 0 && error == NULL);
    ox2_delete_device_list(list);

    /* Deleters given null only log a warning. */
    ox2_delete_context(NULL);
    ox2_delete_device_list(NULL);
    ox2_delete_device(NULL);
    ox2_delete_sensor(NULL);
    ox2_delete_sensor_list(NULL);
    ox2_delete_stream_profiles_list(NULL);
    ox2_delete_frame_queue(NULL);
    ox2_delete_processing_block(NULL);
    ox2_release_frame(NULL);
}

/* ---- a software device streaming depth into a callback --------------------------------------- */

static int deleted = 0;
/* Passed along as the deleter of each pixel buffer. The count lets the test see that all three
   buffers were given back, and free matches the calloc that made them. */
static void delete_pixels(void* pixels) {
    ++deleted;
    free(pixels);
}

/* Carries results from on_depth to the test. The test starts distance at -1, so a measured 0 can
   be told from a callback that never ran. */
struct seen {
    int frames;
    unsigned long long last_number;
    float distance;
};

/* Owns the frame it is given and must release it before returning, which also lets the frame's
   pixel buffer go. The user pointer is the struct seen passed to ox2_start, so that struct must
   live until streaming stops. */
static void on_depth(ox2_frame* frame, void* user) {
    struct seen* seen = (struct seen*)user;
    ox2_error* error = NULL;
    ++seen->frames;
    seen->last_number = ox2_get_frame_number(frame, &error);
    CHECK(ox2_get_frame_width(frame, &error) == 4);
    /* Values above and below the enum are both tried, since a check of the upper bound alone would
       let -1 through. */
    CHECK(ox2_get_frame_metadata(frame, (ox2_frame_metadata_value)11, &error) == 0);
    EXPECT_ERROR("invalid enum value for argument \"frame_metadata\"", OX2_EXCEPTION_TYPE_INVALID_VALUE);
    CHECK(ox2_get_frame_metadata(frame, (ox2_frame_metadata_value)-1, &error) == 0);
    EXPECT_ERROR("invalid enum value for argument \"frame_metadata\"", OX2_EXCEPTION_TYPE_INVALID_VALUE);
    CHECK(ox2_is_frame_extendable_to(frame, OX2_EXTENSION_DEPTH_FRAME, &error) == 1);
    /* Column 3 of row 1 in a 4-pixel-wide image is pixel 1 * 4 + 3 = 7, the one the sender sets to
       1000. */
    seen->distance = ox2_depth_frame_get_distance(frame, 3, 1, &error);
    CHECK(error == NULL);
    ox2_release_frame(frame);
}

static void test_software_device(void) {
    ox2_error* error = NULL;
    ox2_device* dev = ox2_create_software_device(&error);
    ox2_sensor* sensor = ox2_software_device_add_sensor(dev, "Depth", &error);
    ox2_video_stream stream;
    const ox2_stream_profile* profile;
    struct seen seen = {0, 0, -1.0f};
    ox2_frame_queue* queue;
    int n;

    /* The struct is passed by value with several fields left unset below; zeroing keeps stack
       garbage out of them. */
    memset(&stream, 0, sizeof stream);
    stream.type = OX2_STREAM_DEPTH;
    stream.uid = 1;
    stream.width = 4;
    stream.height = 2;
    stream.fps = 30;
    stream.bpp = 2;
    stream.fmt = OX2_FORMAT_Z16;
    profile = ox2_software_sensor_add_video_stream(sensor, stream, &error);
    CHECK(profile != NULL && error == NULL);
    CHECK(strcmp(ox2_get_device_info(dev, OX2_CAMERA_INFO_NAME, &error), "Software-Device") == 0);
    CHECK(ox2_get_device_info(dev, OX2_CAMERA_INFO_SERIAL_NUMBER, &error) == NULL);
    EXPECT_ERROR("info Serial Number not supported by the device!", OX2_EXCEPTION_TYPE_INVALID_VALUE);
    /* The sensor handle is cast to the options type to reach the option calls. Only the argument
       name in the message is compared, not its full wording. */
    CHECK(ox2_get_option((const ox2_options*)sensor, (ox2_option)42, &error) == 0.0f);
    CHECK(error != NULL && strstr(ox2_get_error_message(error), "\"option\"") != NULL);
    ox2_free_error(error);
    error = NULL;
    ox2_get_option((const ox2_options*)sensor, OX2_OPTION_LASER_POWER, &error);
    EXPECT_ERROR("Device does not support option Laser Power!", OX2_EXCEPTION_TYPE_INVALID_VALUE);
    /* The first bound, 10, lies past its partner 5, so the region is refused and the message must
       point at min_x. */
    ox2_set_region_of_interest(sensor, 10, 0, 5, 0, &error);
    CHECK(error != NULL && strstr(ox2_get_error_message(error), "\"min_x\"") != NULL);
    ox2_free_error(error);
    error = NULL;
    ox2_send_and_receive_raw_data(dev, NULL, 0, &error);
    /* The comparison is exact, so the space at the end of the message is part of what is expected. */
    EXPECT_ERROR("Object does not support \"liborvix::debug_interface\" interface! ", OX2_EXCEPTION_TYPE_UNKNOWN);
    ox2_loopback_is_enabled(dev, &error);
    EXPECT_ERROR("Object does not support \"liborvix::tq9_extensions\" interface! ", OX2_EXCEPTION_TYPE_UNKNOWN);

    /* Starting before opening must be refused as a wrong call order; the same start succeeds once
       ox2_open has run. */
    ox2_start(sensor, on_depth, &seen, &error);
    EXPECT_ERROR("start_streaming(...) failed. Software device was not opened!",
                 OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    ox2_open(sensor, profile, &error);
    ox2_start(sensor, on_depth, &seen, &error);
    CHECK(error == NULL);
    for (n = 1; n <= 3; ++n) {
        ox2_software_video_frame frame;
        /* Eight 16-bit pixels make the 4 x 2 image, so a row takes 4 * 2 = 8 bytes, which is the
           stride set below. The buffer is freed by delete_pixels, not by this loop. */
        unsigned short* pixels = (unsigned short*)calloc(8, sizeof *pixels);
        pixels[7] = 1000;
        frame.pixels = pixels;
        frame.deleter = delete_pixels;
        frame.stride = 8;
        frame.bpp = 2;
        frame.timestamp = n * 33.0;
        frame.domain = OX2_TIMESTAMP_DOMAIN_SYSTEM_TIME;
        frame.frame_number = n;
        frame.profile = profile;
        ox2_software_sensor_on_video_frame(sensor, frame, &error);
        CHECK(error == NULL);
    }
    /* Read straight after the last send, with no wait, so these checks count on on_depth having
       returned for every frame by then. */
    CHECK(seen.frames == 3);
    CHECK(seen.last_number == 3);
    CHECK(seen.distance == 0.0f); /* a software sensor has no depth units */
    CHECK(deleted == 3);

    /* The same stream into a queue. */
    ox2_stop(sensor, &error);
    queue = ox2_create_frame_queue(1, &error);
    ox2_start_queue(sensor, queue, &error);
    CHECK(error == NULL);
    /* No frame has been sent since the restart, so a wait of 0 ms has to time out. */
    ox2_wait_for_frame(queue, 0, &error);
    EXPECT_ERROR("Frame did not arrive in time!", OX2_EXCEPTION_TYPE_UNKNOWN);
    /* The sensor is stopped and closed before the queue is deleted, so nothing can still be
       delivering into it. */
    ox2_stop(sensor, &error);
    ox2_close(sensor, &error);
    CHECK(error == NULL);
    ox2_delete_frame_queue(queue);

    /* The call returns an enum and has no null to give back, so the COUNT value stands for
       failure. */
    CHECK(ox2_get_frame_timestamp_domain(NULL, &error) == OX2_TIMESTAMP_DOMAIN_COUNT);
    EXPECT_ERROR("null pointer passed for argument \"frame_ref\"", OX2_EXCEPTION_TYPE_UNKNOWN);

    /* A sensor handle outlives the device handle it came from. */
    ox2_delete_device(dev);
    {
        ox2_stream_profile_list* profiles = ox2_get_stream_profiles(sensor, &error);
        CHECK(ox2_get_stream_profiles_count(profiles, &error) == 1);
        CHECK(error == NULL);
        ox2_delete_stream_profiles_list(profiles);
    }
    ox2_delete_sensor(sensor);
}

int main(void) {
    test_error_records_and_names();
    test_contexts();
    test_software_device();
    if (failures == 0) printf("c api: all checks passed\n");
    /* A nonzero status is what tells the test runner that something failed; the count itself is
       not passed on. */
    return failures == 0 ? 0 : 1;
}
