// Reading a catalogue answer of 10,000 and 100,000 nodes, against the bare
// parse of the same text by the JSON library (an ordered_json tree, no depth
// limit, nothing read from it): our decode (the depth limit checked as the
// text is read), the server records as the app reads them (from the parser's
// events, no tree) and as they were read from a decoded tree, and the whole
// way to what the nodes page shows (records, nodes, the ledger's blocks and
// counters). Goal for the whole way: at most the bare parse's time.
// BM_RecordBytes: what a record holds at rest, its own size and its texts.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/core/api/api_service.h"
#include "app/shared/meridian/core/meridian_ledger.h"
#include "app/shared/meridian/core/meridian_node.h"
#include "app/shared/meridian/core/meridian_region.h"
#include "devserver/catalogue.h"
#include "platform/json/json_read.h"

namespace {

using selvane::app::ApiService;
namespace m = selvane::app::meridian;

// The protocol catalogue of `nodes` nodes, made once.
const std::string& catalogueText(std::int64_t nodes) {
  static std::map<std::int64_t, std::string> texts;
  auto it = texts.find(nodes);
  if (it == texts.end()) {
    it = texts.emplace(nodes, selvane::devserver::Catalogue::generate(static_cast<int>(nodes)).protocolRows().dump()).first;
  }
  return it->second;
}

void BM_BareOrderedJsonParse(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  for (auto _ : state) {
    auto body = nlohmann::ordered_json::parse(text.begin(), text.end());
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_Decode(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  for (auto _ : state) {
    auto body = selvane::platform::json::decode(text);
    benchmark::DoNotOptimize(body);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIntoServerRecords(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  for (auto _ : state) {
    auto servers = selvane::app::readServerListText(text, true);
    benchmark::DoNotOptimize(servers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_ParseIntoServerRecordsViaTree(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  for (auto _ : state) {
    auto servers = ApiService::readServers(selvane::platform::json::decode(text), true);
    benchmark::DoNotOptimize(servers);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// The heap the records of a catalogue hold once read (the record array and
// every text and value they own), per node, beside sizeof(VpnServer).
void BM_RecordBytes(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  double perNode = 0;
  for (auto _ : state) {
    malloc_trim(0);
    // Blocks in the heap and blocks of their own mapping (the record array).
    const auto inUse = [] {
      const struct mallinfo2 info = mallinfo2();
      return info.uordblks + info.hblkhd;
    };
    const std::size_t before = inUse();
    auto servers = selvane::app::readServerListText(text, true);
    servers.shrink_to_fit();
    const std::size_t after = inUse();
    perNode = static_cast<double>(after - before) / static_cast<double>(servers.size());
    benchmark::DoNotOptimize(servers);
  }
  state.counters["record_size"] = static_cast<double>(sizeof(selvane::app::VpnServer));
  state.counters["heap_per_node"] = perNode;
}

void BM_CatalogueToLedger(benchmark::State& state) {
  const std::string& text = catalogueText(state.range(0));
  std::size_t blocks = 0;
  for (auto _ : state) {
    auto servers = std::make_shared<const std::vector<selvane::app::VpnServer>>(
        selvane::app::readServerListText(text, true));
    m::MeridianLedger ledger;
    ledger.nodes = m::meridianNodesOf(servers, "en", {});
    const auto shown = ledger.blocks();
    blocks = shown.size();
    int total = ledger.countryCount() + ledger.visibleCount();
    for (const m::MeridianRegion& region : m::kMeridianRegions) total += ledger.countIn(region.key);
    benchmark::DoNotOptimize(total);
  }
  state.counters["blocks"] = static_cast<double>(blocks);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK(BM_BareOrderedJsonParse)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIntoServerRecords)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseIntoServerRecordsViaTree)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordBytes)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CatalogueToLedger)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
