#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace selvane::netext {

// Raw bytes, as profiles, provider messages and keychain items carry them.
using Data = std::vector<std::uint8_t>;

Data utf8Data(std::string_view text);
std::string utf8String(const Data& data);

// One value of a provider configuration or of the start options: a text or
// bytes. The two stay apart all the way to the extension.
using ProviderValue = std::variant<std::string, Data>;

// Provider configuration of a tunnel-provider protocol.
using ProviderConfiguration = std::map<std::string, ProviderValue>;
// Options of a tunnel start.
using StartOptions = std::map<std::string, ProviderValue>;

// The value as text: a text as it is, bytes read as UTF-8.
std::string providerText(const ProviderValue& value);

}  // namespace selvane::netext
