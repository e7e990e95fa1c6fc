#pragma once

#include <cstddef>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace selvane::app {

// Node id -> a measured value, held once and shared: a copy is a pointer's
// copy, so the latency notifier, the provider that hands its state out, the
// node scoring and the pages that show it all hold one table between them.
// A change (operator[], insert_or_assign, erase, clear) copies the entries
// first when another copy shares them, so no holder ever sees another's
// change. Reads like the std::map it wraps; loop thread only, like the state
// it carries.
template <class V>
class SharedTable {
 public:
  using Map = std::map<std::string, V, std::less<>>;
  using key_type = std::string;
  using mapped_type = V;
  using value_type = typename Map::value_type;
  using size_type = std::size_t;
  using const_iterator = typename Map::const_iterator;
  using iterator = const_iterator;

  SharedTable() = default;
  SharedTable(Map entries)  // NOLINT: a map of entries is a table
      : entries_(entries.empty() ? nullptr : std::make_shared<Map>(std::move(entries))) {}
  SharedTable(const std::map<std::string, V>& entries)  // NOLINT: as above
      : SharedTable(Map(entries.begin(), entries.end())) {}
  // As a map takes them: the first of equal ids stands.
  SharedTable(std::initializer_list<value_type> entries) : SharedTable(Map(entries)) {}

  const Map& entries() const { return entries_ ? *entries_ : none(); }
  const_iterator begin() const { return entries().begin(); }
  const_iterator end() const { return entries().end(); }
  std::size_t size() const { return entries().size(); }
  bool empty() const { return entries().empty(); }
  const_iterator find(std::string_view id) const { return entries().find(id); }
  bool contains(std::string_view id) const { return entries().find(id) != entries().end(); }
  std::size_t count(std::string_view id) const { return contains(id) ? 1 : 0; }
  // Throws std::out_of_range for an id without an entry.
  const V& at(std::string_view id) const {
    const auto it = find(id);
    if (it == end()) throw std::out_of_range("no entry for this id");
    return it->second;
  }

  // Whether both copies hold the very same entries (not just equal ones).
  bool sharesWith(const SharedTable& other) const { return entries_ == other.entries_; }

  V& operator[](const std::string& id) { return own()[id]; }
  template <class Value>
  std::pair<typename Map::iterator, bool> insert_or_assign(const std::string& id, Value&& value) {
    return own().insert_or_assign(id, std::forward<Value>(value));
  }
  template <class... Args>
  std::pair<typename Map::iterator, bool> try_emplace(const std::string& id, Args&&... args) {
    return own().try_emplace(id, std::forward<Args>(args)...);
  }
  std::size_t erase(std::string_view id) {
    const auto it = find(id);
    if (it == end()) return 0;
    own().erase(std::string(id));
    return 1;
  }
  void clear() { entries_.reset(); }

  friend bool operator==(const SharedTable& a, const SharedTable& b) {
    return a.sharesWith(b) || a.entries() == b.entries();
  }

 private:
  static const Map& none() {
    static const Map kEmpty;
    return kEmpty;
  }
  // The entries, this copy's alone.
  Map& own() {
    if (!entries_) {
      entries_ = std::make_shared<Map>();
    } else if (entries_.use_count() > 1) {
      entries_ = std::make_shared<Map>(*entries_);
    }
    return *entries_;
  }

  std::shared_ptr<Map> entries_;
};

// Node id -> average latency in whole milliseconds; null: found unreachable.
using LatencyTable = SharedTable<std::optional<int>>;
// Node id -> share of lost probes (0 none, 1 all).
using LossTable = SharedTable<double>;

}  // namespace selvane::app
