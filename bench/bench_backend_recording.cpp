// Backend call recording: the frame codec on 1920x1080 YUYV frames beside memcpy and LZ4; saving
// and loading 10^5 calls with 100 MB of blobs beside a bare loop of prepared statements on the
// same tables; a replay look-up that passes 10^6 calls of other entities beside one passing 10^3;
// the CPU an idle replayed UVC device takes; and the memory a minute of 640x480 YUYV at 30 fps
// costs in each storage mode.
#include <benchmark/benchmark.h>
#include <lz4.h>
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <ctime>
#include <random>
#include <thread>

#include <unistd.h>

#include "fake-backend.h"
#include "mock/compression.h"
#include "mock/playback-devices.h"
#include "mock/record-backend.h"
#include "mock/record-devices.h"
#include "mock/recording-schema.h"
#include "mock/recording.h"

namespace {

namespace lp = liborvix::platform;

// ---- frame codec -------------------------------------------------------------------------------

enum content { flat, gradient, noise };

// Fills width * height * 2 bytes, two for each pixel, so the default size gives 4147200. The
// generator has a fixed seed, so a given kind and size yields the same bytes on each call, and the
// codec, LZ4 and memcpy benchmarks work on identical input.
std::vector<uint8_t> yuyv_frame(content kind, int width = 1920, int height = 1080) {
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 2);
    std::mt19937 random(3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 2; ++x) {
            uint8_t& b = frame[static_cast<size_t>(y) * width * 2 + x];
            if (kind == flat) b = 0x80;
            else if (kind == gradient) b = static_cast<uint8_t>((x / 2 + y) / 12);
            else b = static_cast<uint8_t>(random());
        }
    return frame;
}

// bytes is the uncompressed frame size for packing and unpacking alike, which keeps the throughput
// figures comparable. The ratio is output over input: 0.25 means a quarter of the size, and memcpy
// reports 1.
void set_counters(benchmark::State& state, size_t bytes, size_t out) {
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["ratio"] = static_cast<double>(out) / static_cast<double>(bytes);
}

// The frame is built before the timed loop, so only encoding is measured. Keeping the size outside
// the loop lets the ratio be reported from the last result, as the input does not change between
// iterations.
void BM_Encode(benchmark::State& state) {
    const auto frame = yuyv_frame(static_cast<content>(state.range(0)));
    const lp::compression_algorithm codec;
    size_t out = 0;
    for (auto _ : state) {
        auto encoded = codec.encode(frame.data(), frame.size());
        out = encoded.size();
        benchmark::DoNotOptimize(encoded.data());
    }
    set_counters(state, frame.size(), out);
}

void BM_Decode(benchmark::State& state) {
    const auto frame = yuyv_frame(static_cast<content>(state.range(0)));
    const lp::compression_algorithm codec;
    // Encoded once before timing starts. Its size also supplies the ratio, so the decode row shows
    // how well the frame it unpacks had been packed.
    const auto encoded = codec.encode(frame.data(), frame.size());
    for (auto _ : state) {
        auto decoded = codec.decode(encoded);
        benchmark::DoNotOptimize(decoded.data());
    }
    set_counters(state, frame.size(), encoded.size());
}

void BM_Memcpy(benchmark::State& state) {
    const auto frame = yuyv_frame(static_cast<content>(state.range(0)));
    // The vector is zero-filled here, so its pages are already touched when the loop starts and
    // the copy is not charged for first-use page faults.
    std::vector<uint8_t> copy(frame.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), frame.data(), frame.size());
        benchmark::ClobberMemory();
    }
    set_counters(state, frame.size(), frame.size());
}

void BM_Lz4Compress(benchmark::State& state) {
    const auto frame = yuyv_frame(static_cast<content>(state.range(0)));
    // LZ4_compressBound gives the worst-case packed size, which exceeds the input, so even the
    // noise frame fits. The buffer is reused, so the loop times compression without allocation.
    std::vector<char> out(static_cast<size_t>(LZ4_compressBound(static_cast<int>(frame.size()))));
    int size = 0;
    for (auto _ : state) {
        size = LZ4_compress_default(reinterpret_cast<const char*>(frame.data()), out.data(), static_cast<int>(frame.size()),
                                    static_cast<int>(out.size()));
        benchmark::DoNotOptimize(size);
    }
    set_counters(state, frame.size(), static_cast<size_t>(size));
}

void BM_Lz4Decompress(benchmark::State& state) {
    const auto frame = yuyv_frame(static_cast<content>(state.range(0)));
    std::vector<char> packed(static_cast<size_t>(LZ4_compressBound(static_cast<int>(frame.size()))));
    const int size = LZ4_compress_default(reinterpret_cast<const char*>(frame.data()), packed.data(),
                                          static_cast<int>(frame.size()), static_cast<int>(packed.size()));
    std::vector<char> out(frame.size());
    for (auto _ : state) {
        // LZ4_decompress_safe takes the exact packed size and the capacity of the output, which
        // here equals the original frame size.
        benchmark::DoNotOptimize(LZ4_decompress_safe(packed.data(), out.data(), size, static_cast<int>(out.size())));
    }
    set_counters(state, frame.size(), static_cast<size_t>(size));
}

// DenseRange runs through the integers from flat to noise, and each benchmark casts its argument
// back to content. The enumerators must therefore stay consecutive, with flat first and noise
// last, for all kinds to be covered.
BENCHMARK(BM_Encode)->DenseRange(flat, noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->DenseRange(flat, noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->DenseRange(flat, noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Compress)->DenseRange(flat, noise)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Lz4Decompress)->DenseRange(flat, noise)->Unit(benchmark::kMillisecond);

// ---- saving and loading ------------------------------------------------------------------------

constexpr int bulk_calls = 100000;
constexpr size_t bulk_blob = 1000;  // 10^5 blobs of 1000 bytes: 100 MB

// The process id keeps two runs at the same time from writing to one file. This string must be
// defined before bulk_file_remover: statics in one source file are destroyed in reverse order, so
// the name still exists when the remover uses it.
const std::string bulk_file = "/tmp/ox2-bench-backend-recording-" + std::to_string(getpid()) + ".db";
// The 100 MB file goes with the program.
struct remove_bulk_file {
    // When a filter skipped the save and load benchmarks there is no file, and the failed removal
    // is simply ignored.
    ~remove_bulk_file() { std::remove(bulk_file.c_str()); }
} bulk_file_remover;

// Builds the input for saving and loading: one small shared blob, then 100000 calls that each
// store a 1000-byte blob of their own and refer to it by the number save_blob returned. Callers
// keep it outside their timed loops, because building it handles the full 100 MB.
std::shared_ptr<lp::recording> bulk_recording() {
    auto r = std::make_shared<lp::recording>();
    const std::vector<uint8_t> bytes(bulk_blob, 0x5a), profile(16, 1);
    const int profile_blob = r->save_blob(profile.data(), profile.size());  // also the (16-byte) metadata
    for (int i = 0; i < bulk_calls; ++i) {
        const int blob = r->save_blob(bytes.data(), bytes.size());
        // The lambda fills in the call's parameters: blob numbers in param1, param2 and param5,
        // and the payload's byte count in param4.
        r->add_call({1, lp::call_type::uvc_frame}, [&](lp::call& c) {
            c.param1 = profile_blob, c.param2 = blob, c.param3 = 1, c.param4 = static_cast<int>(bulk_blob);
            c.param5 = profile_blob;
        });
    }
    return r;
}

void BM_SaveCalls(benchmark::State& state) {
    const auto r = bulk_recording();
    for (auto _ : state) {
        // Each iteration starts without a file, so the second does not add to or overwrite what
        // the first wrote. The bare loop does the same, so both carry the cost of the removal.
        std::remove(bulk_file.c_str());
        r->save(bulk_file, "bench", false);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk_calls * bulk_blob));
}

// Accepts the three results that mean success in SQLite: OK from open, prepare and exec, DONE from
// a finished insert and ROW from a step that yields data. Anything else is thrown with SQLite's
// text for the code, which ends the benchmark.
void check(int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errstr(rc));
}

// The least any writer of these rows does: one prepared statement per table, one transaction.
void BM_SaveCallsBareLoop(benchmark::State& state) {
    const std::vector<uint8_t> bytes(bulk_blob, 0x5a);
    for (auto _ : state) {
        std::remove(bulk_file.c_str());
        sqlite3* db = nullptr;
        check(sqlite3_open(bulk_file.c_str(), &db));
        // The table definitions and insert statements are the recording's own constants, so this
        // loop writes to the same schema as the code it is compared with.
        for (const char* create : {lp::SECTIONS_CREATE, lp::CONFIG_CREATE, lp::CALLS_CREATE, lp::DEVICE_INFO_CREATE,
                                   lp::BLOBS_CREATE, lp::PROFILES_CREATE})
            check(sqlite3_exec(db, create, nullptr, nullptr, nullptr));
        // Without an explicit transaction SQLite would commit each of the 200000 inserts
        // separately, and the commits would dominate the time.
        check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr));
        sqlite3_stmt *calls = nullptr, *blobs = nullptr;
        check(sqlite3_prepare_v2(db, lp::CALLS_INSERT, -1, &calls, nullptr));
        check(sqlite3_prepare_v2(db, lp::BLOBS_INSERT, -1, &blobs, nullptr));
        for (int i = 0; i < bulk_calls; ++i) {
            sqlite3_bind_int(calls, 1, 1);
            sqlite3_bind_int(calls, 2, 24);
            sqlite3_bind_double(calls, 3, 0);
            sqlite3_bind_int(calls, 4, 1);
            sqlite3_bind_text(calls, 5, "", 0, SQLITE_TRANSIENT);
            // Parameters 6 to 18 are thirteen integers. The seventh gets the loop index, so the
            // rows differ, and the others are zero.
            for (int p = 6; p <= 18; ++p) sqlite3_bind_int(calls, p, p == 7 ? i : 0);
            check(sqlite3_step(calls));
            // A statement has to be reset before it can be bound and stepped again for the next
            // row.
            sqlite3_reset(calls);
            sqlite3_bind_int(blobs, 1, 1);
            // SQLITE_TRANSIENT makes SQLite take its own copy of the 1000 bytes during the bind,
            // so that copy is part of the measured time.
            sqlite3_bind_blob(blobs, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
            check(sqlite3_step(blobs));
            sqlite3_reset(blobs);
        }
        // Statements are finalized before the close, since sqlite3_close refuses a connection that
        // still has some open.
        sqlite3_finalize(calls);
        sqlite3_finalize(blobs);
        check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
        sqlite3_close(db);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk_calls * bulk_blob));
}

void BM_LoadCalls(benchmark::State& state) {
    std::remove(bulk_file.c_str());
    // The file is written once before timing starts, and each iteration then reads the same rows.
    // The loaded recording is a temporary, so its destruction is timed as well.
    bulk_recording()->save(bulk_file, "bench", false);
    for (auto _ : state) benchmark::DoNotOptimize(lp::recording::load(bulk_file, "bench"));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk_calls * bulk_blob));
}

void BM_LoadCallsBareLoop(benchmark::State& state) {
    std::remove(bulk_file.c_str());
    bulk_recording()->save(bulk_file, "bench", false);
    for (auto _ : state) {
        sqlite3* db = nullptr;
        check(sqlite3_open_v2(bulk_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr));
        std::vector<lp::call> calls;
        std::vector<std::vector<uint8_t>> blobs;
        sqlite3_stmt *c = nullptr, *b = nullptr;
        check(sqlite3_prepare_v2(db, lp::CALLS_SELECT_ALL, -1, &c, nullptr));
        sqlite3_bind_int(c, 1, 1);
        while (sqlite3_step(c) == SQLITE_ROW) {
            // Column numbers start at 0 here, whereas bind parameters start at 1. Just the fields
            // picked out below are read, which keeps this a lower bound for a loader.
            lp::call call;
            call.type = static_cast<lp::call_type>(sqlite3_column_int(c, 1));
            call.timestamp = sqlite3_column_double(c, 2);
            call.entity_id = sqlite3_column_int(c, 3);
            call.param1 = sqlite3_column_int(c, 5);
            call.param2 = sqlite3_column_int(c, 6);
            call.param4 = sqlite3_column_int(c, 8);
            calls.push_back(call);
        }
        check(sqlite3_prepare_v2(db, lp::BLOBS_SELECT_ALL, -1, &b, nullptr));
        sqlite3_bind_int(b, 1, 1);
        while (sqlite3_step(b) == SQLITE_ROW) {
            const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(b, 1));
            // The pointer from sqlite3_column_blob is valid only until the next step or finalize,
            // so the bytes are copied into a vector at once.
            blobs.emplace_back(data, data + sqlite3_column_bytes(b, 1));
        }
        sqlite3_finalize(c);
        sqlite3_finalize(b);
        sqlite3_close(db);
        benchmark::DoNotOptimize(blobs.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bulk_calls * bulk_blob));
}

// The iteration count is fixed at two because each pass moves 100 MB. Otherwise the library would
// choose the count from the elapsed time.
BENCHMARK(BM_SaveCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_SaveCallsBareLoop)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadCalls)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_LoadCallsBareLoop)->Unit(benchmark::kMillisecond)->Iterations(2);

// ---- look-up -----------------------------------------------------------------------------------

// Two calls of one kind, each followed by `range(0)` / 2 calls of another kind of the same entity:
// each look-up passes half of those (a linear scan would pass them all).
void BM_LookupPassingOtherCalls(benchmark::State& state) {
    lp::recording r;
    r.add_call({0, lp::call_type::none});
    for (int half = 0; half < 2; ++half) {
        r.add_call({1, lp::call_type::get_pu});
        // With an argument of 1000 the order is get_pu, 500 uvc_frame calls, get_pu, 500 uvc_frame
        // calls, all for entity 1.
        for (int64_t i = 0; i < state.range(0) / 2; ++i) r.add_call({1, lp::call_type::uvc_frame});
    }
    r.find_call(lp::call_type::get_pu, 1);  // builds the index once
    for (auto _ : state) benchmark::DoNotOptimize(&r.find_call(lp::call_type::get_pu, 1));
}
// The two sizes differ by a factor of 1000, so a look-up whose cost depends on the calls it passes
// shows up as a large gap between the two rows.
BENCHMARK(BM_LookupPassingOtherCalls)->Arg(1000)->Arg(1000000);

// ---- an idle replayed device -------------------------------------------------------------------

double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// A replayed UVC device with no active stream, over one second of wall time.
void BM_IdleReplayedDevice(benchmark::State& state) {
    auto r = std::make_shared<lp::recording>();
    r->add_call({0, lp::call_type::none});
    r->add_call({1, lp::call_type::lock});
    double share = 0;
    for (auto _ : state) {
        lp::playback_uvc_device device(r, 1);
        // Read after the device is constructed, and read again before it is destroyed, so neither
        // setup nor teardown counts as idle work.
        const double start = process_cpu_seconds();
        std::this_thread::sleep_for(std::chrono::seconds(1));
        share = process_cpu_seconds() - start;
    }
    // The interval is one second of wall time, so processor seconds are already a fraction of one
    // core: 0.02 seconds is reported as 2 percent.
    state.counters["core_percent"] = share * 100;
}
BENCHMARK(BM_IdleReplayedDevice)->Iterations(1)->Unit(benchmark::kMillisecond);

// ---- memory per minute -------------------------------------------------------------------------

// 30 fps of a 640x480 YUYV gradient through a recording UVC device for 10 s, scaled to the bytes
// the recording keeps per minute (blobs only; each frame also keeps one call of about 100 bytes).
void BM_RecordedBytesPerMinute(benchmark::State& state) {
    const auto mode = static_cast<ox2_recording_mode>(state.range(0));
    const lp::stream_profile vga{640, 480, 30, 0x59555956};
    auto frame = yuyv_frame(gradient, 640, 480);
    // The first byte holds the length of the block, 22, as a UVC payload header does; the
    // remaining bytes are zero.
    const uint8_t metadata[22] = {22};
    double per_minute = 0;
    for (auto _ : state) {
        // Device, recorder and recording are created anew in each iteration, so the byte count
        // below covers this run's frames alone.
        auto video = std::make_shared<ox2_test::fake_uvc_device>(std::vector<lp::stream_profile>{vga});
        auto recorder = std::make_shared<lp::call_recorder>(
                lp::call_recorder{std::make_shared<lp::recording>(), std::make_shared<lp::compression_algorithm>(), mode});
        auto device = std::make_shared<lp::record_uvc_device>(video, 1, recorder);
        // The stream is committed and switched on before the first emit. The frame callback calls
        // done at once, which hands the frame straight back.
        device->probe_and_commit(vga, [](lp::stream_profile, lp::frame_object, std::function<void()> done) { done(); }, 4);
        device->stream_on([](const liborvix::notification&) {});
        constexpr int frames = 30 * 10;
        for (int i = 0; i < frames; ++i) {
            // Changing one byte makes each frame differ from the one before it. The value wraps
            // after 256 frames, so frame 256 has the same bytes as frame 0.
            frame[0] = static_cast<uint8_t>(i);
            video->emit(vga, frame.data(), frame.size(), metadata, sizeof metadata);
        }
        size_t bytes = 0;
        const auto& rec = *recorder->store;
        for (size_t b = 0; b < rec.blob_count(); ++b) bytes += rec.blob(static_cast<int>(b)).size();
        // Ten seconds times six is a minute. A frame is 640 * 480 * 2 = 614400 bytes, so 300
        // frames kept whole come to 184.32 MB, or about 1106 MB per minute before metadata.
        per_minute = static_cast<double>(bytes) * 6;
    }
    state.counters["MB_per_minute"] = per_minute / 1e6;
}
BENCHMARK(BM_RecordedBytesPerMinute)
        ->Arg(OX2_RECORDING_MODE_SIZE_ONLY)
        ->Arg(OX2_RECORDING_MODE_COMPRESSED)
        ->Arg(OX2_RECORDING_MODE_RAW)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
