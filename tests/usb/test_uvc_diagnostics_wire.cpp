// The device configuration as text (uvc_print_diag) for a simulated camera, idle and streaming.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "uvc_test_session.h"

using namespace uvc_wire;

namespace {

// Captures what the library prints to a FILE in a memory buffer and returns it as a string.
std::string diag_text(uvc_device_handle* devh) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    uvc_print_diag(devh, out);
    // Closing flushes the stream and brings `text` and `size` up to date, so it has to come before
    // they are read. The buffer then belongs to the caller, who copies it and frees it.
    fclose(out);
    std::string result(text, size);
    free(text);
    return result;
}

}  // namespace

TEST(UvcDiagnostics, PrintsTheConfigurationIdleAndStreaming) {
    usbsim::testbed bench;
    usbsim::camera_desc desc = usbsim::basic_camera();
    desc.serial = "SIM-DIAG";
    auto cam = bench.add(desc);
    const uint8_t endpoint = cam->layout().functions[0].streams[0].endpoint;
    session s;
    opened o(s, *cam);
    ASSERT_EQ(o.result, UVC_SUCCESS);

    std::string idle = diag_text(o.devh);
    // rfind with position 0 can match just at the start, so a result of 0 means "begins with"
    // without searching the rest of the text.
    EXPECT_EQ(idle.rfind("DEVICE CONFIGURATION (2e4b:0b07/SIM-DIAG) ---\nStatus: idle\nVideoControl:\n\tbcdUVC: 0x0110\n"
                         "VideoStreaming(1):\n\tbEndpointAddress: " +
                             std::to_string(endpoint) + "\n\tFormats:\n\tUncompressedFormat(1)\n\t\t  bits per pixel: 16\n"
                                                        "\t\t  GUID: 5955593200001000800000aa00389b71 (YUY2)\n",
                         0),
              0u)
        << idle;
    EXPECT_NE(idle.find("\t\t\tFrameDescriptor(1)\n\t\t\t  capabilities: 00\n\t\t\t  size: 640x480\n"), std::string::npos);
    EXPECT_NE(idle.find("\t\t\t  interval[0]: 1/30\n\t\t\t  interval[1]: 1/15\n"), std::string::npos) << idle;
    EXPECT_NE(idle.find("\tMJPEGFormat(2)\n"), std::string::npos);
    // Intervals are in units of 100 ns and are printed as rates: 10,000,000 / 333,333 gives 1/30
    // and 10,000,000 / 1,000,000 gives 1/10.
    EXPECT_NE(idle.find("\t\t\t  min interval[333333] = 1/30\n\t\t\t  max interval[1000000] = 1/10\n"
                        "\t\t\t  interval step[333333] = 1/30\n"),
              std::string::npos)
        << idle;
    // The closing line is 25 characters long including its newline, so this checks that nothing is
    // printed after it.
    EXPECT_EQ(idle.substr(idle.size() - 25), "END DEVICE CONFIGURATION\n");

    // A device reporting a default interval of 0 prints a rate of 0 rather than dividing by it.
    uvc_frame_descriptor* hd = o.devh->info->streaming_interfaces->format_descriptors->frame_descriptors->next;
    // This edits the host's parsed descriptor, not the camera. `hd` is the 1280x720 frame, so the
    // 640x480 negotiation below is unaffected.
    hd->dwDefaultFrameInterval = 0;
    EXPECT_NE(diag_text(o.devh).find("\t\t\t  size: 1280x720\n\t\t\t  bit rate: "), std::string::npos);
    EXPECT_NE(diag_text(o.devh).find("\t\t\t  default interval: 1/0\n"), std::string::npos);

    uvc_stream_ctrl ctrl;
    ASSERT_EQ(uvc_get_stream_ctrl_format_size_all(o.devh, &ctrl, fourcc("YUY2"), 640, 480, 30), UVC_SUCCESS);
    ASSERT_EQ(uvc_start_streaming(o.devh, &ctrl, nullptr, nullptr, 0), UVC_SUCCESS);
    EXPECT_NE(diag_text(o.devh).find("Status: streaming\n"), std::string::npos);
    // Stops the test here on a null stream list, because the next lines pass it on. Lookup goes by
    // format index, then frame index: 1, 2 is the 1280x720 frame, while 2, 9 does not exist and
    // yields null.
    ASSERT_NE(o.devh->streams, nullptr);
    EXPECT_EQ(uvc_find_frame_desc_stream(o.devh->streams, 1, 2)->wWidth, 1280);
    EXPECT_EQ(uvc_find_frame_desc_stream(o.devh->streams, 2, 9), nullptr);
    uvc_stop_streaming(o.devh);
    EXPECT_NE(diag_text(o.devh).find("Status: idle\n"), std::string::npos);
}
