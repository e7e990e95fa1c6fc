#pragma once

#include "app/core/providers/server_latency_notifier.h"

namespace selvane::app::testing {

// A latency table fixed for the test: every page that asks for a measurement
// gets none, so the figures stay what the test set.
class FixedLatencies final : public ServerLatencyNotifier {
 public:
  explicit FixedLatencies(LatencyMap latencies) { setState(std::move(latencies)); }
  async::Future<void> measureLatencies(ServerList) override { return async::makeReadyFuture(); }
};

}  // namespace selvane::app::testing
