#pragma once

// The catalogue's nodes as the pages show them, made once for all of them.
//
// The home page and the nodes page both show every node of the catalogue
// with its latency. Each used to make its own nodes from the records, and
// patch its own copy whenever latencies were published: two lists of the same
// nodes, two copies of the latency table. Now the first page to ask after a
// change makes the list, and the other gets the same one.

#include <memory>
#include <string>
#include <vector>

#include "app/core/api/latency_table.h"
#include "app/core/api/vpn_server.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "toolkit/state/provider.h"

namespace selvane::app {

class SharedNodeList {
 public:
  // The nodes of `servers` named in `languageCode` with `latencies`: the list
  // made last when it was made from the same three; made from the last list
  // when only the latencies differ (only the nodes whose entry changed are
  // touched, and the search keys are kept); else made afresh. An empty
  // pointer gives an empty list.
  meridian::MeridianNodeList listFor(const std::shared_ptr<const std::vector<VpnServer>>& servers,
                                     const std::string& languageCode, const LatencyTable& latencies);

 private:
  bool made_ = false;
  meridian::MeridianNodeList list_;
  std::shared_ptr<const std::vector<VpnServer>> servers_;
  std::string languageCode_;
  LatencyTable latencies_;  // shared with the notifier, not a copy
};

// One per container, for every page that shows the nodes.
extern const state::Provider<std::shared_ptr<SharedNodeList>> sharedNodeListProvider;

}  // namespace selvane::app
