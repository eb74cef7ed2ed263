// An ordered map kept in one sorted vector, for the handful of entries a frame matcher keeps per
// child or per stream: a look-up walks a few adjacent entries instead of chasing tree nodes, which
// matters when every frame makes several of them. Ordered like std::map (ascending keys), and
// like std::map operator[] inserts a value-initialised entry; unlike std::map, inserting or erasing
// moves entries, so references and iterators do not survive an insertion or an erasure.
#pragma once
#include <cstddef>
#include <functional>
#include <tuple>
#include <utility>
#include <vector>

namespace liborvix {

template <class Key, class Value>
class flat_map {
public:
    using value_type = std::pair<Key, Value>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

    iterator find(const Key& key) {
        auto at = lower_bound(key);
        return at != entries_.end() && !before(key, at->first) ? at : entries_.end();
    }
    const_iterator find(const Key& key) const {
        auto at = entries_.begin();
        while (at != entries_.end() && before(at->first, key)) ++at;
        return at != entries_.end() && !before(key, at->first) ? at : entries_.end();
    }

    // The entry of the key; a value-initialised one is inserted when there is none.
    Value& operator[](const Key& key) {
        auto at = lower_bound(key);
        if (at != entries_.end() && !before(key, at->first)) return at->second;
        return insert_default(at, key);
    }

    // Inserts an entry made from `args` unless the key has one; the entry of the key either way.
    template <class... Args>
    iterator try_emplace(const Key& key, Args&&... args) {
        auto at = lower_bound(key);
        if (at == entries_.end() || before(key, at->first))
            at = entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(key),
                                  std::forward_as_tuple(std::forward<Args>(args)...));
        return at;
    }

    size_t erase(const Key& key) {
        auto at = find(key);
        if (at == entries_.end()) return 0;
        entries_.erase(at);
        return 1;
    }

private:
    // Out of the look-up's way: entries are inserted once and looked up on every frame.
    [[gnu::cold]] Value& insert_default(iterator at, const Key& key) { return entries_.emplace(at, key, Value())->second; }

    // A linear walk: the maps hold a few entries, for which it beats a binary search.
    iterator lower_bound(const Key& key) {
        auto at = entries_.begin();
        while (at != entries_.end() && before(at->first, key)) ++at;
        return at;
    }
    // std::less, as std::map orders: a total order on pointers too.
    static bool before(const Key& a, const Key& b) { return std::less<Key>()(a, b); }

    std::vector<value_type> entries_;
};

}  // namespace liborvix
