// Encoding and decoding a typical engine status map with the standard message
// codec: the shape the status poll carries once a second per tunnel.
#include <benchmark/benchmark.h>

#include "toolkit/channels/standard_message_codec.h"
#include "toolkit/channels/standard_method_codec.h"

using namespace selvane::channels;

namespace {

// Every value goes in as text, the counters included, so the figures reflect strings inside a map
// and no numeric encoding.
EncodableValue statusMap() {
  return EncodableMap{
      {"duration", "00:12:34"},
      {"last_packet_receive", "1767226354"},
      {"byte_in", "123456789"},
      {"byte_out", "654321987"},
      {"packets_in", "98765"},
      {"packets_out", "87654"},
      {"connected_on", "2026-01-01T00:00:00.000Z"},
  };
}

void BM_EncodeStatusMap(benchmark::State& state) {
  const EncodableValue value = statusMap();
  std::size_t bytes = 0;
  for (auto _ : state) {
    // A new envelope is made on each pass, so creating and releasing its buffer is part of the
    // measured cost.
    ByteBuffer envelope = StandardMethodCodec::encodeSuccessEnvelope(value);
    bytes = envelope.size();
    benchmark::DoNotOptimize(envelope.data());
  }
  // The size left by the last pass stands for all of them, since each pass encodes the same
  // unchanged value.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["envelope_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodeStatusMap);

void BM_DecodeStatusMap(benchmark::State& state) {
  // Encoded once ahead of the loop, so only decoding is timed.
  const ByteBuffer envelope = StandardMethodCodec::encodeSuccessEnvelope(statusMap());
  for (auto _ : state) {
    EncodableValue value = StandardMethodCodec::decodeEnvelope(envelope);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * envelope.size()));
}
BENCHMARK(BM_DecodeStatusMap);

}  // namespace
