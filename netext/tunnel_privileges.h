#pragma once

// Whether this process may create a tunnel device and change routes: root's
// power over the network (CAP_NET_ADMIN in the effective set). Shared by the
// real engines, which refuse to start without it instead of pretending.

#include <filesystem>
#include <optional>
#include <string>

namespace selvane::netext {

// Whether CAP_NET_ADMIN is in this process's effective capability set.
bool hasNetworkAdminCapability();

// The error a connect ends with when the capability is missing (naming it
// and what to do), or nothing when it is there.
std::optional<std::string> tunnelPrivilegeError();

// The same error, asked by the framework before it starts a real engine's
// extension: nothing when this process holds the capability or the
// extension's file carries capabilities of its own (setcap), which it then
// hands to the engine.
std::optional<std::string> tunnelStartPrivilegeError(const std::filesystem::path& extension);

}  // namespace selvane::netext
