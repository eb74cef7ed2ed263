// Stream profiles, frames, frame sets, frame queues and processing blocks as objects.
#ifndef LIBORVIX2_HPP_OX2_FRAME_HPP
#define LIBORVIX2_HPP_OX2_FRAME_HPP

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ox2_error.hpp"

namespace ox2 {

// A view of one stream profile; a clone owns the profile it made.
class stream_profile {
public:
    // A default-made profile views nothing: the fields keep the defaults declared below, and the
    // bool test is false.
    stream_profile() = default;
    // Reads every property once and caches it, so the plain getters below make no library call. A
    // null pointer returns early and leaves the defaults. The pointer is only viewed: whoever owns
    // the profile must outlive this object, unless clone_ is set.
    explicit stream_profile(const ox2_stream_profile* profile) : profile_(profile) {
        if (!profile_) return;
        detail::call([&](ox2_error** e) {
            ox2_get_stream_profile_data(profile_, &type_, &format_, &index_, &uid_, &framerate_, e);
        });
        default_ = detail::call([&](ox2_error** e) { return ox2_is_stream_profile_default(profile_, e); }) != 0;
    }

    int stream_index() const { return index_; }
    ox2_stream stream_type() const { return type_; }
    ox2_format format() const { return format_; }
    int fps() const { return framerate_; }
    int unique_id() const { return uid_; }
    bool is_default() const { return default_; }
    std::string stream_name() const { return ox2_stream_to_string(type_); }

    // A copy with a new unique id and the given identity; it lives while a copy of the result does.
    stream_profile clone(ox2_stream type, int index, ox2_format format) const {
        // The raw copy is wrapped twice. The constructor reads the clone's new identity into the
        // cached fields, then clone_ takes ownership, so the profile is deleted when the last
        // wrapper sharing it goes.
        ox2_stream_profile* copy =
                detail::call([&](ox2_error** e) { return ox2_clone_stream_profile(profile_, type, index, format, e); });
        stream_profile result(copy);
        result.clone_.reset(copy, ox2_delete_stream_profile);
        return result;
    }

    ox2_extrinsics get_extrinsics_to(const stream_profile& to) const {
        // Left uninitialised on purpose of the call below, which fills it; a failure throws before
        // the return, so unset values never reach the caller.
        ox2_extrinsics extrinsics;
        detail::call([&](ox2_error** e) { ox2_get_extrinsics(profile_, to.profile_, &extrinsics, e); });
        return extrinsics;
    }
    // States the transform from this stream to `to` (a software device's streams, for one), so
    // that align and the point cloud can map between them.
    void register_extrinsics_to(const stream_profile& to, const ox2_extrinsics& extrinsics) const {
        detail::call([&](ox2_error** e) { ox2_register_extrinsics(profile_, to.profile_, extrinsics, e); });
    }

    const ox2_stream_profile* get() const { return profile_; }
    explicit operator bool() const { return profile_ != nullptr; }

protected:
    const ox2_stream_profile* profile_ = nullptr;
    // Set only by clone(). It points to the same object as profile_, and copying the wrapper
    // shares it, which keeps profile_ valid in each copy. Null for a plain view.
    std::shared_ptr<ox2_stream_profile> clone_;
    int index_ = 0;
    int uid_ = 0;
    int framerate_ = 0;
    ox2_format format_ = OX2_FORMAT_ANY;
    ox2_stream type_ = OX2_STREAM_ANY;
    bool default_ = false;
};

// A video profile, or an empty view of a profile of another kind.
class video_stream_profile : public stream_profile {
public:
    // Copying the base also copies clone_, so a video view made from a clone keeps that clone
    // alive by itself.
    explicit video_stream_profile(const stream_profile& sp) : stream_profile(sp) {
        if (!profile_) return;
        const int is_video = detail::call([&](ox2_error** e) {
            return ox2_stream_profile_is(profile_, OX2_EXTENSION_VIDEO_PROFILE, e);
        });
        if (!is_video) {
            // Only the pointer is cleared. The type, format and rate copied from the source stay
            // readable and the size stays 0 x 0, so test the object as a bool rather than its
            // fields to learn whether it is a video profile.
            profile_ = nullptr;
            return;
        }
        detail::call([&](ox2_error** e) { ox2_get_video_stream_resolution(profile_, &width_, &height_, e); });
    }

    int width() const { return width_; }
    int height() const { return height_; }
    // Asks the library on each call, unlike width() and height(), which were read at construction.
    // It needs a non-empty view.
    ox2_intrinsics get_intrinsics() const {
        ox2_intrinsics intrinsics;
        detail::call([&](ox2_error** e) { ox2_get_video_stream_intrinsics(profile_, &intrinsics, e); });
        return intrinsics;
    }

private:
    int width_ = 0;
    int height_ = 0;
};

// One frame reference: copies add a reference, destruction gives it back.
class frame {
public:
    frame() = default;
    // Takes over the handle's reference.
    explicit frame(ox2_frame* handle) : handle_(handle) {}
    // Shares the handle, then adds the reference that this wrapper's destructor will give back. If
    // adding it throws, the constructor has not finished, so the destructor does not run and no
    // reference is released by mistake.
    frame(const frame& other) : handle_(other.handle_) { add_ref(); }
    // Emptying the source leaves one owner for the one reference. Being noexcept, it also lets a
    // std::vector move its frames when it grows instead of copying them.
    frame(frame&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    // The parameter is taken by value, so the copy or move is done before the body starts. The
    // swap then puts the old handle in `other`, whose destructor releases it; self-assignment
    // needs no special case.
    frame& operator=(frame other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }
    ~frame() { reset(); }

    // Clearing the handle after the release makes a second reset(), or the destructor after it, do
    // nothing.
    void reset() {
        if (handle_) ox2_release_frame(handle_);
        handle_ = nullptr;
    }

    double get_timestamp() const { return detail::call([&](ox2_error** e) { return ox2_get_frame_timestamp(handle_, e); }); }
    ox2_timestamp_domain get_frame_timestamp_domain() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_timestamp_domain(handle_, e); });
    }
    unsigned long long get_frame_number() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_number(handle_, e); });
    }
    const void* get_data() const { return detail::call([&](ox2_error** e) { return ox2_get_frame_data(handle_, e); }); }
    bool supports_frame_metadata(ox2_frame_metadata_value id) const {
        return detail::call([&](ox2_error** e) { return ox2_supports_frame_metadata(handle_, id, e); }) != 0;
    }
    long long get_frame_metadata(ox2_frame_metadata_value id) const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_metadata(handle_, id, e); });
    }
    // The result is a view that owns nothing, and building it queries the library again. Keep the
    // result when several properties are needed, instead of calling this for each one.
    stream_profile get_profile() const {
        return stream_profile(detail::call([&](ox2_error** e) { return ox2_get_frame_stream_profile(handle_, e); }));
    }
    // Lets the application hold the frame for long without starving its stream.
    void keep() { ox2_keep_frame(handle_); }

    // An empty wrapper is of no kind: the null test comes first and skips the library call.
    bool is_kind(ox2_extension kind) const {
        return handle_ && detail::call([&](ox2_error** e) { return ox2_is_frame_extendable_to(handle_, kind, e); }) != 0;
    }

    // Lends the handle without adding a reference; it must not be released by the caller. Use
    // release() to pass ownership on.
    ox2_frame* get() const { return handle_; }
    // Hands the reference to the caller; the wrapper becomes empty.
    ox2_frame* release() {
        // The destructor sees a null handle afterwards, so the caller must release the reference
        // or pass it to something that takes it over.
        auto h = handle_;
        handle_ = nullptr;
        return h;
    }
    explicit operator bool() const { return handle_ != nullptr; }

protected:
    // Empties the wrapper unless the frame is of `kind`.
    void keep_only(ox2_extension kind) {
        if (!handle_) return;
        const int matches = [&] {
            try {
                return detail::call([&](ox2_error** e) { return ox2_is_frame_extendable_to(handle_, kind, e); });
            } catch (...) {
                // The derived constructors call this when the frame base is already built, so its
                // destructor also runs during unwinding. Since reset() nulls the handle, the
                // reference is still given back just once.
                reset();
                throw;
            }
        }();
        if (!matches) reset();
    }

private:
    void add_ref() {
        // Copying an empty wrapper stays legal because a null handle is skipped here.
        if (handle_) detail::call([&](ox2_error** e) { ox2_frame_add_ref(handle_, e); });
    }

    ox2_frame* handle_ = nullptr;
};

// Kind-checked views: a frame of another kind gives an empty wrapper, never an exception.
class video_frame : public frame {
public:
    video_frame() = default;
    // The base copy takes its own reference before the check, and keep_only gives it back on a
    // mismatch, so `f` is unchanged either way.
    explicit video_frame(const frame& f) : frame(f) { keep_only(OX2_EXTENSION_VIDEO_FRAME); }

    int get_width() const { return detail::call([&](ox2_error** e) { return ox2_get_frame_width(get(), e); }); }
    int get_height() const { return detail::call([&](ox2_error** e) { return ox2_get_frame_height(get(), e); }); }
    int get_stride_in_bytes() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_stride_in_bytes(get(), e); });
    }
    int get_bits_per_pixel() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_bits_per_pixel(get(), e); });
    }
    // Integer division, so the result is rounded down: 16 bits give 2 bytes, 24 give 3, but 12
    // give 1. Do not size buffers of formats with a fractional byte count from it.
    int get_bytes_per_pixel() const { return get_bits_per_pixel() / 8; }
};

class depth_frame : public video_frame {
public:
    depth_frame() = default;
    // The checks run from base to derived. If the video check has already emptied the wrapper,
    // keep_only returns at once and the result stays empty.
    explicit depth_frame(const frame& f) : video_frame(f) { keep_only(OX2_EXTENSION_DEPTH_FRAME); }

    // Metres at one pixel.
    float get_distance(int x, int y) const {
        return detail::call([&](ox2_error** e) { return ox2_depth_frame_get_distance(get(), x, y, e); });
    }
};

// As a subclass of depth_frame it passes through three checks, video, depth and disparity, and
// failing one of them leaves it empty.
class disparity_frame : public depth_frame {
public:
    disparity_frame() = default;
    explicit disparity_frame(const frame& f) : depth_frame(f) { keep_only(OX2_EXTENSION_DISPARITY_FRAME); }

    // Millimetres.
    float get_baseline() const {
        return detail::call([&](ox2_error** e) { return ox2_depth_stereo_frame_get_baseline(get(), e); });
    }
};

class points : public frame {
public:
    points() = default;
    explicit points(const frame& f) : frame(f) { keep_only(OX2_EXTENSION_POINTS); }

    size_t size() const {
        return static_cast<size_t>(detail::call([&](ox2_error** e) { return ox2_get_frame_points_count(get(), e); }));
    }
    const float* get_vertices() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_vertices(get(), e); });
    }
    const float* get_texture_coordinates() const {
        return detail::call([&](ox2_error** e) { return ox2_get_frame_texture_coordinates(get(), e); });
    }
    void export_to_ply(const std::string& file_name, video_frame texture = {}) const {
        // `texture` is the function's own copy, so a caller that passes an lvalue keeps its
        // reference. The copy gives its reference up here, and its destructor will not release it
        // after the call. Without a texture the handle is null.
        ox2_frame* colours = texture.release();
        detail::call([&](ox2_error** e) { ox2_export_to_ply(get(), file_name.c_str(), colours, e); });
    }
};

// A composite frame and the number of frames it holds, read once.
class frameset : public frame {
public:
    frameset() = default;
    explicit frameset(const frame& f) : frame(f) {
        keep_only(OX2_EXTENSION_COMPOSITE_FRAME);
        // The count is asked for only if the kind check kept the frame. Otherwise size_ stays 0
        // and foreach does nothing.
        if (get()) size_ = static_cast<size_t>(detail::call([&](ox2_error** e) { return ox2_embedded_frames_count(get(), e); }));
    }

    size_t size() const { return size_; }

    frame operator[](size_t index) const {
        // The index is not compared with size_ here; it goes to the library as an int. The
        // returned wrapper takes over the extracted reference.
        return frame(detail::call([&](ox2_error** e) { return ox2_extract_frame(get(), static_cast<int>(index), e); }));
    }

    template <class Action>
    void foreach(Action action) const {
        // Each step extracts a fresh wrapper and hands it over as a temporary. An action that
        // keeps neither a copy nor the moved frame lets the reference go before the next step.
        for (size_t i = 0; i < size_; ++i) action((*this)[i]);
    }

    // The first frame of that stream type; empty when there is none.
    frame first_or_default(ox2_stream type) const {
        // The loop has no early exit; the `!result` test is what makes the first match win. For a
        // set of depth, infrared 1 and infrared 2, asking for infrared keeps infrared 1 and skips
        // the later one.
        frame result;
        foreach([&](frame f) {
            if (!result && f.get_profile().stream_type() == type) result = std::move(f);
        });
        return result;
    }
    depth_frame get_depth_frame() const { return depth_frame(first_or_default(OX2_STREAM_DEPTH)); }
    video_frame get_color_frame() const { return video_frame(first_or_default(OX2_STREAM_COLOR)); }
    // Index 0: the first infrared frame of any index; otherwise the (last) one of that index.
    video_frame get_infrared_frame(size_t index = 0) const {
        if (index == 0) return video_frame(first_or_default(OX2_STREAM_INFRARED));
        // No `!result` test here, so a later match replaces an earlier one. With infrared 1 and 2
        // in the set, index 2 gives the second and index 3 gives an empty frame.
        frame result;
        foreach([&](frame f) {
            const auto profile = f.get_profile();
            if (profile.stream_type() == OX2_STREAM_INFRARED && profile.stream_index() == static_cast<int>(index))
                result = std::move(f);
        });
        return video_frame(result);
    }

private:
    size_t size_ = 0;
};

// The allocation service a processing callback gets.
class frame_source {
public:
    // Stores the bare pointer and owns nothing; copies refer to the same source.
    explicit frame_source(ox2_source* source) : source_(source) {}

    frame allocate_video_frame(const stream_profile& profile, const frame& original, int new_bpp = 0,
                               int new_width = 0, int new_height = 0, int new_stride = 0,
                               ox2_extension frame_type = OX2_EXTENSION_VIDEO_FRAME) const {
        return frame(detail::call([&](ox2_error** e) {
            return ox2_allocate_synthetic_video_frame(source_, profile.get(), original.get(), new_bpp, new_width,
                                                      new_height, new_stride, frame_type, e);
        }));
    }

    // The given wrappers are emptied: their references pass into the set.
    frame allocate_composite_frame(std::vector<frame> frames) const {
        std::vector<ox2_frame*> handles;
        // Reserving first means push_back cannot need memory after a wrapper has released its
        // handle; an allocation failure there would lose the reference.
        handles.reserve(frames.size());
        for (auto& f : frames) handles.push_back(f.release());
        return frame(detail::call([&](ox2_error** e) {
            return ox2_allocate_composite_frame(source_, handles.data(), static_cast<int>(handles.size()), e);
        }));
    }

    void frame_ready(frame result) const {
        // The reference leaves the wrapper before the call, so it is not released a second time
        // when `result` goes out of scope. A caller that passes an lvalue still holds its own.
        ox2_frame* handle = result.release();
        detail::call([&](ox2_error** e) { ox2_synthetic_frame_ready(source_, handle, e); });
    }

    ox2_source* get() const { return source_; }

private:
    ox2_source* source_;
};

namespace detail {
// A callback object over a C++ callable; the library releases (deletes) it.
template <class F>
class frame_callback final : public ox2_frame_callback {
public:
    explicit frame_callback(F on_frame) : on_frame_(std::move(on_frame)) {}
    // The temporary wrapper takes over the incoming reference. It is released when the callable is
    // done, even by an exception, unless the callable copies or moves the frame elsewhere.
    void on_frame(ox2_frame* f) override { on_frame_(frame(f)); }
    // The object must come from `new`, as in processing_block, and must not be touched after this
    // call.
    void release() override { delete this; }

private:
    F on_frame_;
};

template <class F>
class frame_processor_callback final : public ox2_frame_processor_callback {
public:
    explicit frame_processor_callback(F on_frame) : on_frame_(std::move(on_frame)) {}
    // Same ownership as in frame_callback for `f`. The source wrapper is a local passed by
    // reference, so the callable must not keep a reference to it after returning.
    void on_frame(ox2_frame* f, ox2_source* source) override {
        frame_source wrapper(source);
        on_frame_(frame(f), wrapper);
    }
    void release() override { delete this; }

private:
    F on_frame_;
};
}  // namespace detail

// A bounded queue of frames; a full queue drops its oldest frame.
class frame_queue {
public:
    // Copies of this object share one library queue, which is deleted with the last of them. That
    // is also why the methods can be const: they change the queue, not the wrapper.
    explicit frame_queue(unsigned int capacity = 1)
        : queue_(detail::call([&](ox2_error** e) { return ox2_create_frame_queue(static_cast<int>(capacity), e); }),
                 ox2_delete_frame_queue) {}

    // Takes the frame by value: passing an lvalue shares it with the queue, while moving it in
    // hands over the caller's reference.
    void enqueue(frame f) const { ox2_enqueue_frame(f.release(), queue_.get()); }
    void operator()(frame f) const { enqueue(std::move(f)); }

    frame wait_for_frame(unsigned int timeout_ms = 5000) const {
        return frame(detail::call([&](ox2_error** e) { return ox2_wait_for_frame(queue_.get(), timeout_ms, e); }));
    }
    bool poll_for_frame(frame* f) const {
        ox2_frame* handle = nullptr;
        const int got = detail::call([&](ox2_error** e) { return ox2_poll_for_frame(queue_.get(), &handle, e); });
        // `*f` is written only on success; a frame it held before is then released by the
        // assignment. When nothing waits it keeps its old content.
        if (got) *f = frame(handle);
        return got != 0;
    }
    void flush() const {
        detail::call([&](ox2_error** e) { ox2_flush_queue(queue_.get(), e); });
    }

    ox2_frame_queue* get() const { return queue_.get(); }

private:
    std::shared_ptr<ox2_frame_queue> queue_;
};

// Access to the settings of a library object. It holds a bare pointer, so the deriving class must
// keep that object alive, as processing_block does with its shared handle.
class options {
public:
    bool supports(ox2_option option) const {
        return detail::call([&](ox2_error** e) { return ox2_supports_option(options_, option, e); }) != 0;
    }
    float get_option(ox2_option option) const {
        return detail::call([&](ox2_error** e) { return ox2_get_option(options_, option, e); });
    }
    // Const because the value changes in the library object and not in this wrapper; copies that
    // view the same object see the change.
    void set_option(ox2_option option, float value) const {
        detail::call([&](ox2_error** e) { ox2_set_option(options_, option, value, e); });
    }
    bool is_option_read_only(ox2_option option) const {
        return detail::call([&](ox2_error** e) { return ox2_is_option_read_only(options_, option, e); }) != 0;
    }
    struct range {
        float min, max, step, def;
    };
    range get_option_range(ox2_option option) const {
        range r{};
        detail::call([&](ox2_error** e) { ox2_get_option_range(options_, option, &r.min, &r.max, &r.step, &r.def, e); });
        return r;
    }
    const char* get_option_description(ox2_option option) const {
        return detail::call([&](ox2_error** e) { return ox2_get_option_description(options_, option, e); });
    }
    const char* get_option_value_description(ox2_option option, float value) const {
        return detail::call([&](ox2_error** e) { return ox2_get_option_value_description(options_, option, value, e); });
    }

protected:
    explicit options(const ox2_options* o = nullptr) : options_(o) {}
    void set_options(const ox2_options* o) { options_ = o; }

private:
    const ox2_options* options_;
};

// A block around a processing callback `void(frame, const frame_source&)`; its output goes to a
// callback `void(frame)` or a frame queue.
class processing_block : public options {
public:
    template <class F>
    explicit processing_block(F processing)
        : processing_block(detail::call([&](ox2_error** e) {
              // The call yields an ox2_processing_block*, which both constructors match exactly.
              // The non-template one below wins, so this delegates to it rather than to itself.
              return ox2_create_processing_block(new detail::frame_processor_callback<F>(std::move(processing)), e);
          })) {}

    template <class F>
    void start(F on_frame) const {
        detail::call([&](ox2_error** e) {
            ox2_start_processing(block_.get(), new detail::frame_callback<F>(std::move(on_frame)), e);
        });
    }
    // Chosen over the template for a frame_queue, since a non-template is preferred on an equal
    // match. Output then goes straight to the library queue, without a C++ callback. Only the raw
    // handle is passed; this block holds no share of the queue.
    void start(const frame_queue& queue) const {
        detail::call([&](ox2_error** e) { ox2_start_processing_queue(block_.get(), queue.get(), e); });
    }
    void invoke(frame f) const {
        // Gives up the wrapper's reference before the call. To go on using a frame after invoke(),
        // pass a copy, not a moved one.
        ox2_frame* handle = f.release();
        detail::call([&](ox2_error** e) { ox2_process_frame(block_.get(), handle, e); });
    }
    void operator()(frame f) const { invoke(std::move(f)); }

    ox2_processing_block* get() const { return block_.get(); }

protected:
    explicit processing_block(ox2_processing_block* block)
        : options(reinterpret_cast<const ox2_options*>(block)), block_(block, ox2_delete_processing_block) {}

private:
    std::shared_ptr<ox2_processing_block> block_;
};

// Groups the frames given to it into frame sets, taken with wait_for_frames or poll_for_frames.
class syncer {
public:
    explicit syncer(unsigned int queue_size = 1)
        : block_(detail::call([](ox2_error** e) { return ox2_create_sync_processing_block(e); }),
                 ox2_delete_processing_block),
          queue_(queue_size) {
        // Done in the body because both the block and the queue must exist first. From here
        // finished sets go into queue_; with the default size of 1, a set not read in time gives
        // way to the next.
        detail::call([&](ox2_error** e) { ox2_start_processing_queue(block_.get(), queue_.get(), e); });
    }

    void operator()(frame f) const {
        ox2_frame* handle = f.release();
        detail::call([&](ox2_error** e) { ox2_process_frame(block_.get(), handle, e); });
    }
    // The temporary frame owns the reference, and the frameset adds its own before the temporary
    // lets go, leaving one reference for the caller.
    frameset wait_for_frames(unsigned int timeout_ms = 5000) const { return frameset(queue_.wait_for_frame(timeout_ms)); }
    bool poll_for_frames(frameset* set) const {
        frame f;
        if (!queue_.poll_for_frame(&f)) return false;
        *set = frameset(f);
        return true;
    }

private:
    std::shared_ptr<ox2_processing_block> block_;
    frame_queue queue_;
};

}  // namespace ox2

#endif
