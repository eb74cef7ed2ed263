// Result-code messages, standard-error diagnostics, the bounded string copy, stream-control
// printing, and status packets routed to the status and button callbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "libuvc/uvc_device_handle.h"
#include "libuvc/uvc_diagnostics.h"
#include "libuvc/uvc_result.h"
#include "libuvc/uvc_status.h"
#include "uvc_descriptor_fixture.h"

using namespace liborvix::libuvc;

// Each row pairs a result code with its exact text. Codes without their own entry fall back to one
// message: -13 lies just past the -1 to -12 run, -99 lies past -52, and 1 is positive, so all
// three give "Unknown error".
TEST(uvc_diagnostics, strerror_table) {
    struct case_t {
        int code;
        const char* message;
    };
    for (case_t c : {case_t{0, "Success"}, case_t{-1, "I/O error"}, case_t{-2, "Invalid parameter"},
                     case_t{-3, "Access denied"}, case_t{-4, "No such device"}, case_t{-5, "Not found"},
                     case_t{-6, "Busy"}, case_t{-7, "Timeout"}, case_t{-8, "Overflow"}, case_t{-9, "Pipe"},
                     case_t{-10, "Interrupted"}, case_t{-11, "Out of memory"}, case_t{-12, "Not supported"},
                     case_t{-50, "Invalid device"}, case_t{-51, "Invalid mode"}, case_t{-52, "Callback exists"},
                     case_t{-99, "Unknown error"}, case_t{-13, "Unknown error"}, case_t{1, "Unknown error"}}) {
        // The code is streamed into the failure text because the loop would otherwise not tell
        // which row failed.
        EXPECT_STREQ(uvc_strerror(c.code), c.message) << c.code;
    }
}

// A null message prints the error text with no prefix, while "opening" is put in front with a
// colon: "opening: Busy (-6)". The number in parentheses is the result code itself.
TEST(uvc_diagnostics, perror_writes_to_standard_error) {
    ::testing::internal::CaptureStderr();
    uvc_perror(UVC_ERROR_INVALID_MODE, "");
    uvc_perror(UVC_ERROR_BUSY, "opening");
    uvc_perror(UVC_SUCCESS, nullptr);
    // The three calls are compared as one string, so their order and the newline after each are
    // checked too.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Invalid mode (-51)\nopening: Busy (-6)\nSuccess (0)\n");
}

// The count is an upper limit. With 2 the copy stops at "ab" and is still terminated; with 5 it
// stops at the end of the 3-character source.
TEST(uvc_diagnostics, bounded_string_copy) {
    // The full qualification picks the library's own function, since the C library may declare a
    // strndup as well.
    char* two = liborvix::libuvc::strndup("abc", 2);
    char* all = liborvix::libuvc::strndup("abc", 5);
    EXPECT_STREQ(two, "ab");
    EXPECT_STREQ(all, "abc");
    // The copies belong to the caller and are released with free, so the function has to allocate
    // them with the malloc family.
    free(two);
    free(all);
}

TEST(uvc_diagnostics, stream_control_print) {
    // Fields not assigned below, such as wKeyFrameRate and wDelay, are expected to print as 0, so
    // the test also relies on the struct initializing its own members.
    uvc_stream_ctrl ctrl;
    ctrl.bmHint = 1;
    ctrl.bFormatIndex = 2;
    ctrl.bFrameIndex = 3;
    ctrl.dwFrameInterval = 333333;
    ctrl.dwMaxVideoFrameSize = 614400;
    ctrl.dwMaxPayloadTransferSize = 3072;
    ctrl.bInterfaceNumber = 1;
    char* text = nullptr;
    size_t size = 0;
    // open_memstream allocates and grows the buffer behind text as the printer writes to the
    // stream.
    FILE* out = open_memstream(&text, &size);
    uvc_print_stream_ctrl(&ctrl, out);
    // text and size are valid only after a flush or close, so the stream must be closed before
    // text is read.
    fclose(out);
    EXPECT_STREQ(text,
                 "bmHint: 0001\nbFormatIndex: 2\nbFrameIndex: 3\ndwFrameInterval: 333333\nwKeyFrameRate: 0\n"
                 "wPFrameRate: 0\nwCompQuality: 0\nwCompWindowSize: 0\nwDelay: 0\ndwMaxVideoFrameSize: 614400\n"
                 "dwMaxPayloadTransferSize: 3072\nbInterfaceNumber: 1\n");
    // Closing the stream leaves the buffer with the caller, who has to free it.
    free(text);
}

namespace {

// Both callbacks append to this one list, so a test can tell which of them ran, with what
// arguments and how often.
struct status_seen {
    std::vector<std::string> calls;
};

// Flattens one call into text: class, event, selector and attribute as numbers, then the data
// bytes in brackets. For example, class 17, event 0, selector 13, attribute 0 and bytes 0x10 0x0E
// give "status 17 0 13 0 [16,14]".
void on_status(uvc_status_class status_class, int event, int selector, uvc_status_attribute attribute, void* data,
               size_t length, void* user) {
    auto* d = static_cast<const uint8_t*>(data);
    std::string call = "status " + std::to_string(status_class) + " " + std::to_string(event) + " " +
                       std::to_string(selector) + " " + std::to_string(attribute) + " [";
    // The comma is written only when another byte follows. With length 0 the data pointer is not
    // read and the brackets stay empty.
    for (size_t i = 0; i < length; ++i) call += std::to_string(d[i]) + (i + 1 < length ? "," : "");
    static_cast<status_seen*>(user)->calls.push_back(call + "]");
}

void on_button(int button, int state, void* user) {
    static_cast<status_seen*>(user)->calls.push_back("button " + std::to_string(button) + " " + std::to_string(state));
}

}  // namespace

// A packet whose first byte has low nibble 1 goes to the status callback with the entity's class;
// low nibble 2 goes to the button callback with the second byte as button and the fourth as state.
// Other types, unknown entities and short packets reach neither.
TEST(uvc_status_packets, route_to_status_and_button_callbacks) {
    using namespace uvc_fixture;
    // The model declares a camera terminal with id 1 and a processing unit with id 2. The second
    // packet byte is looked up among these ids to find the status class, 17 or 18.
    parsed_model model(configuration({video_control(
        0, cat({vc_header(0x0110, 0, {}), camera_terminal(1, {0}), processing_unit(2, 1, {0})}))}));
    ASSERT_EQ(model.result(), 0);
    uvc_device_handle devh;
    devh.info = &model.info();
    status_seen seen;
    // Both callbacks get the same recorder, so a packet routed to the wrong one, or to both, shows
    // up in the list.
    uvc_set_status_callback(&devh, on_status, &seen);
    uvc_set_button_callback(&devh, on_button, &seen);

    struct case_t {
        bytes packet;
        const char* expected;  // null: no call
    };
    const case_t cases[] = {
        {{0x01, 1, 0, 0x0D, 0, 0x10, 0x0E}, "status 17 0 13 0 [16,14]"},  // camera terminal
        {{0x11, 2, 0, 0x02, 1}, "status 18 0 2 1 []"},                    // processing unit, upper nibble ignored
        {{0x01, 9, 0, 0x02, 0, 1}, nullptr},                               // unknown entity
        {{0x01, 0, 0, 0x02, 0, 1}, nullptr},                               // entity 0
        {{0x01, 1, 1, 0x02, 0, 1}, nullptr},                               // not a control change
        {{0x01, 1, 0, 0x02}, nullptr},                                     // 4 bytes: too short
        {{0x02, 1, 0, 1}, "button 1 1"},
        {{0x02, 3, 0, 0}, "button 3 0"},
        {{0x02, 1, 1, 1}, nullptr},  // other streaming event
        {{0x02, 1, 0}, nullptr},
        {{0x05, 1, 0, 1, 0}, nullptr},
    };
    for (const case_t& c : cases) {
        seen.calls.clear();
        uvc_process_status_xfer(&devh, c.packet.data(), c.packet.size());
        if (c.expected) {
            // This must be an ASSERT, because the next line indexes the first element.
            ASSERT_EQ(seen.calls.size(), 1u);
            EXPECT_EQ(seen.calls[0], c.expected);
        } else {
            // The streamed front() is evaluated only if the expectation fails, which means the
            // list has an element to show.
            EXPECT_TRUE(seen.calls.empty()) << seen.calls.front();
        }
    }
    // The handle points into descriptors that the model owns, so the pointer is cleared before the
    // handle is destroyed.
    devh.info = nullptr;
}
