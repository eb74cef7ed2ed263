// Writes the starting corpus of the fuzz targets: configuration descriptors of simulated cameras
// (every UVC version, several functions, all format kinds, odd class blocks) and payload runs of
// frames as the simulated camera sends them (one or many payloads, header-only end of frame,
// error payloads, frames at and past the assembly buffer's size).
//   ox2-fuzz-seeds DIR   -> DIR/descriptors/*, DIR/payload/*
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/payload_records.h"
#include "payload.h"
#include "usbsim.h"

namespace {

using usbsim::bytes;

void write_file(const std::string& path, const bytes& content) {
    FILE* f = std::fopen(path.c_str(), "wb");
    // A file that cannot be opened is reported and skipped, so the remaining seeds are still
    // written.
    if (!f) {
        std::perror(path.c_str());
        return;
    }
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

// Returns five cameras: a basic one for each of three versions, one with many extra parts and one
// with parts taken away. Their order fixes the numbers in the seed file names.
std::vector<usbsim::camera_desc> cameras() {
    std::vector<usbsim::camera_desc> all;
    for (uint16_t version : {0x0100, 0x0110, 0x0150}) all.push_back(usbsim::basic_camera(version));

    usbsim::camera_desc rich = usbsim::basic_camera(0x0150);
    // This reference points into rich.functions, so the second function is appended only after its
    // last use: growing the list may move the elements.
    auto& f = rich.functions[0];
    f.selector_units.push_back(usbsim::selector_unit_desc{});
    usbsim::extension_unit_desc xu;
    xu.id = 6;
    xu.controls = {0xFF, 0xFF, 0x01};
    f.extension_units.push_back(xu);
    usbsim::frame_desc hd;
    hd.width = 1920;
    hd.height = 1080;
    // Intervals count units of 100 ns: 333333 is about 30 frames per second, 666666 about 15 and
    // 1000000 is 10.
    hd.intervals = {333333, 666666, 1000000};
    f.streams[0].formats.push_back(usbsim::frame_based_format("H264", 16, {hd}));
    f.streams.push_back(usbsim::streaming_desc{});
    f.streams.back().formats = {usbsim::uncompressed_format("UYVY", 16, {hd}),
                                usbsim::uncompressed_format("Y800", 8, {usbsim::frame_desc{}})};
    rich.functions.push_back(usbsim::video_function_desc{});
    rich.vendor = usbsim::vendor_interface_desc{};
    all.push_back(rich);

    usbsim::camera_desc bare = usbsim::basic_camera();
    bare.functions[0].camera_terminal.reset();
    bare.functions[0].processing_units.clear();
    bare.functions[0].status_endpoint = false;
    bare.functions[0].streams[0].extra_class_bytes = {3, 0x24, 0x0D, 5, 0x24, 0x2A, 0, 0};
    all.push_back(bare);
    return all;
}

void descriptor_seeds(const std::string& dir) {
    int n = 0;
    for (const usbsim::camera_desc& desc : cameras()) {
        bytes config = usbsim::build_configuration_descriptor(desc);
        // The descriptor target takes its interface number from the first byte modulo 8, so 0 and
        // 2 arrive unchanged. Each camera is written once per number, which makes camera-0 to
        // camera-9, with camera-0 and camera-1 sharing one descriptor.
        for (uint8_t interface_number : {0, 2}) {
            bytes seed{interface_number};
            seed.insert(seed.end(), config.begin(), config.end());
            write_file(dir + "/camera-" + std::to_string(n++), seed);
        }
    }
}

// One frame of `size` bytes as payload records; small frames go literally, big ones as synthetic
// records with the same header layout.
void add_frame(bytes& run, size_t size, const usbsim::frame_options& options, uint32_t payload_size, bool fid,
               uint32_t number) {
    // Both paths append to the same run. The literal one passes all the options on to
    // frame_payloads; the synthetic one below takes only the header length from them, so a big
    // frame with other options set would not show them.
    if (size <= 4096) {
        bytes data = usbsim::frame_pattern({7, number}, size);
        for (const bytes& p : usbsim::frame_payloads(data, options, payload_size, fid, {7, number}))
            ox2_fuzz::add_literal(run, p.data(), p.size());
        return;
    }
    // A payload size of 0, or one no larger than the header, means the whole frame in one payload.
    // Testing this before subtracting keeps the unsigned difference from wrapping and the step
    // from being 0, which would never end the loop.
    size_t per_payload = payload_size > options.header_length ? payload_size - options.header_length : size;
    // The cap applies to the one-payload case too, so a frame above MAX_SYNTHETIC_DATA is still
    // split into several records.
    per_payload = std::min(per_payload, ox2_fuzz::MAX_SYNTHETIC_DATA);
    for (size_t done = 0; done < size; done += per_payload) {
        size_t n = std::min(per_payload, size - done);
        // Payload header bits: 0x80 ends the header, 1 is the frame id, 2 marks the end of the
        // frame. Only the last record reaches done + n == size, so with fid set the records carry
        // 0x81 and the last one 0x83.
        uint8_t flags = static_cast<uint8_t>(0x80 | (fid ? 1 : 0) | (done + n == size ? 2 : 0));
        ox2_fuzz::add_synthetic(run, options.header_length, flags, n);
    }
}

void payload_seeds(const std::string& dir) {
    struct seed {
        const char* name;
        size_t frame_size;
        uint32_t payload_size;
        usbsim::frame_options options;
    };
    usbsim::frame_options plain;
    // Each variant starts from plain and differs in one respect, so a seed exercises one behaviour
    // at a time.
    usbsim::frame_options header_only = plain;
    header_only.header_only_eof = true;
    usbsim::frame_options error = plain;
    error.error = true;
    error.error_payload = 1;
    usbsim::frame_options no_eof = plain;
    no_eof.end_of_frame = false;
    usbsim::frame_options long_header = plain;
    long_header.header_length = 40;
    const seed seeds[] = {
        {"small-one-payload", 600, 0, plain},
        {"small-many-payloads", 2000, 300, plain},
        {"header-only-eof", 1500, 500, header_only},
        {"error-payload", 1500, 500, error},
        {"frame-id-completion", 1000, 200, no_eof},
        {"long-headers", 1200, 300, long_header},
        {"vga-one-payload", 614400, 0, plain},
        {"vga-16k-payloads", 614400, 16384, plain},
        {"qhd-512k-payloads", 1036800, 524288, plain},
    };
    for (const seed& s : seeds) {
        bytes run{0};  // first byte: not the tagged-header camera
        // Frames 1 and 3 have the seed's size, while frame 2 has 700 bytes and so goes in
        // literally even between big synthetic ones. The frame id runs 0, 1, 0; without an
        // end-of-frame bit that change is what separates the frames.
        for (uint32_t number = 1; number <= 3; ++number)
            add_frame(run, number == 2 ? 700 : s.frame_size, s.options, s.payload_size, number % 2 == 0, number);
        write_file(dir + "/" + s.name, run);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    std::string root = argv[1];
    // The root comes first because mkdir creates one level at a time, and all three must exist
    // before the seeds are written, as write_file creates no directories.
    mkdir(root.c_str(), 0755);
    mkdir((root + "/descriptors").c_str(), 0755);
    mkdir((root + "/payload").c_str(), 0755);
    descriptor_seeds(root + "/descriptors");
    payload_seeds(root + "/payload");
    return 0;
}
