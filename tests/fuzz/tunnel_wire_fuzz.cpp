// The tunnel wire: one line from either end is a checked message or is
// dropped; the typed reads after the check never throw.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "netext/tunnel_wire.h"

namespace wire = selvane::netext::wire;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (auto sender : {wire::Sender::framework, wire::Sender::extension}) {
    std::string problem;
    const auto message = wire::readMessage(line, sender, &problem);
    if (!message) continue;
    // What the two ends read of a message that passed.
    (void)message->value("id", std::int64_t{0});
    (void)message->value("now", std::int64_t{0});
    (void)message->value("op", std::string());
    (void)message->value("pid", std::int64_t{0});
    if (message->contains("status") && message->at("status").is_string()) {
      (void)wire::statusNamed(message->at("status").get<std::string>());
    }
    if (auto it = message->find("providerConfiguration"); it != message->end()) {
      try {
        (void)wire::decodeValues(*it);
      } catch (const std::invalid_argument&) {
      }
    }
    (void)wire::decodeScenario(message->value("scenario", wire::Json()));
  }
  (void)wire::scenarioNamed(line);
  return 0;
}
