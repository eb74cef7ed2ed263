/*
 * Answers firmware commands, control transfers and frame requests for one simulated camera, from
 * state shared by all its handles. A command is journalled, handed to the responder and may have
 * its reply spoiled by a queued fault; stereo cameras also take commands through an extension-unit
 * write followed by a read. Control changes go into two maps under a recursive mutex, and the
 * values that frames report are then copied to atomics. Frame writers read those atomics, so the
 * usual frame needs no lock. Callbacks for reset and unplug are run after the method's own lock is
 * released.
 */
#include "camera-model.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "firmware-responders.h"
#include "packets.h"

namespace ox2_cameras {

namespace {

constexpr uint8_t stereo_depth_unit = 3;
constexpr uint8_t fisheye_unit = 12;
constexpr uint8_t coded_light_depth_unit = 6;
constexpr uint8_t command_selector = 1;
constexpr uint8_t error_selector = 7;
constexpr size_t xu_packet_size = 1024;
// The length word fills the last four bytes of the packet, 1020 to 1023, so a reply has at most
// 1020 bytes for echo and payload.
constexpr size_t xu_length_word_at = 1020;

// Builds a control whose value starts at its default, low byte first: width 4 and 8500 (0x2134)
// give 34 21 00 00. Bytes past the fourth stay zero, and a narrower control keeps just the low
// bytes of `def`.
xu_control control(uint16_t width, int32_t min, int32_t max, int32_t step, int32_t def) {
    xu_control c;
    c.width = width;
    c.min = min;
    c.max = max;
    c.step = step;
    c.def = def;
    c.value.resize(width);
    for (uint16_t i = 0; i < width && i < 4; ++i) c.value[i] = static_cast<uint8_t>(static_cast<uint32_t>(def) >> (8 * i));
    return c;
}

// The inverse of the byte layout made by `control`. Narrow values are zero-extended, so a single
// byte 0xFF reads as 255 and not -1, and an empty value reads as 0.
uint32_t value_of(const xu_control& c) {
    uint32_t v = 0;
    for (size_t i = 0; i < c.value.size() && i < 4; ++i) v |= static_cast<uint32_t>(c.value[i]) << (8 * i);
    return v;
}

// The pixel format alone decides. On an interface that serves both colour and fisheye, it is what
// tells a fisheye stream from a colour one.
bool is_fisheye_mode(const lp::stream_profile& m) { return m.format == fourcc("RAW8"); }

}  // namespace

// The responder is made from the product's kind, so `product_` has to stay declared before
// `responder_`: members are initialised in declaration order.
camera_model::camera_model(uint16_t pid) : product_(product_of(pid)), responder_(make_responder(product_.kind)) {
    // Gives "2-1" to "2-7" by the product id. Two products can get the same path, so a test that
    // needs distinct ones sets them with `set_port_path`.
    port_path_ = "2-" + std::to_string(pid % 7 + 1);
    // Must come before the loop: `refresh_frame_controls` copies from the maps filled here and
    // would find only zeros in empty ones.
    build_controls();
    for (const auto& v : product_.video) {
        // One entry for each video interface, none added or removed later. Frame writers rely on
        // this when they search the map without the lock and keep pointers to its entries.
        frame_controls_[v.mi] = std::make_unique<frame_controls>();
        frame_controls_[v.mi]->role = v.role;
        refresh_frame_controls(v.mi);
    }
}

// A control the interface lacks reads as 0, so `refresh_frame_controls` can ask for every value
// without first checking the role.
uint32_t camera_model::xu_value(uint16_t mi, uint8_t unit, uint8_t selector) const {
    auto it = xus_.find({mi, unit, selector});
    return it == xus_.end() ? 0u : value_of(it->second);
}

// Same rule as `xu_value`: a missing control gives 0. A negative value wraps when cast, so -1
// comes out as 4294967295.
uint32_t camera_model::pu_value(uint16_t mi, ox2_option option) const {
    auto it = pus_.find({mi, option});
    return it == pus_.end() ? 0u : static_cast<uint32_t>(it->second.value);
}

// Copies the current control values into the atomics that frames report. Each method that changes
// a control a frame may report has to call it afterwards, or the metadata keeps showing the old
// value. Interfaces without an entry are ignored.
void camera_model::refresh_frame_controls(uint16_t mi) {
    auto it = frame_controls_.find(mi);
    if (it == frame_controls_.end()) return;
    auto& f = *it->second;
    f.gain = pu_value(mi, OX2_OPTION_GAIN);
    f.fisheye_exposure = xu_value(mi, fisheye_unit, 1);
    // Stereo depth keeps exposure and auto exposure in extension-unit selectors 3 and 11; other
    // interfaces keep them in the standard controls. Gain is a standard control in both cases and
    // is read above.
    if (product_.kind == family::stereo && role_of(mi) == video_role::depth) {
        f.exposure = xu_value(mi, stereo_depth_unit, 3);
        f.auto_exposure = xu_value(mi, stereo_depth_unit, 11);
    } else {
        f.exposure = pu_value(mi, OX2_OPTION_EXPOSURE);
        f.auto_exposure = pu_value(mi, OX2_OPTION_ENABLE_AUTO_EXPOSURE);
    }
}

// Defined here because the header only forward-declares `firmware_responder`, and the `unique_ptr`
// needs the complete type to delete it.
camera_model::~camera_model() = default;

// Fills both control maps with the power-on values for the product's family and the role of each
// interface. Selector 1 of the stereo depth unit is deliberately no map entry: `has_xu`,
// `write_xu` and `read_xu` handle it as the command channel.
void camera_model::build_controls() {
    const auto colour_controls = [this](uint16_t mi) {
        // Each row reads value, min, max, step, default. The value starts equal to the default, so
        // a change to one needs the same change to the other.
        const std::pair<ox2_option, pu_control> table[] = {
            {OX2_OPTION_BACKLIGHT_COMPENSATION, {0, 0, 1, 1, 0}},
            {OX2_OPTION_BRIGHTNESS, {0, -64, 64, 1, 0}},
            {OX2_OPTION_CONTRAST, {50, 0, 100, 1, 50}},
            {OX2_OPTION_EXPOSURE, {166, 41, 10000, 1, 166}},
            {OX2_OPTION_GAIN, {64, 0, 128, 1, 64}},
            {OX2_OPTION_GAMMA, {300, 100, 500, 1, 300}},
            {OX2_OPTION_HUE, {0, -180, 180, 1, 0}},
            {OX2_OPTION_SATURATION, {64, 0, 100, 1, 64}},
            {OX2_OPTION_SHARPNESS, {50, 0, 100, 1, 50}},
            {OX2_OPTION_WHITE_BALANCE, {4600, 2800, 6500, 10, 4600}},
            {OX2_OPTION_ENABLE_AUTO_EXPOSURE, {1, 0, 1, 1, 1}},
            {OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE, {1, 0, 1, 1, 1}},
            {OX2_OPTION_POWER_LINE_FREQUENCY, {3, 0, 3, 1, 3}},
            {OX2_OPTION_AUTO_EXPOSURE_PRIORITY, {0, 0, 1, 1, 0}},
        };
        for (const auto& row : table) pus_[{mi, row.first}] = row.second;
    };
    for (const auto& v : product_.video) {
        if (product_.kind == family::coded_light) {
            if (v.role == video_role::colour) colour_controls(v.mi);
            if (v.role == video_role::depth) {
                xus_[{v.mi, coded_light_depth_unit, 1}] = control(1, 0, 16, 1, 16);
                xus_[{v.mi, coded_light_depth_unit, 2}] = control(1, 1, 3, 1, 2);
                xus_[{v.mi, coded_light_depth_unit, 3}] = control(1, 0, 100, 1, 9);
                xus_[{v.mi, coded_light_depth_unit, 5}] = control(1, 0, 7, 1, 5);
                xus_[{v.mi, coded_light_depth_unit, 6}] = control(1, 0, 15, 1, 3);
            }
            continue;
        }
        if (product_.kind == family::lidar) continue;  // its unit 3 has no control the library uses
        if (v.role == video_role::depth) {
            xus_[{v.mi, stereo_depth_unit, 2}] = control(1, 0, 2, 1, 1);
            xus_[{v.mi, stereo_depth_unit, 3}] = control(4, 1, 165000, 1, 8500);
            xus_[{v.mi, stereo_depth_unit, 4}] = control(2, 0, 360, 30, 150);
            auto error = control(1, 0, 255, 1, 0);
            // Read-only stops `write_xu`, so an error gets in through `raise_error`, which writes
            // the value directly. Read-clears makes `read_xu` zero it after a read.
            error.read_only = error.read_clears = true;
            xus_[{v.mi, stereo_depth_unit, error_selector}] = error;
            xus_[{v.mi, stereo_depth_unit, 8}] = control(1, 0, 1, 1, 0);
            auto temperatures = control(4, 0, 0, 0, 0);
            // Replaces the zeros from `control` with the reading itself; min, max and step stay 0.
            // The value must stay as long as the width, four bytes.
            temperatures.value = {0x01, 0x01, 0x1E, 0x28};  // both valid, 30 and 40 °C
            temperatures.read_only = true;
            xus_[{v.mi, stereo_depth_unit, 9}] = temperatures;
            xus_[{v.mi, stereo_depth_unit, 10}] = control(1, 0, 1, 1, 1);
            xus_[{v.mi, stereo_depth_unit, 11}] = control(1, 0, 1, 1, 1);
            pus_[{v.mi, OX2_OPTION_GAIN}] = {16, 16, 248, 1, 16};
        }
        if (v.role == video_role::colour || v.role == video_role::colour_and_fisheye) colour_controls(v.mi);
        if (v.role == video_role::fisheye || v.role == video_role::colour_and_fisheye) {
            xus_[{v.mi, fisheye_unit, 1}] = control(2, 40, 1660, 1, 166);
            // Not done for the shared colour and fisheye interface: both would use the same map
            // key, and this row would overwrite the colour gain set above. There the fisheye
            // frames use the colour gain, 64 at the start.
            if (v.role == video_role::fisheye) pus_[{v.mi, OX2_OPTION_GAIN}] = {16, 16, 255, 1, 16};
        }
    }
}

// --- settings --------------------------------------------------------------------------------

void camera_model::set_firmware_version(const std::string& version) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    responder_->state.version = version_bytes(version);
}

void camera_model::set_motion_firmware_version(const std::string& version) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    responder_->state.motion_version = version_bytes(version);
}

void camera_model::set_serial(const bytes& six_bytes) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    responder_->state.serial = six_bytes;
}

void camera_model::set_advanced_mode(bool on) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    responder_->state.advanced = on;
}

bool camera_model::advanced_mode() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return responder_->state.advanced;
}

void camera_model::set_usb_specification(uint16_t spec) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    usb_spec_ = spec;
}

uint16_t camera_model::usb_specification() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return usb_spec_;
}

void camera_model::set_port_path(const std::string& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    port_path_ = path;
}

std::string camera_model::port_path() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return port_path_;
}

void camera_model::set_calibration(calibration which, bytes content) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto& state = responder_->state;
    switch (which) {
    case calibration::coefficients: state.coefficients = std::move(content); break;
    case calibration::colour: state.colour = std::move(content); break;
    case calibration::eeprom: state.eeprom = std::move(content); break;
    case calibration::coded_light: state.coded_light = std::move(content); break;
    }
}

bytes camera_model::calibration_of(calibration which) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const auto& state = responder_->state;
    switch (which) {
    case calibration::coefficients: return state.coefficients;
    case calibration::colour: return state.colour;
    case calibration::eeprom: return state.eeprom;
    // Leaves the switch so that the return below ends every path through the method.
    case calibration::coded_light: break;
    }
    return state.coded_light;
}

// Faults queue up per opcode, each with its own countdown. An `nth` of zero or less is raised to
// 1, which means the next command.
void camera_model::inject_fault(uint32_t opcode, fault kind, int nth) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    faults_[opcode].push_back({std::max(nth, 1), kind});
}

// No lock is needed: the clock settings are atomics, and `pts_of` loads them for every frame, so a
// change also reaches streams that are already running.
void camera_model::set_clock_start(uint32_t start) { clock_start_ = start; }

void camera_model::set_clock_step_back(uint64_t from_frame, uint32_t ticks) {
    // The ticks are stored before the frame number because `pts_of` loads them in the reverse
    // order: a thread that sees the new frame number also sees the new ticks. A `from_frame` of 0
    // means no step back.
    step_back_ticks_ = ticks;
    step_back_from_ = from_frame;
}

void camera_model::set_metadata_override(metadata_override o) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    override_ = o;
    // Set last, once the override is stored. Writers test this flag for every frame and take the
    // lock only when it is set, so an override also reaches writers made earlier.
    overridden_ = true;
}

// Looks for the register on interface 0 and throws when the camera has none there. The sticky flag
// is replaced on each call, so a later plain error ends an earlier sticky one.
void camera_model::raise_error(uint8_t code, bool sticky) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = xus_.find({0, stereo_depth_unit, error_selector});
    if (it == xus_.end()) throw std::logic_error("this camera has no error register");
    it->second.value = {code};
    sticky_error_ = sticky;
}

void camera_model::on_hardware_reset(std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    reset_action_ = std::move(action);
}

// --- firmware --------------------------------------------------------------------------------

std::optional<fault> camera_model::take_fault(uint32_t opcode) {
    auto it = faults_.find(opcode);
    if (it == faults_.end()) return std::nullopt;
    std::optional<fault> due;
    for (auto entry = it->second.begin(); entry != it->second.end();) {
        if (--entry->first == 0 && !due) {
            due = entry->second;
            entry = it->second.erase(entry);
        } else {
            ++entry;
        }
    }
    return due;
}

// Turns a good reply into the faulty one asked for. Replies made with `exactly` carry their own
// first bytes; the others hold just the payload, and the echo is put in front later.
usbsim::fw_reply camera_model::faulted(const usbsim::fw_command& command, usbsim::fw_reply reply, fault kind) const {
    bytes echo(4);
    put_u32(echo.data(), command.opcode);
    switch (kind) {
    case fault::no_answer:
        return usbsim::fw_reply::silence();
    case fault::three_bytes:
        return usbsim::fw_reply::exactly({echo[0], echo[1], echo[2]});
    case fault::wrong_echo: {
        bytes wrong(4);
        // The payload is kept behind the wrong opcode, so the echo is the only thing a reader can
        // object to.
        put_u32(wrong.data(), command.opcode + 1);
        wrong.insert(wrong.end(), reply.data.begin(), reply.data.end());
        return usbsim::fw_reply::exactly(wrong);
    }
    case fault::empty_payload:
        return usbsim::fw_reply::echo();
    case fault::cut_payload:
        // Rounds down: 9 bytes become 4, and a payload of one byte becomes empty.
        reply.data.resize(reply.data.size() / 2);
        return reply;
    case fault::oversize:
        // 1096 payload bytes and the four-byte echo make the 1100 bytes in all.
        reply.data.resize(1100 - 4);
        return reply;
    case fault::long_payload:
        reply.data.resize(reply.data.size() + 8, 0xEE);
        return reply;
    case fault::xu_length_word:
    case fault::xu_empty_reply:
    case fault::xu_one_byte_reply:
        break;  // applied where the extension unit answers
    }
    return reply;
}

// The common path for commands from every transport. The responder handles the command before any
// fault is applied, so a fault changes what the host sees and not whether the command was carried
// out.
usbsim::fw_reply camera_model::answer(const usbsim::fw_command& command) {
    std::function<void()> after;
    usbsim::fw_reply reply;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        responder_->journal.push_back(command);
        // A malformed command is already in the journal here but leaves before `take_fault`, so it
        // does not count towards a queued fault.
        if (!command.well_formed) return usbsim::fw_reply::silence();
        reply = responder_->reply(command);
        if (auto kind = take_fault(command.opcode)) reply = faulted(command, std::move(reply), *kind);
        // Copied under the lock and run after it. The action can then wait for other threads that
        // use the model without a deadlock. A reset whose reply was spoiled still triggers it.
        if (command.opcode == responder_->reset_opcode()) after = reset_action_;
    }
    if (after) after();
    return reply;
}

std::vector<usbsim::fw_command> camera_model::commands() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return responder_->journal;
}

// Parses, answers and serialises in one go. Silence becomes `nullopt`, which differs from a reply
// that is merely short or empty.
std::optional<bytes> camera_model::transfer(const bytes& packet) {
    const auto command = usbsim::parse_fw_packet(packet);
    const auto reply = answer(command);
    if (reply.none) return std::nullopt;
    return usbsim::fw_answer(command, reply);
}

// Runs the command held in a 1024-byte write and keeps the reply for the read that follows. It
// returns true even when the firmware stays silent, since the write itself worked; the failure
// shows at the read.
bool camera_model::write_command_control(const uint8_t* data, size_t length) {
    if (length != xu_packet_size) return false;
    // The first two bytes give a length, low byte first, that leaves out four bytes of header:
    // 0x14 0x00 means 20, so 24 bytes are parsed. The cap keeps a large length within the 1024
    // bytes received.
    const size_t packet_size = std::min<size_t>(xu_packet_size, static_cast<size_t>(data[0] | data[1] << 8) + 4);
    const auto command = usbsim::parse_fw_packet(bytes(data, data + packet_size));
    // The faults of the extension unit's reply, seen before `answer` takes the one due.
    std::optional<fault> kind;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        auto it = faults_.find(command.opcode);
        if (it != faults_.end())
            for (const auto& entry : it->second)
                if (entry.first == 1 && (entry.second == fault::xu_length_word || entry.second == fault::xu_empty_reply ||
                                         entry.second == fault::xu_one_byte_reply))
                    kind = entry.second;
    }
    const auto reply = answer(command);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Cleared before the silence check, so that a command without an answer cannot be followed by
    // a read of the previous reply.
    pending_xu_reply_.clear();
    if (reply.none) return true;
    const bytes answer_bytes = usbsim::fw_answer(command, reply);
    pending_xu_reply_.assign(xu_packet_size, 0);
    // Stops at byte 1020 to keep the length word free. An oversize reply of 1100 bytes is cut
    // here, while its length word still says 1096.
    std::copy_n(answer_bytes.begin(), std::min(answer_bytes.size(), xu_length_word_at), pending_xu_reply_.begin());
    // The echo is not counted. A reply shorter than the echo, such as the three-byte fault, gives
    // 0 rather than wrapping below zero.
    const uint32_t payload = answer_bytes.size() >= 4 ? static_cast<uint32_t>(answer_bytes.size() - 4) : 0;
    put_u32(&pending_xu_reply_[xu_length_word_at], kind == fault::xu_length_word ? 1021 : payload);
    // Sets just the count that `read_xu` reports. The full packet is still copied to the caller's
    // buffer by `read_command_reply`.
    pending_xu_reply_moved_ = kind == fault::xu_empty_reply      ? 0
                              : kind == fault::xu_one_byte_reply ? 1
                                                                 : xu_packet_size;
    return true;
}

// Refused when no reply is waiting or the length is not 1024. The reply is not used up: repeated
// reads give the same bytes until the next command write.
bool camera_model::read_command_reply(uint8_t* data, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (pending_xu_reply_.empty() || length != xu_packet_size) return false;
    std::copy(pending_xu_reply_.begin(), pending_xu_reply_.end(), data);
    return true;
}

// --- controls --------------------------------------------------------------------------------

bool camera_model::has_xu(uint16_t mi, uint8_t unit, uint8_t selector) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The command channel has no entry in the map, so it has to be reported here.
    if (unit == stereo_depth_unit && selector == command_selector && mi == 0 && product_.kind == family::stereo)
        return true;
    return xus_.count({mi, unit, selector}) != 0;
}

bool camera_model::write_xu(uint16_t mi, uint8_t unit, uint8_t selector, const uint8_t* data, size_t length) {
    // Branches off before the lock is taken. The mutex is recursive, so a lock held here would
    // still be held while `answer` runs the reset action.
    if (product_.kind == family::stereo && mi == 0 && unit == stereo_depth_unit && selector == command_selector)
        return write_command_control(data, length);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = xus_.find({mi, unit, selector});
    if (it == xus_.end() || it->second.read_only || length != it->second.width) return false;
    it->second.value.assign(data, data + length);
    refresh_frame_controls(mi);
    return true;
}

// The returned count can be less than `length`: a four-byte control read with a length of 8
// returns 4, and the last four bytes are zero.
int camera_model::read_xu(uint16_t mi, uint8_t unit, uint8_t selector, uint8_t* data, size_t length) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (product_.kind == family::stereo && mi == 0 && unit == stereo_depth_unit && selector == command_selector)
        return read_command_reply(data, length) ? static_cast<int>(std::min(length, pending_xu_reply_moved_)) : -1;
    auto it = xus_.find({mi, unit, selector});
    if (it == xus_.end()) return -1;
    auto& c = it->second;
    const size_t n = std::min<size_t>(c.width, length);
    std::fill(data, data + length, 0);
    std::copy_n(c.value.begin(), std::min(n, c.value.size()), data);
    // The clearing comes after the copy, so the caller gets the code and the next read gives 0.
    // With a sticky error the value stays.
    if (c.read_clears && !sticky_error_) std::fill(c.value.begin(), c.value.end(), 0);
    return static_cast<int>(n);
}

// Returns a copy for a test to inspect. Unlike `read_xu`, it does not clear the error register.
// The command channel gives `nullopt`, as it is not in the map.
std::optional<xu_control> camera_model::xu(uint16_t mi, uint8_t unit, uint8_t selector) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = xus_.find({mi, unit, selector});
    if (it == xus_.end()) return std::nullopt;
    return it->second;
}

// Adds or replaces a whole control, without the read-only and length checks of `write_xu`.
void camera_model::set_xu(uint16_t mi, uint8_t unit, uint8_t selector, xu_control control) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    xus_[{mi, unit, selector}] = std::move(control);
    refresh_frame_controls(mi);
}

bool camera_model::has_pu(uint16_t mi, ox2_option option) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return pus_.count({mi, option}) != 0;
}

std::optional<pu_control> camera_model::pu(uint16_t mi, ox2_option option) const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = pus_.find({mi, option});
    if (it == pus_.end()) return std::nullopt;
    return it->second;
}

// Stores the value as given: it is not checked against the control's range or step. False means
// that the interface lacks the control.
bool camera_model::set_pu_value(uint16_t mi, ox2_option option, int32_t value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto it = pus_.find({mi, option});
    if (it == pus_.end()) return false;
    it->second.value = value;
    refresh_frame_controls(mi);
    return true;
}

void camera_model::set_pu(uint16_t mi, ox2_option option, pu_control control) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    pus_[{mi, option}] = control;
    refresh_frame_controls(mi);
}

// --- frames ----------------------------------------------------------------------------------

std::optional<video_role> camera_model::role_of(uint16_t mi) const {
    for (const auto& v : product_.video)
        if (v.mi == mi) return v.role;
    return std::nullopt;
}

std::vector<lp::stream_profile> camera_model::modes(uint16_t mi) const {
    const auto role = role_of(mi);
    return role ? modes_of(product_, *role) : std::vector<lp::stream_profile>{};
}

// Frames count from 1, and frame 1 falls on the clock start. At 30 frames a second, stereo frame 2
// is at 33333 ticks and frame 4 at 100000.
uint32_t camera_model::pts_of(const lp::stream_profile& mode, uint64_t number) const {
    const uint64_t ticks_per_second = product_.kind == family::coded_light ? 100000000 : 1000000;
    // Multiplying before dividing keeps rounding from adding up over a long stream. A frame rate
    // of 0 counts as 1 to avoid a division by zero.
    const uint64_t elapsed = (number - 1) * ticks_per_second / std::max<uint32_t>(mode.fps, 1);
    const uint64_t from = step_back_from_.load();
    const uint32_t back = from && number >= from ? step_back_ticks_.load() : 0;
    // The sum is made in 64 bits and cut to 32, which gives the wrap at 2^32 and also covers a
    // step back larger than the elapsed time.
    return static_cast<uint32_t>(clock_start_.load() + elapsed - back);
}

frame_facts camera_model::facts_of(uint16_t mi, const lp::stream_profile& mode, uint64_t number) const {
    auto it = frame_controls_.find(mi);
    return facts_from(it == frame_controls_.end() ? nullptr : it->second.get(), mode, number);
}

// Without controls, as for an unknown interface, just the counter, times and frame rate are filled
// in. Reads atomics alone and takes no lock.
frame_facts camera_model::facts_from(const frame_controls* controls, const lp::stream_profile& mode,
                                     uint64_t number) const {
    frame_facts facts;
    facts.counter = static_cast<uint32_t>(number);
    facts.pts = pts_of(mode, number);
    facts.sensor_time = facts.pts;
    facts.fps = static_cast<uint16_t>(mode.fps);
    if (!controls) return facts;
    const auto& f = *controls;
    facts.gain = f.gain;
    const auto role = f.role;
    // The shared interface holds both exposures, and the mode picks one. Auto exposure is left at
    // its default for fisheye frames.
    if (role == video_role::fisheye || (role == video_role::colour_and_fisheye && is_fisheye_mode(mode))) {
        facts.exposure = f.fisheye_exposure;
    } else {
        facts.exposure = f.exposure;
        facts.auto_exposure = f.auto_exposure;
    }
    return facts;
}

// Picks one of two writers. Most stereo depth and colour modes get a short one that goes straight
// to the metadata; the rest go through `write_frame`, which also handles pixels.
camera_model::frame_writer camera_model::writer_for(std::shared_ptr<const camera_model> model, uint16_t mi,
                                                    const lp::stream_profile& mode) {
    auto found = model->frame_controls_.find(mi);
    // The bare pointer stays valid in the writer below, because that writer holds the model and
    // the map's entries live as long as the model does.
    const frame_controls* controls = found == model->frame_controls_.end() ? nullptr : found->second.get();
    const bool plain_stereo = model->product_.kind == family::stereo && controls && !is_fisheye_mode(mode) &&
                              controls->role != video_role::fisheye;
    if (!plain_stereo)
        return [model, mi, mode](uint64_t n, uint8_t* pixels, size_t size, uint8_t* metadata, size_t capacity) {
            return model->write_frame(mi, mode, n, pixels, size, metadata, capacity);
        };
    // Stereo depth and colour: the counter, the clock and three controls change from frame to frame.
    const metadata_kind kind = controls->role == video_role::depth ? metadata_kind::stereo_depth
                                                                   : metadata_kind::stereo_colour;
    return [model, mi, mode, controls, kind](uint64_t n, uint8_t* pixels, size_t size, uint8_t* metadata,
                                             size_t capacity) -> size_t {
        // Tested for each frame, since an override may be set after the writer was made.
        // `write_frame` also deals with a buffer too small for metadata, returning 0. Pixels need
        // no work here: `write_frame` leaves them alone for these modes too.
        if (model->overridden_ || capacity < max_metadata_size)
            return model->write_frame(mi, mode, n, pixels, size, metadata, capacity);
        frame_facts facts;
        facts.counter = static_cast<uint32_t>(n);
        facts.pts = model->pts_of(mode, n);
        facts.sensor_time = facts.pts;
        facts.fps = static_cast<uint16_t>(mode.fps);
        facts.gain = controls->gain;
        facts.exposure = controls->exposure;
        facts.auto_exposure = controls->auto_exposure;
        // Byte 0 of the metadata is its length, so it serves as the size when patching succeeds.
        // Otherwise the whole metadata is written.
        if (patch_metadata(kind, metadata, facts)) return metadata[0];
        return write_metadata(kind, metadata, facts);
    };
}

// The full path for every family, role and override. The order matters: the pixels are done first,
// so a frame that ends up without metadata still has its content.
size_t camera_model::write_frame(uint16_t mi, const lp::stream_profile& mode, uint64_t number, uint8_t* pixels,
                                 size_t pixel_size, uint8_t* metadata, size_t metadata_capacity) const {
    auto found = frame_controls_.find(mi);
    const frame_controls* controls = found == frame_controls_.end() ? nullptr : found->second.get();
    const frame_facts facts = facts_from(controls, mode, number);
    // An interface without an entry is treated as depth.
    const auto role = controls ? controls->role : video_role::depth;
    const bool fisheye = role == video_role::fisheye || (role == video_role::colour_and_fisheye && is_fisheye_mode(mode));
    if (product_.kind == family::coded_light && pixel_size >= 4) put_u32(pixels, facts.pts);
    if (fisheye && pixel_size > 0) {
        // The mean brightness follows exposure × gain, as a real sensor's would.
        const auto mean = static_cast<uint8_t>(std::min<uint64_t>(255, uint64_t{facts.exposure} * facts.gain / 64));
        // Checking the first and last byte avoids refilling a recycled buffer at every frame. It
        // takes a buffer whose two ends match to be filled throughout.
        if (pixels[0] != mean || pixels[pixel_size - 1] != mean) std::fill(pixels, pixels + pixel_size, mean);
    }
    if (product_.kind == family::lidar || metadata_capacity < max_metadata_size) return 0;
    const metadata_kind kind = product_.kind == family::coded_light
                                   ? (role == video_role::depth ? metadata_kind::coded_light_depth
                                                                : metadata_kind::coded_light_colour)
                               : fisheye                   ? metadata_kind::fisheye
                               : role == video_role::depth ? metadata_kind::stereo_depth
                                                           : metadata_kind::stereo_colour;
    if (!overridden_) {
        // A recycled buffer holds the last frame's metadata: only the changing fields are new.
        if (patch_metadata(kind, metadata, facts)) return metadata[0];
        return write_metadata(kind, metadata, facts);
    }
    metadata_override o;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        // Copied in one go under the lock, so that a new override set meanwhile cannot mix its
        // fields with this one's.
        o = override_;
    }
    const bool applies = o.frames.empty() || std::find(o.frames.begin(), o.frames.end(), number) != o.frames.end();
    // Written whole and not patched, since a recycled buffer may still hold fields that the
    // override changed for an earlier frame.
    if (!applies) return write_metadata(kind, metadata, facts);
    if (o.none) return 0;
    size_t size = write_metadata(kind, metadata, facts);
    if (o.flags && product_.kind == family::stereo)
        for (size_t block : {capture_timing_at + 12, capture_stats_at + 8, control_block_at + 12}) put_u32(metadata + block, *o.flags);
    // Put over the finished metadata, at an offset the test chooses. `block_at` plus 8 must lie
    // within the buffer, as nothing here checks it.
    if (o.block_id) put_u32(metadata + o.block_at, *o.block_id);
    if (o.block_size) put_u32(metadata + o.block_at + 4, *o.block_size);
    if (o.length) {
        // Changes the stated length and the size returned, not the bytes already written, so a
        // test can make them disagree with the content.
        metadata[0] = *o.length;
        size = *o.length;
    }
    return size;
}

// --- power and plug --------------------------------------------------------------------------

void camera_model::note_power(uint16_t mi, const void* handle, bool powered) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto& handles = powered_[mi];
    // The handle is taken out first in either case. Powering the same handle twice is therefore
    // not seen as two handles, and powering off one that was never on does nothing.
    handles.erase(std::remove(handles.begin(), handles.end(), handle), handles.end());
    if (!powered) return;
    if (!handles.empty())
        power_journal_.push_back("interface " + std::to_string(mi) + ": two powered handles");
    handles.push_back(handle);
}

void camera_model::note_violation(uint16_t mi, const std::string& what) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    power_journal_.push_back("interface " + std::to_string(mi) + ": " + what);
}

std::vector<std::string> camera_model::power_journal() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return power_journal_;
}

void camera_model::on_unplug(std::function<void()> action) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    unplug_actions_.push_back(std::move(action));
}

// Marks the camera unplugged, then tells the handles in the order they registered.
void camera_model::unplug() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        plugged_ = false;
        // The swap empties the stored list, so an action runs once: a second `unplug` has nothing
        // left to call unless new handles have registered.
        actions.swap(unplug_actions_);
    }
    // Run outside the lock, so an action can take a handle's own lock while another thread with
    // that lock waits for the model.
    for (auto& action : actions) action();
}

// Only the flag is restored. The actions dropped by `unplug` do not come back, so new handles have
// to register theirs with `on_unplug`.
void camera_model::plug() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    plugged_ = true;
}

bool camera_model::plugged() const {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return plugged_;
}

}  // namespace ox2_cameras
