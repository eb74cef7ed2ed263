// Cost of one firmware command through the channel (recursive lock, power reference, packet,
// reply checks) over a transfer that answers at once, beside the bare transfer call with a
// prebuilt packet in the same run: the difference is the channel's own cost per command.
#include <benchmark/benchmark.h>

#include <memory>

#include "fake-uvc-device.h"
#include "hw-monitor.h"
#include "timestamp-reader.h"
#include "uvc-sensor.h"

namespace {

namespace lp = liborvix::platform;

// Answers every packet with its opcode echo and `reply_data` bytes.
class echo_transfer : public lp::command_transfer {
public:
    explicit echo_transfer(size_t reply_data) : reply_data_(reply_data) {}
    std::vector<uint8_t> send_receive(const std::vector<uint8_t>& data, int, bool require_response) override {
        if (!require_response) return {};
        std::vector<uint8_t> reply(4 + reply_data_, 0);
        std::copy(data.begin() + 4, data.begin() + 8, reply.begin());
        return reply;
    }

private:
    size_t reply_data_;
};

struct channel {
    explicit channel(size_t reply_data) : transfer(std::make_shared<echo_transfer>(reply_data)) {
        sensor = std::make_shared<liborvix::uvc_sensor>("Bench", device,
                                                        std::unique_ptr<liborvix::frame_timestamp_reader>(), nullptr);
        monitor = std::make_unique<liborvix::hw_monitor>(std::make_shared<liborvix::locked_transfer>(transfer, *sensor));
    }
    std::shared_ptr<ox2_test::fake_uvc_device> device = std::make_shared<ox2_test::fake_uvc_device>();
    std::shared_ptr<echo_transfer> transfer;
    std::shared_ptr<liborvix::uvc_sensor> sensor;
    std::unique_ptr<liborvix::hw_monitor> monitor;
};

// Each command powers the device up and down, as it does when no stream runs.
void BM_command_unpowered_sensor(benchmark::State& state) {
    channel c(static_cast<size_t>(state.range(0)));
    liborvix::command cmd(0x10, 1, 2, 3, 4);
    for (auto _ : state) benchmark::DoNotOptimize(c.monitor->send(cmd));
}
BENCHMARK(BM_command_unpowered_sensor)->Arg(0)->Arg(1020)->Unit(benchmark::kMicrosecond);

// A streaming sensor already holds power: only the channel's own work remains.
void BM_command_powered_sensor(benchmark::State& state) {
    channel c(static_cast<size_t>(state.range(0)));
    liborvix::uvc_sensor::power held(c.sensor);
    liborvix::command cmd(0x10, 1, 2, 3, 4);
    for (auto _ : state) benchmark::DoNotOptimize(c.monitor->send(cmd));
}
BENCHMARK(BM_command_powered_sensor)->Arg(0)->Arg(1020)->Unit(benchmark::kMicrosecond);

// The peer: the same exchange straight on the transfer, packet built once.
void BM_bare_transfer(benchmark::State& state) {
    echo_transfer transfer(static_cast<size_t>(state.range(0)));
    std::vector<uint8_t> packet(liborvix::HW_MONITOR_HEADER_SIZE);
    size_t length = 0;
    liborvix::hw_monitor::fill_usb_buffer(0x10, 1, 2, 3, 4, nullptr, 0, packet.data(), length);
    for (auto _ : state) benchmark::DoNotOptimize(transfer.send_receive(packet, 5000, true));
}
BENCHMARK(BM_bare_transfer)->Arg(0)->Arg(1020)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
