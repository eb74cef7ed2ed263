// The library's processing blocks as objects: feed a frame or a frame set, take the result.
#ifndef LIBORVIX2_HPP_OX2_PROCESSING_HPP
#define LIBORVIX2_HPP_OX2_PROCESSING_HPP

#include "ox2_frame.hpp"

namespace ox2 {

// A library block whose output is kept in a queue, so that process() can hand it back.
class filter : public processing_block {
public:
    // The block's result for `f` (a frame set for a set input where the block makes one), or an
    // empty frame when the block gave none. Results come on the caller's thread.
    frame process(frame f) const {
        invoke(std::move(f));
        frame result;
        queue_.poll_for_frame(&result);
        return result;
    }

protected:
    explicit filter(ox2_processing_block* block, unsigned int queue_size = 1)
        : processing_block(block), queue_(queue_size) {
        start(queue_);
    }

private:
    frame_queue queue_;
};

class pointcloud : public filter {
public:
    pointcloud() : filter(detail::call([](ox2_error** e) { return ox2_create_pointcloud(e); })) {}

    // Texture coordinates point into the images of the stream of `mapped`, from the next cloud
    // on: the block takes the stream's intrinsics from `mapped` itself (which gives no output).
    void map_to(const frame& mapped) const {
        set_option(OX2_OPTION_TEXTURE_SOURCE, static_cast<float>(mapped.get_profile().unique_id()));
        invoke(mapped);
    }
    points calculate(frame depth) const { return points(process(std::move(depth))); }
};

class align : public filter {
public:
    explicit align(ox2_stream to)
        : filter(detail::call([to](ox2_error** e) { return ox2_create_align(to, e); })) {}
    frameset process(frameset set) const { return frameset(filter::process(std::move(set))); }
};

class colorizer : public filter {
public:
    // One result per frame of a set: the queue holds them all.
    colorizer() : filter(detail::call([](ox2_error** e) { return ox2_create_colorizer(e); }), 16) {}
    video_frame colorize(frame depth) const { return video_frame(process(std::move(depth))); }
};

class decimation_filter : public filter {
public:
    decimation_filter() : filter(detail::call([](ox2_error** e) { return ox2_create_decimation_filter_block(e); })) {}
};

class disparity_transform : public filter {
public:
    explicit disparity_transform(bool transform_to_disparity = true)
        : filter(detail::call([transform_to_disparity](ox2_error** e) {
              return ox2_create_disparity_transform_block(static_cast<unsigned char>(transform_to_disparity), e);
          })) {}
};

class spatial_filter : public filter {
public:
    spatial_filter() : filter(detail::call([](ox2_error** e) { return ox2_create_spatial_filter_block(e); })) {}
};

class temporal_filter : public filter {
public:
    temporal_filter() : filter(detail::call([](ox2_error** e) { return ox2_create_temporal_filter_block(e); })) {}
};

class hole_filling_filter : public filter {
public:
    hole_filling_filter()
        : filter(detail::call([](ox2_error** e) { return ox2_create_hole_filling_filter_block(e); })) {}
};

}  // namespace ox2

#endif
