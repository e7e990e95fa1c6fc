/*
 * Keeps the last list with the inputs it was made from, and reuses or patches it when the next
 * request matches them.
 */
#include "app/shared/providers/node_list_provider.h"

namespace selvane::app {

meridian::MeridianNodeList SharedNodeList::listFor(const std::shared_ptr<const std::vector<VpnServer>>& servers,
                                                   const std::string& languageCode, const LatencyTable& latencies) {
  // The catalogue is compared by pointer, so equal records in a new vector make a new list.
  const bool sameNodes = made_ && servers_ == servers && languageCode_ == languageCode;
  if (sameNodes && latencies_.sharesWith(latencies)) return list_;
  if (sameNodes) {
    // latencies_ must still be the previous table here, because the patch works from old to new.
    list_ = meridian::MeridianNodeList(meridian::withLatencies(list_.all(), latencies_, latencies), list_);
  } else if (servers) {
    list_ = meridian::MeridianNodeList(meridian::meridianNodesOf(servers, languageCode, latencies));
  } else {
    list_ = meridian::MeridianNodeList();
  }
  made_ = true;
  servers_ = servers;
  languageCode_ = languageCode;
  latencies_ = latencies;
  return list_;
}

const state::Provider<std::shared_ptr<SharedNodeList>> sharedNodeListProvider(
    [](state::Ref) { return std::make_shared<SharedNodeList>(); }, "sharedNodeListProvider");

}  // namespace selvane::app
