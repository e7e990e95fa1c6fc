#include "netext/tunnel_privileges.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/xattr.h>

namespace selvane::netext {
namespace {
constexpr int kNetAdminBit = 12;  // CAP_NET_ADMIN
}

bool hasNetworkAdminCapability() {
  // The kernel's own account of the effective set; no capability library needed.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    std::istringstream in(line.substr(7));
    unsigned long long mask = 0;
    in >> std::hex >> mask;
    return in && ((mask >> kNetAdminBit) & 1ULL) != 0;
  }
  return false;
}

namespace {

// The extension starts the tool and hands the capability on, so it is the
// program that needs it (inheritable too, for the hand-over).
std::string missingPrivilege(const std::string& extension) {
  return "Creating a tunnel device needs root or the CAP_NET_ADMIN capability, which this app does not have: "
         "run it as root, or give its tunnel extension the capability (sudo setcap cap_net_admin+eip " +
         extension + ")";
}

}  // namespace

std::optional<std::string> tunnelPrivilegeError() {
  if (hasNetworkAdminCapability()) return std::nullopt;
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return missingPrivilege(error ? std::string("<the tunnel extension>") : self.string());
}

std::optional<std::string> tunnelStartPrivilegeError(const std::filesystem::path& extension) {
  if (hasNetworkAdminCapability()) return std::nullopt;
  // File capabilities live in this attribute; its presence is enough here,
  // the extension checks its own effective set again before it creates
  // anything.
  if (::getxattr(extension.c_str(), "security.capability", nullptr, 0) > 0) return std::nullopt;
  return missingPrivilege(extension.string());
}

}  // namespace selvane::netext
