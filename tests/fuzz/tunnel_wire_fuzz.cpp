// The tunnel wire: one line from either end is a checked message or is
// dropped; what each end then reads of a message that passed (and only that:
// a field one end never reads is not checked for it) never throws.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "netext/tunnel_wire.h"

namespace wire = selvane::netext::wire;

namespace {

// The extension's reads of a request from the framework.
void readRequest(const wire::Json& request) {
  (void)request.value("id", std::int64_t{0});
  (void)request.value("op", std::string());
  (void)request.value("now", std::int64_t{0});
  if (auto data = request.find("data"); data != request.end()) {
    try {
      (void)wire::fromBase64(data->get<std::string>());
    } catch (const std::invalid_argument&) {
    }
  }
  for (const char* key : {"providerConfiguration", "options"}) {
    if (auto it = request.find(key); it != request.end() && !it->is_null()) {
      try {
        (void)wire::decodeValues(*it);
      } catch (const std::invalid_argument&) {
      }
    }
  }
  (void)wire::decodeScenario(request.value("scenario", wire::Json()));
}

// The framework's reads of a status event or a reply from the extension.
void readFromExtension(const wire::Json& message) {
  if (auto event = message.find("event"); event != message.end()) {
    if (*event == "status") (void)wire::statusNamed(message.at("status").get<std::string>());
    return;
  }
  (void)message.at("id").get<std::int64_t>();
  (void)message.value("pid", std::int64_t{0});
  (void)message.value("kind", std::string());
  (void)message.value("error", std::string());
  if (auto status = message.find("status"); status != message.end()) {
    (void)wire::statusNamed(status->get<std::string>());
  }
  if (auto data = message.find("data"); data != message.end() && data->is_string()) {
    try {
      (void)wire::fromBase64(data->get<std::string>());
    } catch (const std::invalid_argument&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto request = wire::readMessage(line, wire::Sender::framework, nullptr)) readRequest(*request);
  if (auto message = wire::readMessage(line, wire::Sender::extension, nullptr)) readFromExtension(*message);
  (void)wire::scenarioNamed(line);
  return 0;
}
