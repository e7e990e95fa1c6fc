#pragma once

#include <cstddef>
#include <initializer_list>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/core/api/vpn_server.h"

namespace selvane::app {

// The catalogue's records, held once and shared: a copy of the list is a copy
// of a pointer, so the app state, the pages and the latency round that all
// hold the catalogue hold one set of records between them. The records never
// change; a new catalogue is a new list. Reads as a const vector of records.
//
// Lists are never equal to one another (no ==): a list set again counts as a
// change, as a vector of records (which have no == either) did.
class ServerList {
 public:
  using value_type = VpnServer;
  using size_type = std::size_t;
  using const_iterator = std::vector<VpnServer>::const_iterator;
  using iterator = const_iterator;
  using const_reference = const VpnServer&;
  using reference = const VpnServer&;

  ServerList() : records_(none()) {}
  // Takes the records over (a vector passed as an lvalue is copied once).
  // The list is kept as long as the catalogue, so it holds no spare room: a
  // reader's vector grown row by row has up to twice its records' room.
  ServerList(std::vector<VpnServer> records)  // NOLINT: a list of records is a server list
      : records_(std::make_shared<const std::vector<VpnServer>>(fitted(std::move(records)))) {}
  ServerList(std::initializer_list<VpnServer> records) : ServerList(std::vector<VpnServer>(records)) {}
  // An empty pointer reads as an empty list.
  explicit ServerList(std::shared_ptr<const std::vector<VpnServer>> records)
      : records_(records ? std::move(records) : none()) {}

  const std::vector<VpnServer>& records() const { return *records_; }
  operator const std::vector<VpnServer>&() const { return *records_; }  // NOLINT: reads as its records
  // The records as the node lists share them.
  const std::shared_ptr<const std::vector<VpnServer>>& shared() const { return records_; }

  const_iterator begin() const { return records_->begin(); }
  const_iterator end() const { return records_->end(); }
  std::size_t size() const { return records_->size(); }
  bool empty() const { return records_->empty(); }
  const VpnServer& operator[](std::size_t i) const { return (*records_)[i]; }
  const VpnServer& at(std::size_t i) const { return records_->at(i); }
  const VpnServer& front() const { return records_->front(); }
  const VpnServer& back() const { return records_->back(); }

 private:
  static std::vector<VpnServer> fitted(std::vector<VpnServer> records) {
    // Moved, not copied, into the fitted room.
    static_assert(std::is_nothrow_move_constructible_v<VpnServer>);
    records.shrink_to_fit();
    return records;
  }
  static const std::shared_ptr<const std::vector<VpnServer>>& none() {
    static const auto kEmpty = std::make_shared<const std::vector<VpnServer>>();
    return kEmpty;
  }

  std::shared_ptr<const std::vector<VpnServer>> records_;
};

}  // namespace selvane::app
