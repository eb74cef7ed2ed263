/*
 * Turns a point cloud into a PLY file and looks up the texture colour that belongs to each point.
 * The export first filters the vertices and samples their colours in memory, then writes a text
 * header, then appends the binary body. Sampling throws before the file is opened, so a failed
 * lookup leaves an existing file as it was. The header's vertex count and property list must match
 * the body byte for byte, so both are derived from the same filtered list and the same colour
 * flag.
 */
#include "points.h"

#include <cmath>
#include <fstream>
#include <vector>

#include "exceptions.h"
#include "to-string.h"

namespace liborvix {

namespace {

constexpr double origin_tolerance = 0.000001;
constexpr const char* saving_application = "liborvix2";

// Tests each axis on its own, not the distance: (0.000002, 0, 0) is not at the origin, because one
// coordinate reaching the tolerance is enough.
bool is_at_origin(const float3& p) {
    // Written as "not at least" so that a NaN coordinate counts as at the origin.
    return !(std::fabs(static_cast<double>(p.x)) >= origin_tolerance ||
             std::fabs(static_cast<double>(p.y)) >= origin_tolerance ||
             std::fabs(static_cast<double>(p.z)) >= origin_tolerance);
}

// The pixel column (or row) of a normalised coordinate: rounded, then clamped to 0..size-1.
int to_pixel(float normalised, int size) {
    // With size 640, 0.5 gives 320.5 and so pixel 320, while 1.0 gives 640.5 and is clamped to
    // 639.
    const float position = static_cast<float>(size) * normalised + 0.5f;
    if (!(position >= 1.0f)) return 0;  // also NaN
    // Tested before the cast because converting a float too large for an int is undefined.
    if (position >= static_cast<float>(size)) return size - 1;
    return std::min(static_cast<int>(position), size - 1);
}

const video_frame& usable_texture(const frame_holder& texture) {
    // The cast gives null for an empty holder as well as for another frame type, so one test
    // covers both.
    auto video = dynamic_cast<const video_frame*>(texture.frame);
    if (!video) throw invalid_value_exception("frame must be video frame");
    // Callers convert these values to size_t, where a negative one would become a huge offset.
    if (video->get_width() <= 0 || video->get_height() <= 0 || video->get_bpp() <= 0 || video->get_stride() <= 0 ||
        !video->get_frame_data())
        throw invalid_value_exception(to_string() << "texture frame has no image (" << video->get_width() << "x"
                                                  << video->get_height() << ", " << video->get_bpp() << " bpp, stride "
                                                  << video->get_stride() << ")");
    return *video;
}

void write_or_throw(std::ofstream& out, const char* bytes, size_t size, const std::string& file_name) {
    out.write(bytes, static_cast<std::streamsize>(size));
    if (!out) throw io_exception(to_string() << "Failed to write point cloud to " << file_name);
}

}  // namespace

rgb get_texcolor(const frame_holder& texture, float u, float v) {
    const video_frame& image = usable_texture(texture);
    const int x = to_pixel(u, image.get_width());
    const int y = to_pixel(v, image.get_height());
    const size_t pixel_bytes = image.get_bpp() >= 24 ? 3 : 1;
    // Multiplying before dividing keeps depths that are not whole bytes: at 12 bpp, x = 3 starts
    // at byte 36 / 8 = 4.
    const size_t offset = static_cast<size_t>(x) * static_cast<size_t>(image.get_bpp()) / 8 +
                          static_cast<size_t>(y) * static_cast<size_t>(image.get_stride());
    // Checks the end of the bytes read, not just their start.
    if (offset + pixel_bytes > image.get_readable_size())
        throw invalid_value_exception(to_string() << "texture frame is too small for its size (pixel " << x << ","
                                                  << y << " lies past its data)");
    const uint8_t* pixel = image.get_frame_data() + offset;
    if (pixel_bytes == 1) return {pixel[0], pixel[0], pixel[0]};
    return {pixel[0], pixel[1], pixel[2]};
}

void points::export_to_ply(const std::string& file_name, const frame_holder& texture) const {
    const size_t count = get_vertex_count();
    const float3* vertices = get_vertices();
    const float2* coordinates = get_texture_coordinates();
    const bool coloured = static_cast<bool>(texture);

    std::vector<float3> kept;
    std::vector<rgb> colours;
    kept.reserve(count);
    if (coloured) colours.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (is_at_origin(vertices[i])) continue;
        kept.push_back(vertices[i]);
        // Pushed only for kept points, so colours[i] belongs to kept[i], not to vertices[i].
        if (coloured) colours.push_back(get_texcolor(texture, coordinates[i].x, coordinates[i].y));
    }

    {
        // The scope ends this stream before the file is reopened, so the header is on disk ahead
        // of the body.
        std::ofstream out(file_name, std::ios::out | std::ios::trunc);
        if (!out) throw io_exception(to_string() << "Failed to open " << file_name << " for writing");
        std::string header = to_string() << "ply\n"
                                         << "format binary_little_endian 1.0\n"
                                         << "comment pointcloud saved from " << saving_application << "\n"
                                         << "element vertex " << kept.size() << "\n"
                                         << "property float" << 32 << " x\n"
                                         << "property float" << 32 << " y\n"
                                         << "property float" << 32 << " z\n";
        if (coloured) header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
        header += "end_header\n";
        write_or_throw(out, header.data(), header.size(), file_name);
        out.close();
        // Closing flushes buffered bytes, so a write error may first show here.
        if (!out) throw io_exception(to_string() << "Failed to write point cloud to " << file_name);
    }

    std::vector<char> body;
    body.reserve(kept.size() * (sizeof(float3) + (coloured ? sizeof(rgb) : 0)));
    for (size_t i = 0; i < kept.size(); ++i) {
        // Copies the floats in memory order, which matches the header's format on a little-endian
        // host.
        const auto* xyz = reinterpret_cast<const char*>(&kept[i]);
        body.insert(body.end(), xyz, xyz + sizeof(float3));
        if (coloured) {
            const rgb& c = colours[i];
            body.push_back(static_cast<char>(c.r));
            body.push_back(static_cast<char>(c.g));
            body.push_back(static_cast<char>(c.b));
        }
    }
    // Append mode keeps the header, and binary mode stops body bytes equal to a newline from being
    // translated on platforms that do so.
    std::ofstream out(file_name, std::ios::out | std::ios::app | std::ios::binary);
    if (!out) throw io_exception(to_string() << "Failed to open " << file_name << " for writing");
    write_or_throw(out, body.data(), body.size(), file_name);
    out.close();
    if (!out) throw io_exception(to_string() << "Failed to write point cloud to " << file_name);
}

}  // namespace liborvix
