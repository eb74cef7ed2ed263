// What every device shares across the process: the extrinsics graph between streams, the counter
// of stream unique ids and the library's clock.
#pragma once
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/streaming.h"
#include "lazy.h"
#include "time-service.h"

namespace liborvix {

// Rigid transforms between streams, found directly, by inverting a registered transform or by
// chaining transforms along a path. Streams are held weakly: a stream nobody owns any more drops
// out, with its transforms, at the next registration, fetch or lock.
class extrinsics_graph {
public:
    // Keeps released streams in the graph while it lives (sensors hold one while they build their
    // profiles and register their transforms).
    class extrinsics_lock {
    public:
        explicit extrinsics_lock(std::atomic<int>& locks) : locks_(&locks) { ++*locks_; }
        extrinsics_lock(extrinsics_lock&& other) noexcept : locks_(other.locks_) { other.locks_ = nullptr; }
        extrinsics_lock(const extrinsics_lock&) = delete;
        extrinsics_lock& operator=(const extrinsics_lock&) = delete;
        extrinsics_lock& operator=(extrinsics_lock&&) = delete;
        ~extrinsics_lock() {
            if (locks_) --*locks_;
        }

    private:
        std::atomic<int>* locks_;
    };

    extrinsics_graph();

    // The two streams share one coordinate system.
    void register_same_extrinsics(const stream_interface& from, const stream_interface& to);
    // A transform owned by the caller, usually computed on first use from device calibration. Its
    // function runs under the graph's lock, so it must not use the graph.
    void register_extrinsics(const stream_interface& from, const stream_interface& to,
                             std::weak_ptr<lazy<ox2_extrinsics>> extrinsics);
    // A fixed transform; the graph keeps its own copy.
    void register_extrinsics(const stream_interface& from, const stream_interface& to, ox2_extrinsics extrinsics);

    // The transform from `from` to `to`; false when the streams are not connected.
    bool try_fetch_extrinsics(const stream_interface& from, const stream_interface& to, ox2_extrinsics* extrinsics);

    extrinsics_lock lock();

private:
    using transform = std::shared_ptr<lazy<ox2_extrinsics>>;

    int find_stream_profile(const stream_interface& stream);
    void cleanup_extrinsics();
    transform fetch_edge(int from, int to) const;
    bool search(int from, int to, std::set<int>& visited, ox2_extrinsics* extrinsics);

    std::atomic<int> locks_{0};
    std::mutex mutex_;
    std::map<int, std::weak_ptr<const stream_interface>> streams_;
    // For every registered pair both directions exist: from -> to holds the transform and
    // to -> from an empty reference standing for its inverse.
    std::map<int, std::map<int, std::weak_ptr<lazy<ox2_extrinsics>>>> edges_;
    std::vector<transform> owned_transforms_;
    transform identity_;
};

class environment {
public:
    static environment& get_instance();

    extrinsics_graph& get_extrinsics_graph() { return graph_; }

    // Unique ids start at 0 and are never reused.
    int next_stream_id() { return stream_id_.fetch_add(1); }

    // The most recently created context's clock wins; a null service is ignored.
    void set_time_service(std::shared_ptr<platform::time_service> time_service);
    std::shared_ptr<platform::time_service> get_time_service() const;

private:
    environment();

    extrinsics_graph graph_;
    std::atomic<int> stream_id_{0};
    // Delivery threads read the clock while a new context replaces it.
    mutable std::mutex time_service_mutex_;
    std::shared_ptr<platform::time_service> time_service_;
};

ox2_extrinsics identity_extrinsics();
ox2_extrinsics inverse(const ox2_extrinsics& transform);
// The transform that applies `first` and then `second`.
ox2_extrinsics compose(const ox2_extrinsics& first, const ox2_extrinsics& second);

}  // namespace liborvix
