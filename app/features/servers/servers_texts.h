#pragma once

// The texts of the servers page that are more than a lookup: placeholders
// filled in one pass (a server name holding "%c" stays as it is), the
// failure texts of a connect, the load diagnostic and the user's own place.

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/api/ip_address_info.h"
#include "app/core/api/vpn_server.h"

namespace selvane::app {

class AppLocalizations;

namespace servers {

// `text` with every placeholder of `values` replaced, in one pass over the
// text itself: what a value brings in is never looked at again.
std::string fill(std::string_view text, const std::vector<std::pair<std::string_view, std::string>>& values);

// The server's name, or its country when the name is empty.
std::string nameOrCountry(const VpnServer& server);

// "%name% is at full capacity (%users% users)..." for a full node.
std::string fullCapacityText(const AppLocalizations& l10n, const VpnServer& server);

// The text of a connect that threw, chosen from the error's text (first
// match wins): engine not initialised, permission denied, timeout, else the
// error itself without its "Exception: " prefixes.
std::string connectErrorText(const AppLocalizations& l10n, std::string_view errorText);

// The node-list load report: the load failure's own report, or four lines
// naming the unexpected error's type.
std::string serverLoadReport(std::exception_ptr error);

// Where the user is, for the route rail: the city of the location seen
// before connecting, else its country's name in the language, else "Unknown".
std::string selfNameOf(const std::optional<IpAddressInfo>& location, const AppLocalizations& l10n,
                       std::string_view languageCode);

// The avatar chip's letter: the first character of the user name text,
// upper-cased; the product's initial when that text is empty.
std::string avatarLetterOf(const AppLocalizations& l10n);

}  // namespace servers
}  // namespace selvane::app
