// One simulated camera of the maker, free of any transport: the state every handle of the
// camera shares (firmware, calibration, controls, clock, power and plug state), its firmware
// responder, and the content of its frames. The mounts put it on a bench; each backend call
// that opens an interface gets a handle of its own over this one model.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "byte-builders.h"
#include "liborvix2/h/ox2_types.h"
#include "platform-stream-profile.h"
#include "products.h"
#include "usbsim.h"

namespace ox2_cameras {

class firmware_responder;

// Where a frame's reply goes wrong, for the n-th command of one opcode.
enum class fault {
    no_answer,      // nothing comes back (the host's read times out)
    three_bytes,    // a reply of 3 bytes
    wrong_echo,     // the echo names the opcode plus one
    empty_payload,  // the echo alone
    cut_payload,    // the payload cut to half its length
    oversize,       // 1100 bytes (the simulated platform hands it over; USB cannot)
    long_payload,   // eight bytes more than the record behind the payload
    xu_length_word,     // over the extension unit: a length word of 1021
    xu_empty_reply,     // over the extension unit on the USB bench: the reply's GET_CUR moves no byte
    xu_one_byte_reply   // ... moves one byte
};

// Replaces parts of every frame's metadata (to test how readers cope).
struct metadata_override {
    std::optional<uint32_t> flags;       // every vendor block's flags word
    std::optional<uint32_t> block_id;    // the id of the block at `block_at`
    std::optional<uint32_t> block_size;  // the size of the block at `block_at`
    size_t block_at = 12;
    std::optional<uint8_t> length;       // byte 0 and the size handed over
    bool none = false;                   // frames carry no metadata at all
    std::vector<uint64_t> frames;        // the frame numbers it applies to; empty: every frame
};

// One extension-unit control as the camera keeps it.
struct xu_control {
    uint16_t width = 1;  // bytes
    int32_t min = 0, max = 255, step = 1, def = 0;
    bytes value;
    bool read_only = false;
    bool read_clears = false;  // the error register
};

// One standard unit or terminal control (by the option the live backend maps to it).
struct pu_control {
    int32_t value = 0;
    int32_t min = 0, max = 255, step = 1, def = 0;
};

class camera_model {
public:
    explicit camera_model(uint16_t pid);
    ~camera_model();
    camera_model(const camera_model&) = delete;
    camera_model& operator=(const camera_model&) = delete;

    const product& info() const { return product_; }
    uint16_t pid() const { return product_.pid; }

    // --- settings (defaults in README.md) -------------------------------------------------
    // "5.9.9.2": the four numbers as the version block stores them (last number first).
    void set_firmware_version(const std::string& version);
    void set_motion_firmware_version(const std::string& version);
    void set_serial(const bytes& six_bytes);
    void set_advanced_mode(bool on);
    bool advanced_mode() const;
    void set_usb_specification(uint16_t spec);  // 0x300 by default
    uint16_t usb_specification() const;
    // The unique id (the port path on the live backend) and the device location.
    void set_port_path(const std::string& path);
    std::string port_path() const;
    // Calibration the firmware hands out: table 25 or 32 (by id), the EEPROM (0x4F), or the
    // coded-light record (0x3D). Any bytes, bad ones too.
    enum class calibration { coefficients, colour, eeprom, coded_light };
    void set_calibration(calibration which, bytes content);
    bytes calibration_of(calibration which) const;
    // The n-th next command with `opcode` (1 = the next) is answered with `kind`.
    void inject_fault(uint32_t opcode, fault kind, int nth = 1);
    // The clock behind each frame's presentation time starts here (stereo µs, coded-light 10 ns).
    void set_clock_start(uint32_t start);
    // From frame `from_frame` on, the clock reads `ticks` less (a clock reset, say).
    void set_clock_step_back(uint64_t from_frame, uint32_t ticks);
    void set_metadata_override(metadata_override o);
    // The depth error register (unit 3 selector 7) reads `code` once, then 0; sticky: always.
    void raise_error(uint8_t code, bool sticky = false);
    // 0x20 (stereo) or 0x28 (coded-light) reset: called after the reply is sent.
    void on_hardware_reset(std::function<void()> action);

    // --- firmware ------------------------------------------------------------------------
    // Packet in, reply out; a malformed packet is journalled and not answered.
    usbsim::fw_reply answer(const usbsim::fw_command& command);
    // The same over the extension unit: the 1024-byte SET_CUR of unit 3 selector 1 and the
    // GET_CUR after it (echo and payload, zero-filled, payload length as u32 at 1020).
    bool write_command_control(const uint8_t* data, size_t length);
    bool read_command_reply(uint8_t* data, size_t length);
    std::vector<usbsim::fw_command> commands() const;
    // The simulated platform's bulk transfer: the reply bytes, or nullopt for no answer.
    std::optional<bytes> transfer(const bytes& packet);

    // --- controls ------------------------------------------------------------------------
    // Extension-unit controls by interface, unit and selector. Writes of another length than
    // the control's, or to a read-only control, are refused; reads give at most the control's
    // width and never more than asked (the rest of the buffer zero).
    bool has_xu(uint16_t mi, uint8_t unit, uint8_t selector) const;
    bool write_xu(uint16_t mi, uint8_t unit, uint8_t selector, const uint8_t* data, size_t length);
    // Bytes written into `data` (at most `length`), or -1 when refused.
    int read_xu(uint16_t mi, uint8_t unit, uint8_t selector, uint8_t* data, size_t length);
    std::optional<xu_control> xu(uint16_t mi, uint8_t unit, uint8_t selector) const;
    void set_xu(uint16_t mi, uint8_t unit, uint8_t selector, xu_control control);
    // Standard unit and terminal controls, by option.
    bool has_pu(uint16_t mi, ox2_option option) const;
    std::optional<pu_control> pu(uint16_t mi, ox2_option option) const;
    bool set_pu_value(uint16_t mi, ox2_option option, int32_t value);
    void set_pu(uint16_t mi, ox2_option option, pu_control control);

    // --- frames --------------------------------------------------------------------------
    std::vector<lp::stream_profile> modes(uint16_t mi) const;
    std::optional<video_role> role_of(uint16_t mi) const;
    // Writes frame `number` of `mode` on interface `mi`: pixels (the coded-light tick in bytes
    // 0..3, the fisheye mean following exposure × gain) and metadata; returns the metadata size.
    size_t write_frame(uint16_t mi, const lp::stream_profile& mode, uint64_t number, uint8_t* pixels,
                       size_t pixel_size, uint8_t* metadata, size_t metadata_capacity) const;
    // A writer of frames of `mode` on `mi` with what it needs looked up once: what the delivery
    // threads call per frame. It holds the model.
    using frame_writer = std::function<size_t(uint64_t number, uint8_t* pixels, size_t pixel_size, uint8_t* metadata,
                                              size_t metadata_capacity)>;
    static frame_writer writer_for(std::shared_ptr<const camera_model> model, uint16_t mi, const lp::stream_profile& mode);
    // The facts frame `number` reports (what its metadata carries).
    frame_facts facts_of(uint16_t mi, const lp::stream_profile& mode, uint64_t number) const;
    // Presentation time of frame `number` (wraps at 2^32).
    uint32_t pts_of(const lp::stream_profile& mode, uint64_t number) const;

    // --- power and plug ------------------------------------------------------------------
    // Told by each handle; two powered handles of one interface, and traffic to a suspended
    // handle, are written to the power-contract journal (normal use leaves it empty).
    void note_power(uint16_t mi, const void* handle, bool powered);
    void note_violation(uint16_t mi, const std::string& what);
    std::vector<std::string> power_journal() const;
    void unplug();
    // Plugged back in (after a reset): new handles work, the old ones stay unplugged.
    void plug();
    bool plugged() const;
    // Handles made for this camera are told when it is unplugged.
    void on_unplug(std::function<void()> action);

private:
    void build_controls();
    usbsim::fw_reply faulted(const usbsim::fw_command& command, usbsim::fw_reply reply, fault kind) const;
    std::optional<fault> take_fault(uint32_t opcode);
    // The control values frames report, kept per interface so that the delivery threads read
    // them without the model's lock.
    struct frame_controls {
        video_role role = video_role::depth;
        std::atomic<uint32_t> exposure{0}, gain{0}, auto_exposure{0}, fisheye_exposure{0};
    };
    void refresh_frame_controls(uint16_t mi);  // under mutex_
    frame_facts facts_from(const frame_controls* controls, const lp::stream_profile& mode, uint64_t number) const;
    uint32_t xu_value(uint16_t mi, uint8_t unit, uint8_t selector) const;  // under mutex_
    uint32_t pu_value(uint16_t mi, ox2_option option) const;                // under mutex_

    const product& product_;
    mutable std::recursive_mutex mutex_;
    std::unique_ptr<firmware_responder> responder_;
    uint16_t usb_spec_ = 0x300;
    std::string port_path_;
    std::map<uint32_t, std::vector<std::pair<int, fault>>> faults_;
    std::atomic<uint32_t> clock_start_{0};
    std::atomic<uint64_t> step_back_from_{0};
    std::atomic<uint32_t> step_back_ticks_{0};
    std::atomic<bool> overridden_{false};
    metadata_override override_;
    std::map<uint16_t, std::unique_ptr<frame_controls>> frame_controls_;  // keys fixed at construction
    std::map<std::tuple<uint16_t, uint8_t, uint8_t>, xu_control> xus_;
    std::map<std::pair<uint16_t, ox2_option>, pu_control> pus_;
    bool sticky_error_ = false;
    bytes pending_xu_reply_;
    size_t pending_xu_reply_moved_ = 0;  // bytes the reply's GET_CUR moves
    std::function<void()> reset_action_;
    std::map<uint16_t, std::vector<const void*>> powered_;
    std::vector<std::string> power_journal_;
    bool plugged_ = true;
    std::vector<std::function<void()>> unplug_actions_;
};

}  // namespace ox2_cameras
