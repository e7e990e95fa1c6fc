#pragma once

// Directives of a tunnel configuration that would run a program or load code
// in a real tunnel (as root). The connection core drops them before a
// configuration leaves the app; the extensions refuse a configuration that
// still carries one.

#include <optional>
#include <string>
#include <string_view>

namespace selvane::netext {

// The first OpenVPN directive that runs a program or loads code ("up",
// "plugin", "script-security", "setenv opt up" ...), or nothing. Comments and
// inline blocks (<ca> ... </ca>) are not directives.
std::optional<std::string> openVpnHookDirective(std::string_view configuration);

// The first WireGuard key that runs a command ("PreUp", "PostUp", "PreDown",
// "PostDown", any case), or nothing.
std::optional<std::string> wireGuardHookDirective(std::string_view configuration);

}  // namespace selvane::netext
