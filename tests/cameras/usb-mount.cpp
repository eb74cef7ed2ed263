/*
 * Turns a camera model into a USB camera on the simulated bench. It first builds a descriptor from
 * the model's product data, then registers the camera and hooks up handlers that forward control
 * requests, firmware commands and frame production to the model. Descriptors and frames meet in
 * one shared grouping of modes into formats and sizes: the host commits indices into that
 * grouping, and the frame writer turns them back into a mode. The handlers share ownership of the
 * model but hold only raw pointers to the camera and its streams. Removal from the bench happens
 * once, through an explicit unplug or on destruction.
 */
#include "usb-mount.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "uvc_codes.h"

namespace ox2_cameras {

namespace {

// Unit ids are shared by every video function: the same numbers go into the descriptors and select
// the handlers in install_controls, so both sides must change together.
constexpr uint8_t camera_terminal_id = 1;
constexpr uint8_t processing_unit_id = 2;
constexpr uint8_t output_terminal_id = 9;  // clear of the vendor units 3, 6 and 12

// Lays a GUID out in USB byte order: the first three fields little-endian, the last eight bytes as
// written. A d1 of 0xC9606CCB becomes CB 6C 60 C9.
usbsim::guid guid_of(uint32_t d1, uint16_t d2, uint16_t d3, std::array<uint8_t, 8> d4) {
    usbsim::guid g{};
    for (int i = 0; i < 4; ++i) g[i] = static_cast<uint8_t>(d1 >> (8 * i));
    for (int i = 0; i < 2; ++i) g[4 + i] = static_cast<uint8_t>(d2 >> (8 * i));
    for (int i = 0; i < 2; ++i) g[6 + i] = static_cast<uint8_t>(d3 >> (8 * i));
    std::copy(d4.begin(), d4.end(), g.begin() + 8);
    return g;
}

usbsim::extension_unit_desc vendor_unit(uint8_t id, usbsim::guid code) {
    usbsim::extension_unit_desc xu;
    xu.id = id;
    xu.code = code;
    xu.source_id = processing_unit_id;
    xu.num_controls = 11;
    // One bit per selector, lowest bit first: 0xFF covers 1 to 8 and 0x07 covers 9 to 11, which
    // must agree with num_controls.
    xu.controls = {0xFF, 0x07};  // selectors 1 to 11
    return xu;
}

// The vendor unit of a video interface, if it has one: id and GUID.
std::optional<usbsim::extension_unit_desc> vendor_unit_of(const product& p, video_role role) {
    const auto depth_guid = guid_of(0xC9606CCB, 0x594C, 0x4D25, {0xAF, 0x47, 0xCC, 0xC4, 0x96, 0x43, 0x59, 0x95});
    // The coded-light family has its own unit 6, on the depth interface only; its other interfaces
    // get none. The cases below serve the remaining families.
    if (p.kind == family::coded_light)
        return role == video_role::depth
                   ? std::optional(vendor_unit(6, guid_of(0xA55751A1, 0xF3C5, 0x4A5E,
                                                          {0x8D, 0x5A, 0x68, 0x54, 0xB8, 0xFA, 0x27, 0x16})))
                   : std::nullopt;
    if (role == video_role::depth) return vendor_unit(3, depth_guid);
    if (role == video_role::fisheye || role == video_role::colour_and_fisheye)
        return vendor_unit(12, guid_of(0xF6C3C3D1, 0x5CDE, 0x4477, {0xAD, 0xF0, 0x41, 0x33, 0xF5, 0x8D, 0xA6, 0xF4}));
    // A plain colour interface has no vendor unit, so neither a descriptor nor a vendor handler is
    // made for it.
    return std::nullopt;
}

// One format per FourCC, in the order the modes name them; one frame per size.
struct format_entry {
    uint32_t fourcc = 0;
    std::vector<std::pair<uint32_t, uint32_t>> sizes;
};

// Groups modes by format and then by size, both in order of first appearance. Z16 at 640x480 30
// fps, 640x480 60 fps and 1280x720 30 fps gives one format with two sizes. Position plus one is
// the index the host commits, so streaming_of and mode_of must both go through this function with
// the same mode list.
std::vector<format_entry> formats_of(const std::vector<lp::stream_profile>& modes) {
    std::vector<format_entry> formats;
    for (const auto& m : modes) {
        auto f = std::find_if(formats.begin(), formats.end(), [&](const format_entry& e) { return e.fourcc == m.format; });
        // Inserting may reallocate the vector, so the iterator is taken from insert's result.
        if (f == formats.end()) f = formats.insert(formats.end(), format_entry{m.format, {}});
        const std::pair<uint32_t, uint32_t> size{m.width, m.height};
        if (std::find(f->sizes.begin(), f->sizes.end(), size) == f->sizes.end()) f->sizes.push_back(size);
    }
    return formats;
}

usbsim::streaming_desc streaming_of(const std::vector<lp::stream_profile>& modes) {
    usbsim::streaming_desc s;
    // Drops whatever a default-constructed descriptor holds, so that format index 1 is the first
    // format of the modes; the frame intervals are cleared below likewise.
    s.formats.clear();
    for (const auto& f : formats_of(modes)) {
        // Unpacks the FourCC highest byte first and ends it with a zero to make a C string.
        const char text[5] = {static_cast<char>(f.fourcc >> 24), static_cast<char>(f.fourcc >> 16),
                              static_cast<char>(f.fourcc >> 8), static_cast<char>(f.fourcc), 0};
        std::vector<usbsim::frame_desc> frames;
        uint8_t bits = 16;
        for (const auto& size : f.sizes) {
            usbsim::frame_desc frame;
            frame.width = static_cast<uint16_t>(size.first);
            frame.height = static_cast<uint16_t>(size.second);
            frame.intervals.clear();
            for (const auto& m : modes)
                if (m.format == f.fourcc && m.width == size.first && m.height == size.second) {
                    // UVC counts frame intervals in 100 ns units: 30 fps becomes 333333 and 60 fps
                    // 166666. Each mode needs a non-zero rate.
                    frame.intervals.push_back(10000000 / m.fps);
                    // Bits per pixel follow from the frame size, so the descriptor agrees with the
                    // bytes the frame writer sends: a format of 3 bytes a pixel gives 24. The
                    // value belongs to the whole format, and the last matching mode sets it.
                    bits = static_cast<uint8_t>(frame_size(m) * 8 / (size_t{m.width} * m.height));
                }
            frames.push_back(frame);
        }
        s.formats.push_back(usbsim::uncompressed_format(text, bits, frames));
    }
    return s;
}

// The mode a committed probe names, by format and frame index and interval.
std::optional<lp::stream_profile> mode_of(const std::vector<lp::stream_profile>& modes, const usbsim::probe_control& p) {
    const auto formats = formats_of(modes);
    // UVC indices start at 1, so 0 names nothing and an index equal to the count is still valid.
    if (p.bFormatIndex == 0 || p.bFormatIndex > formats.size()) return std::nullopt;
    const auto& f = formats[p.bFormatIndex - 1];
    if (p.bFrameIndex == 0 || p.bFrameIndex > f.sizes.size()) return std::nullopt;
    const auto size = f.sizes[p.bFrameIndex - 1];
    // Rounds to the nearest rate: an interval of 333334 gives 30, where plain division would give
    // 29. An interval of 0 is taken as 30 fps. The rate is not checked against the listed modes,
    // only format and size are.
    const uint32_t fps = p.dwFrameInterval ? (10000000 + p.dwFrameInterval / 2) / p.dwFrameInterval : 30;
    return lp::stream_profile{size.first, size.second, fps, f.fourcc};
}

bytes little_endian(int32_t value, size_t width) {
    bytes out(width);
    // Bytes past the fourth stay zero, and a width below four keeps just the low bytes: -1 in two
    // bytes is FF FF. The i < 4 bound also keeps the shift below 32 bits.
    for (size_t i = 0; i < width && i < 4; ++i) out[i] = static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i));
    return out;
}

int32_t from_little_endian(const bytes& in, bool is_signed) {
    uint32_t v = 0;
    for (size_t i = 0; i < in.size() && i < 4; ++i) v |= static_cast<uint32_t>(in[i]) << (8 * i);
    // Extends the sign of a short value: F6 FF reads as 0xFFF6 and becomes -10 when signed, 65526
    // otherwise. Four-byte input already carries its sign and must skip this, since shifting by 32
    // is undefined. Empty input gives 0.
    if (is_signed && !in.empty() && in.size() < 4 && (in.back() & 0x80)) v |= ~0u << (8 * in.size());
    return static_cast<int32_t>(v);
}

// The option behind a standard control, as the live backend maps them.
std::optional<std::pair<ox2_option, bool>> option_of(uint8_t unit, uint8_t selector) {
    // The bool in the result says whether the control's bytes are signed, which from_little_endian
    // needs for values shorter than four bytes.
    if (unit == camera_terminal_id) {
        if (selector == 0x02) return std::pair{OX2_OPTION_ENABLE_AUTO_EXPOSURE, false};
        if (selector == 0x03) return std::pair{OX2_OPTION_AUTO_EXPOSURE_PRIORITY, false};
        if (selector == 0x04) return std::pair{OX2_OPTION_EXPOSURE, false};
        return std::nullopt;
    }
    // Indexed by selector minus one, so the order is that of the UVC processing unit selectors and
    // must not be rearranged.
    static const ox2_option pu[] = {OX2_OPTION_BACKLIGHT_COMPENSATION, OX2_OPTION_BRIGHTNESS, OX2_OPTION_CONTRAST,
                                    OX2_OPTION_GAIN, OX2_OPTION_POWER_LINE_FREQUENCY, OX2_OPTION_HUE,
                                    OX2_OPTION_SATURATION, OX2_OPTION_SHARPNESS, OX2_OPTION_GAMMA,
                                    OX2_OPTION_WHITE_BALANCE, OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE};
    if (selector < 1 || selector > 11) return std::nullopt;
    const ox2_option option = pu[selector - 1];
    return std::pair{option, option == OX2_OPTION_BRIGHTNESS || option == OX2_OPTION_HUE};
}

}  // namespace

usbsim::camera_desc usb_description_of(const camera_model& model) {
    const auto& p = model.info();
    usbsim::camera_desc d;
    d.vendor_id = maker_vid;
    d.product_id = p.pid;
    // A model that reports no USB version (0) is described as USB 2.0; from 3.0 on the speed below
    // becomes 5000 Mbps.
    d.bcd_usb = model.usb_specification() ? model.usb_specification() : 0x0200;
    d.speed_mbps = d.bcd_usb >= 0x0300 ? 5000 : 480;
    char name[32];
    std::snprintf(name, sizeof name, "Simulated %04X", p.pid);
    d.product = name;
    d.functions.clear();
    std::set<uint8_t> used;
    for (const auto& v : p.video) {
        usbsim::video_function_desc f;
        f.camera_terminal->id = camera_terminal_id;
        // Bits 1, 2 and 3, matching the camera terminal selectors 2, 3 and 4 that option_of maps.
        f.camera_terminal->controls = 0x0000000E;  // AE mode and priority, exposure
        f.processing_units.front().id = processing_unit_id;
        f.processing_units.front().source_id = camera_terminal_id;
        f.processing_units.front().controls = 0x000007FF;
        if (auto xu = vendor_unit_of(p, v.role)) f.extension_units.push_back(*xu);
        f.output_terminal_id = output_terminal_id;
        // Exactly one stream per function, so a video interface's position in p.video is also its
        // stream index, which install_frames and stream_of use.
        f.streams = {streaming_of(model.modes(v.mi))};
        d.functions.push_back(f);
        // Each function takes two interface numbers, control at mi and streaming right after it.
        // The number is not written into the function itself, so the placeholders must fill the
        // gaps correctly.
        used.insert(static_cast<uint8_t>(v.mi));
        used.insert(static_cast<uint8_t>(v.mi + 1));
    }
    // One past the highest video interface. This reads the last element of the set, so the product
    // must have at least one video interface.
    uint8_t top = static_cast<uint8_t>(*used.rbegin() + 1);
    if (p.motion) top = std::max<uint8_t>(top, 6);  // the HID interface 5 is a placeholder here
    if (p.command_mi) {
        d.vendor = usbsim::vendor_interface_desc{};
        // The vendor interface takes this number itself, so placeholders stop just below it.
        top = static_cast<uint8_t>(*p.command_mi);
    }
    // With video at 0 and 3, motion sensors and no command interface, used is {0, 1, 3, 4} and top
    // is 6, so 2 and 5 become placeholders.
    for (uint8_t n = 0; n < top; ++n)
        if (!used.count(n)) d.placeholder_interfaces.push_back(n);
    return d;
}

usb_mount::usb_mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model, usbsim::camera_desc desc)
    : bench_(bench), model_(std::move(model)) {
    const auto& video = model_->info().video;
    // Counted before desc is moved from on the next line.
    const bool functions_fit = desc.functions.size() == video.size();
    camera_ = bench_.add(std::move(desc));
    model_->set_port_path(camera_->port_path());
    std::shared_ptr<camera_model> m = model_;
    // Captures the model by shared pointer rather than this, so the handler does not depend on the
    // mount's lifetime.
    camera_->on_any_command([m](const usbsim::fw_command& command) { return m->answer(command); });
    // An edited description with a different number of functions cannot be paired with the model's
    // interfaces by position. Such a camera still answers firmware commands but gets no control or
    // frame handlers.
    if (!functions_fit) return;
    for (size_t i = 0; i < video.size(); ++i) {
        // The control interface number comes from the bench's layout, not from mi, since an edited
        // description may have moved it.
        install_controls(video[i].mi, video[i].role, camera_->layout().functions[i].control_interface);
        install_frames(video[i].mi, i);
    }
}

usb_mount::~usb_mount() {
    // After unplug() the camera is already off the bench and must not be removed twice.
    if (plugged_) bench_.remove(camera_);
}

void usb_mount::install_controls(uint16_t mi, video_role role, uint8_t control_interface) {
    std::shared_ptr<camera_model> m = model_;
    // A raw pointer, because a shared one inside handlers the camera stores would make the camera
    // own itself.
    usbsim::camera* cam = camera_.get();
    // Traffic to an interface the host has not opened (claimed) is traffic to a suspended camera.
    auto note_traffic = [m, mi, cam, control_interface](uint8_t unit, uint8_t selector) {
        // The violation is only recorded in the model; the request is still answered as usual.
        if (!cam->claimed(control_interface))
            m->note_violation(mi, "control " + std::to_string(unit) + "/" + std::to_string(selector) + " while closed");
    };
    if (auto xu = vendor_unit_of(model_->info(), role)) {
        const uint8_t unit = xu->id;
        // Answers vendor unit requests: nullopt refuses a request, and empty bytes accept a write.
        camera_->on_unit_control(control_interface, unit,
                                 [m, mi, unit, note_traffic](uint8_t request, uint8_t selector, uint16_t length,
                                                             const bytes& out) -> std::optional<bytes> {
                                     note_traffic(unit, selector);
                                     if (!m->has_xu(mi, unit, selector)) return std::nullopt;
                                     const auto control = m->xu(mi, unit, selector);
                                     // A selector that exists but has no control description is
                                     // the command control, with a fixed width of 1024 bytes.
                                     const uint16_t width = control ? control->width : 1024;  // the command control
                                     switch (request) {
                                     case usbsim::set_cur:
                                         if (!m->write_xu(mi, unit, selector, out.data(), out.size())) return std::nullopt;
                                         return bytes{};
                                     case usbsim::get_cur: {
                                         bytes in(length);
                                         const int n = m->read_xu(mi, unit, selector, in.data(), in.size());
                                         if (n < 0) return std::nullopt;
                                         // The model may return fewer bytes than the host asked
                                         // for; the reply shrinks to that count.
                                         in.resize(static_cast<size_t>(n));
                                         return in;
                                     }
                                     case usbsim::get_len:
                                         return little_endian(width, 2);
                                     case usbsim::get_info:
                                         // Bit 0 means the control can be read, bit 1 that it can
                                         // be written.
                                         return bytes{static_cast<uint8_t>(control && control->read_only ? 0x01 : 0x03)};
                                     default:
                                         break;
                                     }
                                     // The command control has no range, so only the requests
                                     // handled above work on it. For the others, a request that is
                                     // not minimum, maximum or step yields the default.
                                     if (!control) return std::nullopt;
                                     const int32_t value = request == usbsim::get_min   ? control->min
                                                           : request == usbsim::get_max ? control->max
                                                           : request == usbsim::get_res ? control->step
                                                                                        : control->def;
                                     return little_endian(value, width);
                                 });
    }
    for (uint8_t unit : {camera_terminal_id, processing_unit_id})
        camera_->on_unit_control(control_interface, unit,
                                 [m, mi, unit, note_traffic](uint8_t request, uint8_t selector, uint16_t,
                                                             const bytes& out) -> std::optional<bytes> {
                                     note_traffic(unit, selector);
                                     const auto mapped = option_of(unit, selector);
                                     const auto control = mapped ? m->pu(mi, mapped->first) : std::nullopt;
                                     // Refuses both selectors without an option and options the
                                     // model lacks on this interface.
                                     if (!control) return std::nullopt;
                                     const size_t width = unit == camera_terminal_id
                                                              ? usbsim::camera_terminal_control_length(selector)
                                                              : usbsim::processing_unit_control_length(selector);
                                     switch (request) {
                                     case usbsim::set_cur:
                                         // A write must have exactly the control's UVC length;
                                         // otherwise the model is left untouched.
                                         if (out.size() != width) return std::nullopt;
                                         m->set_pu_value(mi, mapped->first, from_little_endian(out, mapped->second));
                                         return bytes{};
                                     case usbsim::get_cur: return little_endian(control->value, width);
                                     case usbsim::get_min: return little_endian(control->min, width);
                                     case usbsim::get_max: return little_endian(control->max, width);
                                     case usbsim::get_res: return little_endian(control->step, width);
                                     case usbsim::get_def: return little_endian(control->def, width);
                                     case usbsim::get_len: return little_endian(static_cast<int32_t>(width), 2);
                                     case usbsim::get_info: return bytes{0x03};
                                     default: return std::nullopt;
                                     }
                                 });
}

void usb_mount::install_frames(uint16_t mi, size_t stream_index) {
    std::shared_ptr<camera_model> m = model_;
    usbsim::stream* stream = &camera_->stream_at(stream_index);
    // Copied at mount time. Committed indices are resolved against this list, so it has to match
    // the formats in the mounted description.
    const auto modes = model_->modes(mi);
    stream->set_frame_writer([m, mi, modes, stream](uint32_t number, usbsim::frame_options& options) {
        const auto committed = stream->committed();
        const auto mode = committed ? mode_of(modes, *committed) : std::nullopt;
        // Without a commit, or with indices outside the modes, the frame options stay as the bench
        // passed them.
        if (!mode) return;
        bytes pixels(frame_size(*mode));
        bytes metadata(max_metadata_size);
        const size_t size = m->write_frame(mi, *mode, number, pixels.data(), pixels.size(), metadata.data(), metadata.size());
        options.data = std::move(pixels);
        // The first 12 bytes are the standard UVC payload header. With less than that the image is
        // still sent, but without the model's timestamp or metadata.
        if (size < 12) return;
        // Bytes 2 to 5 of the header hold the presentation timestamp. What follows byte 11 is the
        // camera's own metadata, so a size of 40 gives a tail of 28 bytes.
        options.pts = get_u32(&metadata[2]);
        options.header_tail.assign(metadata.begin() + 12, metadata.begin() + static_cast<std::ptrdiff_t>(size));
    });
}

usbsim::stream& usb_mount::stream_of(uint16_t mi) const {
    const auto& video = model_->info().video;
    for (size_t i = 0; i < video.size(); ++i)
        if (video[i].mi == mi) return camera_->stream_at(i);
    throw std::invalid_argument("no video interface " + std::to_string(mi));
}

void usb_mount::set_frame_clock(uint16_t mi, bool on) const { stream_of(mi).set_frame_clock(on); }

void usb_mount::unplug() {
    if (!plugged_) return;
    // Cleared first, so that a second call and the destructor both leave the bench alone.
    plugged_ = false;
    bench_.remove(camera_);
    model_->unplug();
}

std::shared_ptr<usb_mount> mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model) {
    // Built in its own statement because argument evaluation order is unspecified: in a single
    // call the model could be moved from before it is read.
    auto desc = usb_description_of(*model);
    return mount(bench, std::move(model), std::move(desc));
}

std::shared_ptr<usb_mount> mount(usbsim::testbed& bench, std::shared_ptr<camera_model> model,
                                 usbsim::camera_desc desc) {
    return std::make_shared<usb_mount>(bench, std::move(model), std::move(desc));
}

}  // namespace ox2_cameras
