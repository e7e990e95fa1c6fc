#pragma once

// The tool a real engine drives (openvpn, wireguard-go): started in a
// process group of its own that dies with the extension (a parent-death
// signal), recorded in the private runtime folder so that the next extension
// of the same kind removes what a crash left (the process group, a device,
// routes), and stopped by signalling its whole group.

#include <QProcess>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace selvane::netext::extension {

// What a running engine leaves on the system until it ends: written to a
// 0600 file in the runtime folder while it runs, removed when torn down.
struct EngineRecord {
  std::int64_t pid = 0;  // the tool's process (the leader of its group); 0: none
  std::string program;  // its name as /proc/<pid>/comm shows it
  std::string marker;  // a word of its command line that only our start has (its socket path)
  std::vector<std::string> devices;  // network devices to delete after a crash
  std::vector<std::string> routes;  // "ip route" arguments to delete after a crash ("10.0.0.1/32 via 192.0.2.1")
};

// Reads, writes and removes the record (each engine kind its own file).
std::optional<EngineRecord> readEngineRecord(const std::filesystem::path& file);
void writeEngineRecord(const std::filesystem::path& file, const EngineRecord& record);
// Ends what `file` records (process group, devices, routes) and removes it.
// Returns a line for the log when something was left, else nothing.
std::optional<std::string> cleanEngineLeftovers(const std::filesystem::path& file);

// Whether a network device of that name exists in this process's network
// namespace.
bool networkDeviceExists(const std::string& name);

// Runs a short system tool (ip, resolvectl) to its end, with a bound; its
// exit code, -1 when it could not run or did not end. Its output in `output`.
int runTool(const std::string& program, const QStringList& arguments, std::string* output = nullptr,
            int timeoutMs = 5000);

class EngineProcess {
 public:
  struct Callbacks {
    std::function<void(int exitCode, bool crashed)> exited;
  };

  explicit EngineProcess(Callbacks callbacks);
  ~EngineProcess();  // kills the group if it still runs
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  // Starts `program` with `arguments` (never a secret on them), its output
  // appended to `logFile` (0600). The failure text, or nothing.
  std::optional<std::string> start(const std::string& program, const QStringList& arguments,
                                   const std::filesystem::path& logFile);

  std::int64_t pid() const { return pid_; }
  bool running() const;
  // A signal to the whole group (SIGTERM: the tool's clean end).
  void signalGroup(int signal);

 private:
  Callbacks callbacks_;
  std::unique_ptr<QProcess> process_;
  std::int64_t pid_ = 0;
};

}  // namespace selvane::netext::extension
