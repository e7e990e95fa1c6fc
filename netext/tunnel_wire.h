#pragma once

// What the framework and the tunnel extension processes exchange over the
// extension's local socket: one JSON object per line. Requests carry "id"
// and "op"; every request gets one reply with the same "id"; status changes
// come unasked as {"event":"status","status":<word>}. See docs/netext.md.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "netext/provider_value.h"
#include "netext/vpn_framework.h"
#include "netext/vpn_status.h"

namespace selvane::netext::wire {

using Json = nlohmann::json;

// Which end a message comes from. Each end checks what the other sends before
// using a field of it; a message that fails the check is logged and dropped.
enum class Sender { framework, extension };

// The message on one line, decoded (within the JSON depth limit) and checked
// for the types and ranges its sender may use: ids, times and pids are whole
// numbers in range, words are texts, the status word names a status. Nothing
// when the line is not such a message; `problem` then says why.
std::optional<Json> readMessage(std::string_view line, Sender sender, std::string* problem);

std::string base64(const Data& data);
// Throws std::invalid_argument on malformed input.
Data fromBase64(std::string_view text);

// {"key":{"text":"..."}} or {"key":{"bytes":"<base64>"}}. decode throws
// std::invalid_argument on anything else.
Json encodeValues(const std::map<std::string, ProviderValue>& values);
std::map<std::string, ProviderValue> decodeValues(const Json& json);

const char* statusWord(NEVPNStatus status);
std::optional<NEVPNStatus> statusNamed(std::string_view word);

Json encodeScenario(const std::optional<Scenario>& scenario);
std::optional<Scenario> decodeScenario(const Json& json);

// A scenario written as text: its word and, for drop and reassert, an
// optional tick count ("drop 3"). Nothing for any other text.
std::optional<Scenario> scenarioNamed(std::string_view text);

}  // namespace selvane::netext::wire
