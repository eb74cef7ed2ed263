// The payload state machine of a UVC stream, fed synthetic payloads without USB: frame
// completion by end-of-frame and frame-id change, headers travelling with their own frame, error
// and malformed payloads, oversize frames, sequence numbers, the frame record and the record
// buffers a consumer takes from it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "libuvc/lent_frame_buffers.h"
#include "libuvc/uvc_payload.h"
#include "libuvc/uvc_stream_delivery.h"
#include "log.h"

using namespace liborvix::libuvc;

namespace {

using bytes = std::vector<uint8_t>;

// A payload: header of `header_length` bytes (flags in byte 1, `tag` in byte 2 to tell headers
// apart) followed by `data`.
bytes payload(uint8_t flags, const bytes& data, uint8_t tag = 0, uint8_t header_length = 12) {
    // Sized first and filled: growing the vector by insert trips a false out-of-bounds warning of
    // GCC 12 at -O3.
    bytes p(header_length + data.size(), 0);
    p[0] = header_length;
    if (header_length > 1) p[1] = flags;
    if (header_length > 2) p[2] = tag;
    std::copy(data.begin(), data.end(), p.begin() + header_length);
    return p;
}

bytes pattern(size_t size, uint8_t seed) {
    bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7);
    return b;
}

constexpr uint8_t FID0 = 0;
constexpr uint8_t FID1 = UVC_PAYLOAD_FID;
constexpr uint8_t END = UVC_PAYLOAD_EOF;

class uvc_payload : public ::testing::Test {
protected:
    void SetUp() override {
        frame_.wWidth = 640;
        frame_.wHeight = 480;
        stream_.frame_descriptor = &frame_;
        stream_.frame_format = UVC_FRAME_FORMAT_YUYV;
        stream_.frame.owns_data = 1;
        ASSERT_TRUE(_uvc_allocate_stream_buffers(&stream_));
        _uvc_reset_stream_run(&stream_);
    }
    void TearDown() override { free(stream_.frame.metadata); }  // the data go with the stream

    void feed(const bytes& p) { _uvc_process_payload(&stream_, p.data(), p.size()); }

    // The held frame as a consumer would get it.
    struct delivered {
        uint32_t sequence;
        bytes data;
        bytes metadata;
    };
    delivered held() {
        std::lock_guard<std::mutex> lock(stream_.delivery_mutex);
        EXPECT_EQ(_uvc_populate_frame(&stream_), 0);
        const uvc_frame& f = stream_.frame;
        auto* d = static_cast<const uint8_t*>(f.data);
        auto* m = static_cast<const uint8_t*>(f.metadata);
        return {f.sequence, bytes(d, d + f.data_bytes), bytes(m, m + f.metadata_bytes)};
    }
    uint32_t held_sequence() {
        std::lock_guard<std::mutex> lock(stream_.delivery_mutex);
        return stream_.held_sequence;
    }

    uvc_frame_descriptor frame_;
    uvc_stream_handle stream_;
};

}  // namespace

TEST_F(uvc_payload, single_payload_frame_arrives_whole_with_its_header) {
    bytes image = pattern(614400, 1);
    bytes p = payload(FID0 | END, image, 0xAB);
    feed(p);
    delivered f = held();
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_EQ(f.data, image);
    EXPECT_EQ(f.metadata, bytes(p.begin(), p.begin() + 12));

    const uvc_frame& record = stream_.frame;
    EXPECT_EQ(record.width, 640u);
    EXPECT_EQ(record.height, 480u);
    EXPECT_EQ(record.step, 1280u);
    EXPECT_EQ(record.frame_format, UVC_FRAME_FORMAT_YUYV);
    EXPECT_EQ(record.metadata_bytes, 12);
}

TEST_F(uvc_payload, frame_id_change_completes_the_frame_with_its_own_last_header) {
    bytes a = pattern(1000, 1), b = pattern(500, 2), c = pattern(300, 3);
    feed(payload(FID0, a, 1));
    feed(payload(FID0, b, 2));
    EXPECT_EQ(held_sequence(), 0u);
    feed(payload(FID1, c, 3));  // first payload of the next frame

    delivered f = held();
    EXPECT_EQ(f.sequence, 1u);
    bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    EXPECT_EQ(f.data, both);
    EXPECT_EQ(f.metadata[2], 2) << "frame 1 must carry its own header, not frame 2's";

    feed(payload(FID1 | END, c, 4));
    delivered g = held();
    EXPECT_EQ(g.sequence, 2u);
    EXPECT_EQ(g.data.size(), 600u);
    EXPECT_EQ(g.metadata[2], 4);
}

TEST_F(uvc_payload, header_only_end_of_frame_completes_nothing_until_the_frame_id_changes) {
    feed(payload(FID0, pattern(100, 1), 1));
    feed(payload(FID0 | END, {}, 2));
    EXPECT_EQ(held_sequence(), 0u);
    feed(payload(FID1, pattern(50, 2), 3));
    delivered f = held();
    EXPECT_EQ(f.sequence, 1u);
    EXPECT_EQ(f.data.size(), 100u);
    EXPECT_EQ(f.metadata[2], 2);
}

TEST_F(uvc_payload, payloads_that_carry_nothing_usable_are_dropped) {
    struct case_t {
        const char* name;
        bytes p;
    };
    bytes too_long = payload(FID0 | END, pattern(4, 9));
    too_long[0] = 40;  // header longer than the payload
    for (const case_t& c : {case_t{"error flag", payload(FID0 | END | UVC_PAYLOAD_ERR, pattern(64, 1), 7)},
                            case_t{"header longer than payload", too_long}, case_t{"empty", {}}}) {
        SCOPED_TRACE(c.name);
        _uvc_reset_stream_run(&stream_);
        _uvc_process_payload(&stream_, c.p.data(), c.p.size());
        EXPECT_EQ(stream_.assembled_bytes, 0u);
        EXPECT_EQ(held_sequence(), 0u);
    }
    // The error payload's header was still kept as the frame's metadata.
    _uvc_reset_stream_run(&stream_);
    feed(payload(FID0, pattern(10, 1), 1));
    feed(payload(FID0 | UVC_PAYLOAD_ERR, pattern(10, 2), 9));
    feed(payload(FID0 | END, pattern(10, 3), 3));
    delivered f = held();
    EXPECT_EQ(f.data.size(), 20u);
    EXPECT_EQ(f.metadata[2], 3);
}

TEST_F(uvc_payload, short_headers_count_as_no_flags) {
    feed(payload(0, pattern(10, 1), 0, 1));  // one header byte: flags 0, no end of frame
    EXPECT_EQ(stream_.assembled_bytes, 10u);
    EXPECT_EQ(stream_.metadata_length, 1u);
    feed(payload(FID1, pattern(10, 2), 0, 2));  // a new frame id completes the first frame
    delivered f = held();
    EXPECT_EQ(f.data.size(), 10u);
    EXPECT_EQ(f.metadata, bytes({1}));
}

TEST_F(uvc_payload, oversize_frame_is_dropped_up_to_the_next_boundary_and_logged_once) {
    char path[] = "/tmp/ox2-uvc-log-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    liborvix::log_to_file(OX2_LOG_SEVERITY_WARN, path);

    bytes chunk(4 * 1024 * 1024, 0x5A);
    auto oversize_frame = [&](uint8_t fid) {
        for (int i = 0; i < 4; ++i) feed(payload(fid, chunk));
        feed(payload(fid | END, chunk));  // 20 MiB in all
    };
    oversize_frame(FID0);
    EXPECT_EQ(held_sequence(), 0u);
    bytes good = pattern(4096, 3);
    feed(payload(FID1 | END, good, 5));
    delivered f = held();
    EXPECT_EQ(f.sequence, 2u) << "the dropped frame keeps its number";
    EXPECT_EQ(f.data, good);

    oversize_frame(FID0);  // dropped again, ended by a frame-id change this time
    feed(payload(FID1, good, 6));
    feed(payload(FID1 | END, good, 7));
    delivered g = held();
    EXPECT_EQ(g.sequence, 4u);
    EXPECT_EQ(g.data.size(), 2 * good.size());

    liborvix::flush_log();
    liborvix::log_to_file(OX2_LOG_SEVERITY_NONE, nullptr);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::remove(path);
    std::string log = text.str();
    size_t first = log.find("frame buffer");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("frame buffer", first + 1), std::string::npos) << "logged once per run:\n" << log;
}

TEST_F(uvc_payload, a_frame_filling_the_buffer_exactly_is_kept) {
    bytes chunk(UVC_FRAME_BUFFER_SIZE / 2, 0x11);
    feed(payload(FID0, chunk));
    feed(payload(FID0 | END, chunk));
    EXPECT_EQ(held_sequence(), 1u);
    std::lock_guard<std::mutex> lock(stream_.delivery_mutex);
    EXPECT_EQ(stream_.held_bytes, UVC_FRAME_BUFFER_SIZE);
}

TEST_F(uvc_payload, sequence_numbers_restart_with_every_run) {
    for (int i = 0; i < 3; ++i) feed(payload(static_cast<uint8_t>((i & 1) | END), pattern(8, 1)));
    EXPECT_EQ(held_sequence(), 3u);
    stream_.last_polled_sequence = 3;
    _uvc_reset_stream_run(&stream_);
    EXPECT_EQ(held_sequence(), 0u);
    EXPECT_EQ(stream_.last_polled_sequence, 0u);
    feed(payload(FID0 | END, pattern(8, 1)));
    EXPECT_EQ(held_sequence(), 1u);
}

TEST_F(uvc_payload, frame_record_is_reused_without_reallocation_for_frames_of_one_size) {
    feed(payload(FID0 | END, pattern(614400, 1)));
    held();
    void* data = stream_.frame.data;
    void* metadata = stream_.frame.metadata;
    for (int i = 1; i < 5; ++i) {
        feed(payload(static_cast<uint8_t>((i & 1) | END), pattern(i % 2 ? 307200 : 614400, 1)));
        held();
        EXPECT_EQ(stream_.frame.data, data);
        EXPECT_EQ(stream_.frame.metadata, metadata);
    }
    EXPECT_EQ(stream_.frame.data_bytes, 614400u);
}

// A callback that keeps the delivered frame takes the record's buffer; the next frame is
// populated into another and the taken bytes stay those of their own frame.
TEST_F(uvc_payload, a_taken_frame_buffer_keeps_its_frame_while_the_next_fills_another) {
    bytes first = pattern(614400, 1), second = pattern(614400, 2);
    feed(payload(FID0 | END, first));
    held();
    page_buffer taken = uvc_stream_take_frame_buffer(&stream_);
    ASSERT_TRUE(taken);
    EXPECT_EQ(stream_.frame.data, nullptr);
    EXPECT_EQ(stream_.frame.data_bytes, 0u);
    feed(payload(FID1 | END, second));
    delivered next = held();
    EXPECT_EQ(next.data, second);
    EXPECT_NE(stream_.frame.data, static_cast<void*>(taken.get()));
    EXPECT_EQ(bytes(taken.get(), taken.get() + first.size()), first);
}

// A record left without a buffer large enough takes its next one from the stream's source.
TEST_F(uvc_payload, the_record_takes_a_buffer_from_the_streams_source_only_when_it_needs_one) {
    struct recording_source : frame_buffer_source {
        std::vector<size_t> asked;
        page_buffer take_frame_buffer(size_t size) override {
            asked.push_back(size);
            return page_buffer(size);
        }
    } source;
    stream_.frame_buffers = &source;
    feed(payload(FID0 | END, pattern(1000, 1)));
    held();
    feed(payload(FID1 | END, pattern(800, 2)));
    held();
    EXPECT_EQ(source.asked, std::vector<size_t>({1000})) << "a record buffer large enough is kept";
    page_buffer taken = uvc_stream_take_frame_buffer(&stream_);
    feed(payload(FID0 | END, pattern(600, 3)));
    EXPECT_EQ(held().data, pattern(600, 3));
    EXPECT_EQ(source.asked, std::vector<size_t>({1000, 600}));
}

// The live backend lends each delivered record buffer to its frame. A buffer given back (or
// dropped unrun) returns to the pool, and the one returned last is filled next; one still held
// is never filled, even when its continuation runs twice.
TEST_F(uvc_payload, lent_record_buffers_return_and_the_last_returned_is_filled_next) {
    auto pool = liborvix::platform::lent_frame_buffers::create();
    stream_.frame_buffers = pool.get();
    uint8_t frame_id = FID0;
    auto deliver = [&](const bytes& image) {
        frame_id ^= FID1;
        feed(payload(static_cast<uint8_t>(frame_id | END), image));
        held();
        return pool->take_delivered(&stream_);
    };
    auto content = [](const liborvix::platform::lent_frame_buffers::lent& l, size_t size) {
        return bytes(l.bytes, l.bytes + size);
    };
    const size_t size = 614400;
    auto a = deliver(pattern(size, 1));
    auto b = deliver(pattern(size, 2));
    ASSERT_TRUE(a.bytes && b.bytes);
    EXPECT_NE(a.bytes, b.bytes) << "a held buffer is not filled again";
    EXPECT_EQ(content(a, size), pattern(size, 1));
    const uint8_t* b_bytes = b.bytes;
    a.give_back();
    b.give_back = nullptr;  // dropped unrun
    auto c = deliver(pattern(size, 3));
    EXPECT_EQ(c.bytes, b_bytes) << "the buffer returned last is filled next";
    EXPECT_EQ(content(c, size), pattern(size, 3));

    c.give_back();
    c.give_back();  // a second run must not return the buffer twice
    auto d = deliver(pattern(size, 4));
    auto e = deliver(pattern(size, 5));
    auto f = deliver(pattern(size, 6));
    EXPECT_NE(d.bytes, e.bytes);
    EXPECT_NE(e.bytes, f.bytes);
    EXPECT_NE(d.bytes, f.bytes);
    EXPECT_EQ(content(d, size), pattern(size, 4));
    EXPECT_EQ(content(e, size), pattern(size, 5));

    // Copies of a continuation share one lending: the buffer returns when the last of them goes.
    std::function<void()> copy = d.give_back;
    const uint8_t* d_bytes = d.bytes;
    d.give_back();
    auto g = deliver(pattern(size, 7));
    EXPECT_NE(g.bytes, d_bytes);
    EXPECT_EQ(content(d, size), pattern(size, 4));
    copy = nullptr;
    auto h = deliver(pattern(size, 8));
    EXPECT_EQ(h.bytes, d_bytes);
}

// Once the held frame has been populated, the next frame is assembled in its buffer; before, the
// held frame must survive the next frame's assembly.
TEST_F(uvc_payload, a_held_frame_survives_the_next_frames_assembly_until_it_is_handed_out) {
    bytes first = pattern(4096, 1), second = pattern(2048, 2);
    feed(payload(FID0 | END, first));
    feed(payload(FID1, second));  // the next frame begins before anyone took the first
    EXPECT_EQ(held().data, first);
    feed(payload(FID1 | END, second));
    bytes both = second;
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(held().data, both);
    for (uint8_t i = 0; i < 4; ++i) {  // each handed out before the next begins
        bytes image = pattern(i % 2 ? 1000 : 5000, static_cast<uint8_t>(10 + i));
        feed(payload(static_cast<uint8_t>((i & 1) | END), image, i));
        delivered f = held();
        EXPECT_EQ(f.data, image) << "frame " << int(i);
        EXPECT_EQ(f.metadata[2], i);
    }
}

TEST_F(uvc_payload, tagged_camera_payloads_split_into_headers_and_image_data) {
    stream_.isight = 1;
    const bytes tag{0x11, 0x22, 0x33, 0x44, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xFA, 0xCE};
    bytes header{14, FID0};
    header.insert(header.end(), tag.begin(), tag.end());
    feed(header);
    bytes image = pattern(900, 4);
    feed(image);  // untagged: image data as a whole, header byte included
    EXPECT_EQ(stream_.assembled_bytes, 900u);
    bytes next{15, FID1, 0};
    next.insert(next.end(), tag.begin(), tag.end());
    feed(next);
    delivered f = held();
    EXPECT_EQ(f.data, image);
    EXPECT_EQ(f.metadata, header);
}
