#pragma once

// A real WireGuard interface on Linux: the kernel's where `ip link add ...
// type wireguard` works, else a wireguard-go process. Configured with
// `wg setconf` from a private file, addresses, MTU and routes with `ip`, and
// for a full tunnel the policy routing users know from wg-quick (the
// interface's own packets carry a firewall mark and keep the main table, all
// else goes to a table of the tunnel's own), so the endpoint stays reachable.
// Commands run from argument vectors, never through a shell.
//
// What is set up is recorded in the runtime folder before it is made, so
// whatever a crash leaves (device, rules, the wireguard-go process) is
// removed by `removeLeftovers` at the next start, in the same network
// namespace only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "netext/extensions/wireguard_config.h"

class QProcess;

namespace selvane::netext::extension::wireguard {

// What a program printed and how it ended.
struct CommandResult {
  int exitCode = -1;  // -1: did not start, crashed or timed out
  std::string output;
  std::string errors;
  bool ok() const { return exitCode == 0; }
};

// Runs `program` with `arguments` (no shell) and waits for it, within `bound`.
CommandResult runCommand(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds bound = std::chrono::seconds(10));

// The full path of a system tool (/usr/sbin, /usr/bin, /sbin, /bin), or nothing.
std::optional<std::string> systemTool(const std::string& name);

struct Traffic {
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  // Seconds since the epoch of the latest handshake with any peer; 0: none yet.
  std::int64_t latestHandshake = 0;
};

class Device {
 public:
  // `runFolder`: the private runtime folder (0700) for the configuration file
  // and the record of what is set up.
  explicit Device(std::filesystem::path runFolder);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Creates and configures the interface; the failure text when it cannot.
  // What was made before a failure is taken down again.
  std::optional<std::string> bringUp(const Config& config);
  // Asks each peer without a keepalive of its own for a handshake now (one
  // keepalive), instead of waiting for the first packet a program sends.
  void askForHandshake();
  // Counters and the latest handshake; nothing when the interface is gone.
  std::optional<Traffic> traffic() const;
  // Removes routes, rules and the interface, and ends wireguard-go. Idempotent.
  void tearDown();

  const std::string& name() const { return name_; }
  // The wireguard-go process, when the kernel has no WireGuard.
  std::optional<pid_t> userspacePid() const { return userspacePid_; }

  // Removes what a recorded earlier interface left (after a crash of the
  // process that made it), in this network namespace only. A line on
  // standard error for each thing removed.
  static void removeLeftovers(const std::filesystem::path& runFolder);

  // The record's file name in the runtime folder.
  static constexpr const char* kRecordFile = "wireguard-device.json";

 private:
  struct Routing {
    unsigned table = 0;   // our table for a full tunnel (also the firewall mark)
    bool policy4 = false;
    bool policy6 = false;
  };
  std::optional<std::string> configure(const Config& config);
  std::optional<std::string> createInterface();
  void writeRecord() const;

  std::filesystem::path runFolder_;
  std::string name_;
  std::string wg_;
  std::string ip_;
  std::optional<pid_t> userspacePid_;
  std::unique_ptr<QProcess> userspace_;
  std::vector<std::string> peersToAsk_;
  Routing routing_;
  bool up_ = false;
};

}  // namespace selvane::netext::extension::wireguard
