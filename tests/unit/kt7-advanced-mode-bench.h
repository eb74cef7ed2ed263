// One stereo model of the simulated maker's bench with its advanced mode, the group-write pauses
// counted instead of slept, and (on request) one journal of everything the advanced mode sends
// in the order it goes out: group writes, pauses and sensor-control writes.
#pragma once
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "enum-names.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset.h"
#include "kt7/kt7-color.h"
#include "unit/kt7-sim-rig.h"

namespace ox2_test {
namespace kt7 {

// Forwards to the sensor's own option and tells the journal of every write first.
class journalled_option : public lo::option {
public:
    journalled_option(std::shared_ptr<lo::option> inner, std::string prefix, std::function<void(std::string)> note)
        : inner_(std::move(inner)), prefix_(std::move(prefix)), note_(std::move(note)) {}
    void set(float value) override {
        std::ostringstream entry;
        entry << prefix_ << value;
        note_(entry.str());
        inner_->set(value);
    }
    float query() const override { return inner_->query(); }
    lo::option_range get_range() const override { return inner_->get_range(); }
    bool is_enabled() const override { return inner_->is_enabled(); }
    bool is_read_only() const override { return inner_->is_read_only(); }
    const char* get_description() const override { return inner_->get_description(); }
    const char* get_value_description(float v) const override { return inner_->get_value_description(v); }
    void enable_recording(std::function<void(const lo::option&)> f) override { inner_->enable_recording(std::move(f)); }

private:
    std::shared_ptr<lo::option> inner_;
    std::string prefix_;
    std::function<void(std::string)> note_;
};

struct advanced_mode_bench {
    explicit advanced_mode_bench(uint16_t pid, bool advanced = true) {
        camera = bus.add(pid, "1-2");
        camera->set_advanced_mode(advanced);
        device = bus.create();
        am = dynamic_cast<lo::kt7_advanced_mode_base*>(device.get());
        if (am)
            am->replace_pause([this](std::chrono::milliseconds d) {
                ++pauses;
                if (journalling) {
                    take_commands();
                    journal.push_back("pause " + std::to_string(d.count()));
                }
            });
        fw_before = camera->commands().size();
    }

    // From here on the journal holds "group <id>" per group write, "pause 20" per pause and
    // "depth|color <option> <value>" per control write through an option of the depth or the
    // colour sensor.
    void start_journal() {
        journalling = true;
        journal_cursor = camera->commands().size();
        for (uint32_t i = 0; i < device->get_sensors_count(); ++i) {
            auto& each = device->get_sensor(i);
            const bool colour = dynamic_cast<lo::kt7_color_sensor*>(&each) != nullptr;
            if (i != 0 && !colour) continue;  // the controls of a preset live on these two
            auto* sensor = dynamic_cast<lo::options_container*>(&each);
            // A copy of the container shares its options and keeps them alive once replaced.
            std::shared_ptr<lo::options_interface> originals;
            sensor->create_snapshot(originals);
            const std::string name = colour ? "color " : "depth ";
            for (int id = 0; id < OX2_OPTION_COUNT; ++id) {
                const auto option = static_cast<ox2_option>(id);
                if (option == OX2_OPTION_VISUAL_PRESET || !sensor->supports_option(option)) continue;
                std::shared_ptr<lo::option> inner(originals, &originals->get_option(option));
                sensor->register_option(option, std::make_shared<journalled_option>(
                                                        inner, name + lo::get_string(option) + " ",
                                                        [this](std::string entry) {
                                                            take_commands();
                                                            journal.push_back(std::move(entry));
                                                        }));
            }
        }
    }
    std::vector<std::string> journal_now() {
        take_commands();
        return journal;
    }

    // The firmware group writes since construction, by id.
    std::vector<int32_t> group_writes() const {
        std::vector<int32_t> ids;
        const auto sent = camera->commands();
        for (size_t i = fw_before; i < sent.size(); ++i)
            if (sent[i].opcode == 0x2B) ids.push_back(sent[i].params[0]);
        return ids;
    }
    // The payloads of the group writes since `from`, joined in the order sent.
    std::vector<uint8_t> group_images_since(size_t from) const {
        std::vector<uint8_t> image;
        const auto sent = camera->commands();
        for (size_t i = from; i < sent.size(); ++i)
            if (sent[i].opcode == 0x2B) image.insert(image.end(), sent[i].data.begin(), sent[i].data.end());
        return image;
    }

    sim_bus bus;
    std::shared_ptr<ox2_cameras::camera_model> camera;
    std::shared_ptr<lo::device_interface> device;
    lo::kt7_advanced_mode_base* am = nullptr;
    int pauses = 0;
    size_t fw_before = 0;
    std::vector<std::string> journal;

private:
    void take_commands() {
        const auto sent = camera->commands();
        for (; journal_cursor < sent.size(); ++journal_cursor)
            if (sent[journal_cursor].opcode == 0x2B) journal.push_back("group " + std::to_string(sent[journal_cursor].params[0]));
    }

    bool journalling = false;
    size_t journal_cursor = 0;
};

}  // namespace kt7
}  // namespace ox2_test
