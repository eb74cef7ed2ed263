/*
 * Colours depth and disparity frames through a table with one colour per 16-bit value. Options
 * write into members, which colorize copies once per frame under colorizer_mutex_, so a later
 * change does not touch the frame in work. process sends each part of a set on by itself, and
 * frames that are not depth, or cannot be read, leave as they came. For the rest, colorize gets
 * 16-bit samples, fills the table by histogram or by distance range, and looks up each pixel.
 */
#include "proc/colorizer.h"

#include <array>
#include <vector>

#include "log.h"
#include "proc/ptr-option.h"

namespace liborvix {

namespace {

constexpr size_t depth_values = 65536;

// Laid over the RGB8 output buffer, so it must stay three bytes in this order, with no further
// field.
struct rgb_bytes {
    uint8_t r, g, b;
};

// One colour per 16-bit depth value, rebuilt per frame: a frame costs one table read per pixel.
// Per thread, so concurrent frames of one colouriser never share it.
struct colour_tables {
    std::vector<uint32_t> histogram = std::vector<uint32_t>(depth_values);
    std::vector<rgb_bytes> colour = std::vector<rgb_bytes>(depth_values);
    std::vector<uint16_t> samples;  // disparity read as depth values
    std::vector<uint8_t> packed;    // rows the loops cannot read in place
};
// The contents survive from frame to frame, so each use must refill what it reads. Rows that point
// into `samples` or `packed` stay valid only until the next frame on the same thread.
colour_tables& tables() {
    thread_local colour_tables t;
    return t;
}

// Truncates, so 127.5 becomes 127. The colours must stay within 0 to 255, as converting a float
// that does not fit a byte is undefined.
rgb_bytes to_bytes(const float3& c) {
    return {static_cast<uint8_t>(c.x), static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.z)};
}

// A disparity as a depth-like value: rounded, at most 65535, 0 (black) when not positive or NaN.
uint16_t disparity_sample(float value) {
    if (!(value > 0)) return 0;
    // Checked before the cast, as a float too large for uint16_t has no defined result there.
    // Below the limit, 12.4 gives 12 and 12.5 gives 13.
    if (value >= 65534.5f) return 65535;
    return static_cast<uint16_t>(value + 0.5f);
}

}  // namespace

colorizer::colorizer() {
    auto min = std::make_shared<ptr_option<float>>(0.0f, 16.0f, 0.1f, 0.0f, &min_, "Min range in meters");
    register_option(OX2_OPTION_MIN_DISTANCE, min);
    auto max = std::make_shared<ptr_option<float>>(0.0f, 16.0f, 0.1f, 6.0f, &max_, "Max range in meters");
    register_option(OX2_OPTION_MAX_DISTANCE, max);

    // Needs one name per entry of color_maps(), in its order: the loop below runs to the size of
    // that list, so a map added there without a name here would read past this array.
    const char* map_names[] = {"Jet", "Classic", "White to Black", "Black to White", "Bio",
                               "Cold", "Warm", "Quantized", "Pattern"};
    const int last_map = static_cast<int>(color_maps().size()) - 1;
    auto scheme = std::make_shared<ptr_option<int>>(0, last_map, 1, 0, &map_index_, "Color map");
    for (int i = 0; i <= last_map; ++i) scheme->set_description(static_cast<float>(i), map_names[i]);
    register_option(OX2_OPTION_COLOR_SCHEME, scheme);

    auto preset = std::make_shared<ptr_option<int>>(0, 3, 1, 0, &preset_, "Preset depth colorization");
    const char* preset_names[] = {"Dynamic", "Fixed", "Near", "Far"};
    for (int i = 0; i < 4; ++i) preset->set_description(static_cast<float>(i), preset_names[i]);
    preset->on_set([this](float) { apply_preset(); });
    register_option(OX2_OPTION_VISUAL_PRESET, preset);

    auto equalize = std::make_shared<ptr_option<bool>>(false, true, true, true, &equalize_,
                                                       "Perform histogram equalization");
    register_option(OX2_OPTION_HISTOGRAM_EQUALIZATION_ENABLED, equalize);

    set_processing_step([this](frame_holder input, synthetic_source_interface& source) {
        process(std::move(input), source);
    });
}

// The preset the option reads: a value with a fraction (2.5) is in force as its truncation (2).
void colorizer::apply_preset() {
    // Keeps the writes of one preset together, so colorize cannot combine the range of one preset
    // with the map of another.
    std::lock_guard<std::mutex> lock(colorizer_mutex_);
    switch (preset_.load()) {
        // min_ and max_ stay as they are, since equalization does not use them.
        case 0:
            equalize_ = true;
            map_index_ = 0;
            break;
        case 1:
            equalize_ = false;
            map_index_ = 0;
            min_ = 0.0f;
            max_ = 6.0f;
            break;
        case 2:
            equalize_ = false;
            map_index_ = 1;
            min_ = 0.3f;
            max_ = 1.5f;
            break;
        case 3:
            equalize_ = false;
            map_index_ = 0;
            min_ = 1.0f;
            max_ = 16.0f;
            break;
    }
}

void colorizer::process(frame_holder input, synthetic_source_interface& source) {
    auto set = dynamic_cast<composite_frame*>(input.frame);
    if (!set) {
        if (auto output = colorize(std::move(input), source)) source.frame_ready(std::move(output));
        return;
    }
    for (size_t i = 0; i < set->get_embedded_frames_count(); ++i) {
        auto part = set->get_frame(i);
        if (!part) continue;
        part->acquire();
        if (auto output = colorize(frame_holder(part), source)) source.frame_ready(std::move(output));
    }
}

frame_holder colorizer::colorize(frame_holder input, synthetic_source_interface& source) {
    auto profile = input->get_stream();
    if (!profile || profile->get_stream_type() != OX2_STREAM_DEPTH) return input;
    auto video = dynamic_cast<video_frame*>(input.frame);
    const bool disparity = dynamic_cast<disparity_frame*>(input.frame) != nullptr;
    const int bits = disparity ? 32 : 16;
    // A null `video` fails here first, so it can be used once the unreadable case has returned.
    // Width and height are compared with themselves, which leaves bit depth, positive size, stride
    // and buffer length as the real tests.
    const bool readable = video && profile->get_format() == (disparity ? OX2_FORMAT_DISPARITY32 : OX2_FORMAT_Z16) &&
                          holds_image(*video, video->get_width(), video->get_height(), bits);

    std::shared_ptr<stream_profile_interface> output_profile;
    settings now{};
    {
        std::lock_guard<std::mutex> lock(colorizer_mutex_);
        if (!readable) {
            if (complaints_.first_for(profile))
                LOG_WARNING("Depth frame of profile " << profile->get_unique_id()
                                                      << " is not a Z16 or DISPARITY32 image the colorizer can read; "
                                                         "passing it through");
            return input;
        }
        output_profile = profiles_.get(profile, OX2_STREAM_DEPTH, 0, OX2_FORMAT_RGB8);
        now = {min_.load(), max_.load(), equalize_.load(), color_maps()[static_cast<size_t>(map_index_.load())]};
    }
    const int width = video->get_width();
    const int height = video->get_height();
    frame_holder output(source.allocate_video_frame(output_profile, input.frame, 3, width, height, width * 3,
                                                    disparity ? OX2_EXTENSION_DISPARITY_FRAME
                                                              : OX2_EXTENSION_DEPTH_FRAME));
    const size_t columns = static_cast<size_t>(width), rows = static_cast<size_t>(height);
    auto& t = tables();
    image_rows<uint16_t> samples{};
    if (disparity) {
        // Disparities become depth-like values, packed.
        const auto values = rows_of<float>(*video, columns * sizeof(float), t.packed);
        t.samples.resize(columns * rows);
        for_each_run(values, columns, rows, [&t](const float* value, size_t at, size_t count) {
            for (size_t i = 0; i < count; ++i) t.samples[at + i] = disparity_sample(value[i]);
        });
        samples = packed_rows(t.samples.data(), columns);
    } else {
        samples = rows_of<uint16_t>(*video, columns * sizeof(uint16_t), t.packed);
    }

    // Both loops below start at 1, so a sample of 0 stays black under every map.
    t.colour[0] = {0, 0, 0};
    if (now.equalize) {
        std::fill(t.histogram.begin(), t.histogram.end(), 0u);
        for_each_run(samples, columns, rows, [&t](const uint16_t* depth, size_t, size_t count) {
            for (size_t i = 0; i < count; ++i) ++t.histogram[depth[i]];
        });
        // Starts at 2 so that the count of zeros is left out and shares are of the nonzero pixels.
        // For samples 0, 100, 100, 200 the total is 3: 100 looks up 2/3 and 200 looks up 1. With
        // only zeros, 0 / 0 is NaN, which lookup turns into entry 0.
        for (size_t v = 2; v < depth_values; ++v) t.histogram[v] += t.histogram[v - 1];
        const float total = static_cast<float>(t.histogram[depth_values - 1]);
        for (size_t d = 1; d < depth_values; ++d)
            t.colour[d] = to_bytes(now.map->lookup(static_cast<float>(t.histogram[d]) / total));
    } else {
        auto depth = dynamic_cast<depth_frame*>(input.frame);
        const float units = depth ? depth->get_units() : 0.0f;
        // With units of 0.001 and a range of 0 to 6, value 3000 is 3 metres and looks up about
        // 0.5. Values outside the range get the end colours, as lookup clamps.
        for (size_t d = 1; d < depth_values; ++d)
            t.colour[d] = to_bytes(
                    now.map->lookup((static_cast<float>(d) * units - now.min) / (now.max - now.min)));
    }
    auto* out = reinterpret_cast<rgb_bytes*>(const_cast<uint8_t*>(output->get_frame_data()));
    for_each_run(samples, columns, rows, [&t, out](const uint16_t* depth, size_t at, size_t count) {
        // `at` counts pixels without row padding, which fits the output because its stride was
        // requested as width * 3.
        for (size_t i = 0; i < count; ++i) out[at + i] = t.colour[depth[i]];
    });
    return output;
}

}  // namespace liborvix
