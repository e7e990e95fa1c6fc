/*
 * Converts between text and raw bytes by plain copying, so bytes that are not valid UTF-8 pass
 * through unchanged.
 */
#include "netext/provider_value.h"

namespace selvane::netext {

Data utf8Data(std::string_view text) { return Data(text.begin(), text.end()); }

std::string utf8String(const Data& data) { return std::string(data.begin(), data.end()); }

std::string providerText(const ProviderValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  return utf8String(std::get<Data>(value));
}

}  // namespace selvane::netext
