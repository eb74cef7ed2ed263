/*
 * Turns option writes into changes of the shared settings record and, for mode, step and mains
 * rate, into an update of the runner. Those three setters share one order: validate, store in the
 * record, push the whole record to the runner, then record(). The on/off switch differs: it leaves
 * the runner's settings alone and only opens or closes the flow of frames through the sensor's
 * hook. Queries read the shared record, so they report what was last set and not what the runner
 * is doing at the moment.
 */
#include "kt7/auto-exposure-options.h"

#include <cmath>
#include <iomanip>

#include "exceptions.h"
#include "frame.h"
#include "to-string.h"
#include "uvc-options.h"
#include "uvc-sensor.h"

namespace liborvix {

namespace {

[[noreturn]] void throw_out_of_range(const char* option_class, float value) {
    throw invalid_value_exception(to_string() << "set(" << option_class << ") failed! Given value " << value
                                              << " is out of range.");
}

// Looks for an exact key, so a value between two listed ones throws. The pointer returned belongs
// to the string in the caller's map and stays valid only as long as that map does.
const char* description_of(const std::map<float, std::string>& descriptions, float value, const char* owner) {
    // NaN is ordered against nothing: the map would take it for its first key.
    auto it = std::isnan(value) ? descriptions.end() : descriptions.find(value);
    if (it == descriptions.end())
        throw invalid_value_exception(to_string() << owner << ": get_value_description(...) failed! Description of value "
                                                  << value << " is not found.");
    return it->second.c_str();
}

}  // namespace

// The frame flag is initialised from the member and not from the parameter, which has been moved
// from by then; this relies on the settings record being declared before the flag in the class.
enable_auto_exposure_option::enable_auto_exposure_option(uvc_sensor* fisheye_ep,
                                                         std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                                                         std::shared_ptr<auto_exposure_state> auto_exposure_state,
                                                         const option_range& opt_range)
    : option_base(opt_range),
      auto_exposure_state_(std::move(auto_exposure_state)),
      to_add_frames_(std::make_shared<std::atomic<bool>>(auto_exposure_state_->get_enable_auto_exposure())),
      auto_exposure_(std::move(auto_exposure)) {
    // The hook holds its own shares of the flag and the runner, so both stay alive for as long as
    // the hook is installed, even if the option is gone.
    fisheye_ep->frame_hook = [feed = to_add_frames_, runner = auto_exposure_](
                                     ox2_stream stream, frame_interface* f, callback_invocation_holder callback) {
        if (stream != OX2_STREAM_FISHEYE || !feed->load()) return;  // the marker ends here
        // Every frame a sensor delivers is one of the library's frame kinds.
        static_cast<frame*>(f)->additional_data.fisheye_auto_exposure = true;
        // Takes a reference for the holder built on the next line, so the frame outlives this call
        // while it waits in the queue.
        f->acquire();
        runner->add_frame(frame_holder(f), std::move(callback));
    };
}

// Takes effect without touching the controller's settings: mode, step and rate survive switching
// off and on again.
void enable_auto_exposure_option::set(float value) {
    if (!is_valid(value))
        throw invalid_value_exception(to_string() << "set(enable_auto_exposure) failed! Invalid Auto-Exposure mode request "
                                                  << std::fixed << std::setprecision(6) << value);
    // The old state is read before it is overwritten, as the comparison below needs it.
    const bool was_enabled = auto_exposure_state_->get_enable_auto_exposure();
    const bool enable = value != 0;
    auto_exposure_state_->set_enable_auto_exposure(enable);
    // Frames flow from the next fisheye frame on; those already queued are still analysed.
    if (enable != was_enabled) to_add_frames_->store(enable);
    // Reached only when nothing above threw, so a rejected value is not recorded. The other
    // setters keep the same order.
    record();
}

float enable_auto_exposure_option::query() const { return auto_exposure_state_->get_enable_auto_exposure() ? 1.f : 0.f; }

auto_exposure_mode_option::auto_exposure_mode_option(std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                                                     std::shared_ptr<auto_exposure_state> auto_exposure_state,
                                                     const option_range& opt_range,
                                                     const std::map<float, std::string>& description_per_value)
    : option_base(opt_range),
      description_per_value_(description_per_value),
      auto_exposure_state_(std::move(auto_exposure_state)),
      auto_exposure_(std::move(auto_exposure)) {}

void auto_exposure_mode_option::set(float value) {
    // Checked before the cast, so a number outside the range does not become a mode.
    if (!is_valid(value)) throw_out_of_range("auto_exposure_mode_option", value);
    auto_exposure_state_->set_auto_exposure_mode(static_cast<auto_exposure_modes>(static_cast<int>(value)));
    // The runner receives the whole record, so this call also carries the step and rate as they
    // stand.
    auto_exposure_->update_auto_exposure_state(*auto_exposure_state_);
    record();
}

float auto_exposure_mode_option::query() const {
    return static_cast<float>(static_cast<int>(auto_exposure_state_->get_auto_exposure_mode()));
}

// The text comes from this option's own constant map, so the pointer is good for the option's
// lifetime.
const char* auto_exposure_mode_option::get_value_description(float val) const {
    return description_of(description_per_value_, val, "auto_exposure_mode");
}

auto_exposure_step_option::auto_exposure_step_option(std::shared_ptr<auto_exposure_mechanism> auto_exposure,
                                                     std::shared_ptr<auto_exposure_state> auto_exposure_state,
                                                     const option_range& opt_range)
    : option_base(opt_range), auto_exposure_state_(std::move(auto_exposure_state)), auto_exposure_(std::move(auto_exposure)) {}

void auto_exposure_step_option::set(float value) {
    // Written so that NaN fails: it would stay in the controller's estimates for good.
    if (!std::isnormal(range_.step) || !(value >= range_.min && value <= range_.max))
        throw_out_of_range("auto_exposure_step_option", value);
    auto_exposure_state_->set_auto_exposure_step(value);
    auto_exposure_->update_auto_exposure_state(*auto_exposure_state_);
    record();
}

float auto_exposure_step_option::query() const { return auto_exposure_state_->get_auto_exposure_step(); }

auto_exposure_antiflicker_rate_option::auto_exposure_antiflicker_rate_option(
        std::shared_ptr<auto_exposure_mechanism> auto_exposure, std::shared_ptr<auto_exposure_state> auto_exposure_state,
        const option_range& opt_range, const std::map<float, std::string>& description_per_value)
    : option_base(opt_range),
      description_per_value_(description_per_value),
      auto_exposure_state_(std::move(auto_exposure_state)),
      auto_exposure_(std::move(auto_exposure)) {}

void auto_exposure_antiflicker_rate_option::set(float value) {
    // Must come before the cast: converting a negative or NaN float to unsigned is undefined.
    if (!is_valid(value)) throw_out_of_range("auto_exposure_antiflicker_rate_option", value);
    auto_exposure_state_->set_auto_exposure_antiflicker_rate(static_cast<unsigned>(value));
    auto_exposure_->update_auto_exposure_state(*auto_exposure_state_);
    record();
}

float auto_exposure_antiflicker_rate_option::query() const {
    return static_cast<float>(auto_exposure_state_->get_auto_exposure_antiflicker_rate());
}

const char* auto_exposure_antiflicker_rate_option::get_value_description(float val) const {
    return description_of(description_per_value_, val, "antiflicker_rate");
}

// Wires the feature together in dependency order: settings, runner, switch, then the options that
// refer to them. All of them share the same record and runner through shared pointers.
std::shared_ptr<auto_exposure_mechanism> register_software_auto_exposure(uvc_sensor& fisheye_ep,
                                                                         std::shared_ptr<option> gain_control,
                                                                         std::shared_ptr<option> exposure_control) {
    // Filled in before anything reads it: the runner takes its first settings from the record and
    // the switch its initial frame flag.
    auto state = std::make_shared<auto_exposure_state>();
    state->set_enable_auto_exposure(true);
    state->set_auto_exposure_mode(auto_exposure_modes::auto_exposure_hybrid);
    state->set_auto_exposure_antiflicker_rate(60);
    state->set_auto_exposure_step(0.5f);

    // The worker thread starts here but sleeps, since no frame reaches it until the hook is
    // installed. It gets the bare gain and exposure controls, not the wrapped ones registered at
    // the end.
    auto mechanism = std::make_shared<auto_exposure_mechanism>(gain_control, exposure_control, *state);

    // Constructing the switch installs the frame hook, so frames may flow from this point on.
    auto enable = std::make_shared<enable_auto_exposure_option>(&fisheye_ep, mechanism, state, option_range{0, 1, 1, 1});
    fisheye_ep.register_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE, enable);
    fisheye_ep.register_option(
            OX2_OPTION_AUTO_EXPOSURE_MODE,
            std::make_shared<auto_exposure_mode_option>(mechanism, state, option_range{0, 2, 1, 0},
                                                        std::map<float, std::string>{
                                                                {0.f, "Static"}, {1.f, "Anti-Flicker"}, {2.f, "Hybrid"}}));
    fisheye_ep.register_option(OX2_OPTION_AUTO_EXPOSURE_CONVERGE_STEP,
                               std::make_shared<auto_exposure_step_option>(mechanism, state, option_range{0.1f, 1.f, 0.1f, 0.5f}));
    // A range of 50 to 60 in steps of 10 has just two values, matching the two descriptions.
    fisheye_ep.register_option(OX2_OPTION_POWER_LINE_FREQUENCY,
                               std::make_shared<auto_exposure_antiflicker_rate_option>(
                                       mechanism, state, option_range{50, 60, 10, 60},
                                       std::map<float, std::string>{{50.f, "50Hz"}, {60.f, "60Hz"}}));
    // The application's writes go through wrappers tied to the switch, so that a manual value is
    // not overwritten by the next analysed frame. If the runner wrote through them as well, its
    // own corrections would turn the auto-exposure off.
    fisheye_ep.register_option(OX2_OPTION_GAIN, std::make_shared<auto_disabling_control>(gain_control, enable));
    fisheye_ep.register_option(OX2_OPTION_EXPOSURE, std::make_shared<auto_disabling_control>(exposure_control, enable));
    // The caller needs the runner to stop it before the sensor goes.
    return mechanism;
}

}  // namespace liborvix
