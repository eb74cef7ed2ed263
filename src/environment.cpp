/*
 * Finds the transform between two streams by searching a graph whose nodes are integer ids given
 * to streams and whose edges are lazily computed transforms. Registering and fetching first drop
 * dead streams, then turn their arguments into ids; a fetch then searches depth first, inverting
 * and composing edges along the path. The private helpers take no lock and rely on the public
 * methods holding mutex_. The process-wide environment owns the graph and guards its clock with a
 * separate mutex.
 */
#include "environment.h"

#include "log.h"

namespace liborvix {

ox2_extrinsics identity_extrinsics() { return {{1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}}; }

// The transpose replaces a matrix inverse, which holds only while the rotation part is a pure
// rotation. A quarter turn about z, {0,1,0,-1,0,0,0,0,1}, with translation (1,0,0) gives the
// translation (0,1,0).
ox2_extrinsics inverse(const ox2_extrinsics& a) {
    ox2_extrinsics result;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) result.rotation[3 * i + j] = a.rotation[3 * j + i];
    for (int k = 0; k < 3; ++k)
        result.translation[k] = -(a.rotation[3 * k] * a.translation[0] + a.rotation[3 * k + 1] * a.translation[1] +
                                  a.rotation[3 * k + 2] * a.translation[2]);
    return result;
}

// Rotations are stored column by column: R(row, column) = rotation[3 * column + row].
ox2_extrinsics compose(const ox2_extrinsics& first, const ox2_extrinsics& second) {
    ox2_extrinsics result;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row) {
            float sum = 0;
            for (int k = 0; k < 3; ++k) sum += second.rotation[3 * k + row] * first.rotation[3 * column + k];
            result.rotation[3 * column + row] = sum;
        }
    for (int row = 0; row < 3; ++row) {
        // With that quarter turn and translation (0,0,5) as `second`, a first translation of
        // (1,0,0) is rotated to (0,1,0) and ends as (0,1,5).
        float sum = second.translation[row];
        for (int k = 0; k < 3; ++k) sum += second.rotation[3 * k + row] * first.translation[k];
        result.translation[row] = sum;
    }
    return result;
}

// Edges refer to transforms weakly, so the graph must own the identity its same-coordinates pairs
// share, or those edges would expire.
extrinsics_graph::extrinsics_graph()
    : identity_(std::make_shared<lazy<ox2_extrinsics>>([] { return identity_extrinsics(); })) {}

void extrinsics_graph::register_same_extrinsics(const stream_interface& from, const stream_interface& to) {
    register_extrinsics(from, to, std::weak_ptr<lazy<ox2_extrinsics>>(identity_));
}

void extrinsics_graph::register_extrinsics(const stream_interface& from, const stream_interface& to,
                                           std::weak_ptr<lazy<ox2_extrinsics>> extrinsics) {
    std::lock_guard<std::mutex> lock(mutex_);
    cleanup_extrinsics();
    const int from_id = find_stream_profile(from);
    auto& from_edges = edges_[from_id];
    const int to_id = find_stream_profile(to);
    from_edges[to_id] = std::move(extrinsics);
    // The empty entry lets a search from `to` see this neighbour. It also drops a transform
    // registered earlier the other way round, so the latest registration counts.
    edges_[to_id][from_id].reset();
}

void extrinsics_graph::register_extrinsics(const stream_interface& from, const stream_interface& to,
                                           ox2_extrinsics extrinsics) {
    auto owned = std::make_shared<lazy<ox2_extrinsics>>([extrinsics] { return extrinsics; });
    {
        // Released before the call below, because that overload locks the same non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        owned_transforms_.push_back(owned);
    }
    register_extrinsics(from, to, std::weak_ptr<lazy<ox2_extrinsics>>(owned));
}

bool extrinsics_graph::try_fetch_extrinsics(const stream_interface& from, const stream_interface& to,
                                            ox2_extrinsics* extrinsics) {
    std::lock_guard<std::mutex> lock(mutex_);
    cleanup_extrinsics();
    const int from_id = find_stream_profile(from);
    const int to_id = find_stream_profile(to);
    if (from_id == to_id) {
        *extrinsics = identity_extrinsics();
        return true;
    }
    std::set<int> visited;
    return search(from_id, to_id, visited, extrinsics);
}

// The count rises while mutex_ is still held, so no cleanup can run between this one and the new
// lock.
extrinsics_graph::extrinsics_lock extrinsics_graph::lock() {
    std::lock_guard<std::mutex> lock(mutex_);
    cleanup_extrinsics();
    return extrinsics_lock(locks_);
}

int extrinsics_graph::find_stream_profile(const stream_interface& stream) {
    auto owned = stream.shared_from_this();  // std::bad_weak_ptr for a stream nobody owns
    int largest = 0;
    for (const auto& entry : streams_) {
        largest = entry.first;
        if (entry.second.lock() == owned) return entry.first;
    }
    // Map keys ascend, so `largest` is now the highest id present and the first stream gets 1. An
    // id freed by cleanup can return, but its old edges are gone.
    const int id = largest + 1;
    streams_[id] = owned;
    return id;
}

extrinsics_graph::transform extrinsics_graph::fetch_edge(int from, int to) const {
    auto edges = edges_.find(from);
    if (edges == edges_.end()) return nullptr;
    auto edge = edges->second.find(to);
    if (edge == edges->second.end()) return nullptr;
    return edge->second.lock();
}

bool extrinsics_graph::search(int from, int to, std::set<int>& visited, ox2_extrinsics* extrinsics) {
    if (visited.count(from)) return false;
    auto edges = edges_.find(from);
    if (edges == edges_.end()) return false;

    if (auto forward = fetch_edge(from, to)) {
        *extrinsics = **forward;
        return true;
    }
    if (auto backward = fetch_edge(to, from)) {
        *extrinsics = inverse(**backward);
        return true;
    }

    // Marked before recursing, so that a cycle such as 1-2-1 ends.
    visited.insert(from);
    for (const auto& neighbour : edges->second) {
        const int next = neighbour.first;
        auto forward = fetch_edge(from, next);
        auto backward = fetch_edge(next, from);
        if (!forward && !backward) continue;
        ox2_extrinsics rest;
        if (!search(next, to, visited, &rest)) continue;
        // Evaluated only once the rest of the path is known, so dead ends never run a transform's
        // function.
        const ox2_extrinsics step = forward ? **forward : inverse(**backward);
        *extrinsics = compose(step, rest);
        return true;
    }
    return false;
}

void extrinsics_graph::cleanup_extrinsics() {
    if (locks_.load() > 0) return;

    std::vector<int> dead;
    size_t removed_edges = 0;
    for (const auto& entry : streams_) {
        if (!entry.second.expired()) continue;
        dead.push_back(entry.first);
        auto edges = edges_.find(entry.first);
        if (edges != edges_.end()) {
            // Both directions count: when one stream of a lone pair dies, its own row gives 1 and
            // its partner's row 1 more, logged as 2.
            removed_edges += edges->second.size();
            edges_.erase(edges);
        }
    }
    for (int id : dead) {
        streams_.erase(id);
        for (auto& edges : edges_) removed_edges += edges.second.erase(id);
    }
    if (!dead.empty())
        LOG_INFO("Found " << dead.size() << " unreachable streams, " << removed_edges << " extrinsics deleted");
}

environment::environment() : time_service_(std::make_shared<platform::os_time_service>()) {}

environment& environment::get_instance() {
    static environment instance;
    return instance;
}

void environment::set_time_service(std::shared_ptr<platform::time_service> time_service) {
    if (!time_service) return;
    std::lock_guard<std::mutex> lock(time_service_mutex_);
    // The old clock moves into the parameter and is released only after the mutex is unlocked.
    time_service_.swap(time_service);
}

std::shared_ptr<platform::time_service> environment::get_time_service() const {
    std::lock_guard<std::mutex> lock(time_service_mutex_);
    return time_service_;
}

}  // namespace liborvix
