// Reading a 10,000-node catalogue answer into server records, against the
// bare JSON parse of the same text. Goal: at most twice the bare parse.
#include <benchmark/benchmark.h>

#include "app/core/api/api_service.h"
#include "devserver/catalogue.h"
#include "platform/json/json_read.h"

namespace {

using selvane::app::ApiService;

const std::string& catalogueText(bool withProtocols) {
  static const std::string protocols = selvane::devserver::Catalogue::generate(10000).protocolRows().dump();
  static const std::string legacy = selvane::devserver::Catalogue::generate(10000).legacyRows().dump();
  return withProtocols ? protocols : legacy;
}

void BM_BareJsonParse(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0) != 0);
  for (auto _ : state) {
    auto body = selvane::platform::json::decode(text);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIntoServerRecords(benchmark::State& state) {
  const bool withProtocols = state.range(0) != 0;
  const std::string& text = catalogueText(withProtocols);
  for (auto _ : state) {
    auto servers = ApiService::readServers(selvane::platform::json::decode(text), withProtocols);
    benchmark::DoNotOptimize(servers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Argument 1: the protocol-aware catalogue; 0: the legacy list.
BENCHMARK(BM_BareJsonParse)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIntoServerRecords)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
