/*
 * Builds, watches and removes one WireGuard interface by running wg and ip as child processes.
 * bringUp picks a free name, writes the record, creates the interface and then configures it; the
 * first failure text travels back through the same path and triggers tearDown. The record on disk
 * mirrors name_, userspacePid_ and routing_, so it has to be rewritten before or right after these
 * change. tearDown and removeLeftovers share takeDown, one fed from live members and the other
 * from the record. removeLeftovers must run before bringUp, which overwrites the record of an
 * earlier interface.
 */
#include "netext/extensions/wireguard_device.h"

#include <net/if.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "netext/private_file.h"

namespace selvane::netext::extension::wireguard {
namespace {

using Json = nlohmann::json;

// Names run from svwg0 to svwg99. readRecord rejects a device without this prefix, so records
// written under another prefix would no longer be cleaned up.
constexpr const char* kNamePrefix = "svwg";
constexpr int kMaxDevices = 100;
// Tables and firewall marks of full tunnels: 51820 + the device's number, as
// wg-quick counts them.
constexpr unsigned kFirstTable = 51820;
// wireguard-go puts its control socket here as "<device>.sock". bringUp treats such a file as a
// taken name, and createInterface waits for it as a sign of readiness.
constexpr const char* kUapiFolder = "/var/run/wireguard/";

QStringList qtArguments(const std::vector<std::string>& arguments) {
  QStringList out;
  for (const auto& argument : arguments) out << QString::fromStdString(argument);
  return out;
}

// The network namespace this process lives in, as "<device>:<inode>".
std::string networkNamespace() {
  struct stat info {};
  // stat follows the link to the namespace itself, so two processes in the same namespace get the
  // same pair.
  if (::stat("/proc/self/ns/net", &info) != 0) return {};
  return std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

bool interfaceExists(const std::string& name) { return ::if_nametoindex(name.c_str()) != 0; }

std::string firstLine(const std::string& text) {
  // Without a newline, find gives npos and substr keeps the whole text; empty text stays empty.
  auto line = text.substr(0, text.find('\n'));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The tab-separated table of `wg show <device> <what>`: public key, then values.
std::vector<std::vector<std::string>> rows(const std::string& text) {
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream cells(line);
    std::string cell;
    while (std::getline(cells, cell, '\t')) fields.push_back(cell);
    // A blank line yields no cells and is dropped. Rows may still be short, so callers check the
    // size before indexing.
    if (!fields.empty()) out.push_back(std::move(fields));
  }
  return out;
}

// Text that doesn't start with a number, or one too large for 64 bits, counts as 0 instead of
// throwing into the traffic sums.
std::uint64_t number(const std::string& text) {
  try {
    return text.empty() ? 0 : std::stoull(text);
  } catch (const std::exception&) {
    return 0;
  }
}

void say(const std::string& line) { std::fprintf(stderr, "wireguard extension: %s\n", line.c_str()); }

// What takeDown needs to undo a tunnel, also without the Device that made it. A pid of 0 means
// there is no wireguard-go process to end.
struct Record {
  std::string device;
  std::string netns;
  std::int64_t pid = 0;
  unsigned table = 0;
  bool policy4 = false;
  bool policy6 = false;
};

std::optional<Record> readRecord(const std::filesystem::path& file) {
  try {
    auto text = detail::readPrivateFile(file);
    if (!text) return std::nullopt;
    const auto json = Json::parse(*text);
    Record record;
    // at() throws when the key is absent, so a record without device or netns is rejected as a
    // whole; the later fields fall back to "nothing to undo".
    record.device = json.at("device").get<std::string>();
    record.netns = json.at("netns").get<std::string>();
    record.pid = json.value("pid", std::int64_t{0});
    record.table = json.value("table", 0u);
    record.policy4 = json.value("policy4", false);
    record.policy6 = json.value("policy6", false);
    // Only a name we give is ever removed.
    if (record.device.rfind(kNamePrefix, 0) != 0 || record.device.size() > IFNAMSIZ - 1) return std::nullopt;
    return record;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Removes the policy rules of table `table` in one family: "not fwmark table
// <table>" and the main table's "suppress_prefixlength 0".
void removeRules(const std::string& ip, const char* family, unsigned table) {
  const std::string t = std::to_string(table);
  // Each call deletes one matching rule, so the loop goes on until ip fails, which is the normal
  // end. With one rule present it runs twice: one success, one failure. The limit of 8 keeps it
  // finite.
  for (int i = 0; i < 8 && runCommand(ip, {family, "rule", "delete", "table", t}).ok(); ++i) {
  }
  for (int i = 0; i < 8 && runCommand(ip, {family, "rule", "delete", "table", "main", "suppress_prefixlength", "0"}).ok();
       ++i) {
  }
}

// Ends a wireguard-go process we started, if that pid still is one for `device`.
void endUserspace(pid_t pid, const std::string& device) {
  // kill() gives 0 and negative numbers a wider meaning: 0 would signal our own process group.
  if (pid <= 0) return;
  // The pid may have been reused since it was recorded, so both the process name and its arguments
  // must match before a signal is sent.
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(comm, name);
  if (name != "wireguard-go") return;
  std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  // Arguments in cmdline are separated by NUL bytes. Including the NUL on both sides makes the
  // match exact: "svwg1" does not match a process started for "svwg10".
  std::string wanted = std::string(1, '\0') + device + '\0';
  if (arguments.find(wanted) == std::string::npos) return;
  ::kill(pid, SIGTERM);
}

// Undoes as much as it can: a failed step does not stop the next ones. Routes need no step of
// their own, because the kernel drops them together with the interface.
void takeDown(const std::string& ip, const Record& record) {
  if (record.policy4) removeRules(ip, "-4", record.table);
  if (record.policy6) removeRules(ip, "-6", record.table);
  if (interfaceExists(record.device)) runCommand(ip, {"link", "delete", "dev", record.device});
  if (record.pid > 0) endUserspace(static_cast<pid_t>(record.pid), record.device);
}

}  // namespace

// Blocks the calling thread. Each early return leaves exitCode at -1 and both texts empty, so ok()
// is false.
CommandResult runCommand(const std::string& program, const std::vector<std::string>& arguments,
                         std::chrono::milliseconds bound) {
  QProcess process;
  process.setProgram(QString::fromStdString(program));
  process.setArguments(qtArguments(arguments));
  // A program that tries to read input gets end of file at once instead of waiting for an answer.
  process.setStandardInputFile(QProcess::nullDevice());
  CommandResult result;
  process.start();
  if (!process.waitForStarted(static_cast<int>(bound.count()))) return result;
  if (!process.waitForFinished(static_cast<int>(bound.count()))) {
    process.kill();
    process.waitForFinished(1000);
    return result;
  }
  result.output = process.readAllStandardOutput().toStdString();
  result.errors = process.readAllStandardError().toStdString();
  // A program killed by a signal keeps -1, so a crash is never taken for an exit code.
  if (process.exitStatus() == QProcess::NormalExit) result.exitCode = process.exitCode();
  return result;
}

// Looks only in these fixed folders, in this order. PATH is not consulted, so the environment does
// not decide which program runs.
std::optional<std::string> systemTool(const std::string& name) {
  for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    const std::string path = folder + name;
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

// ---- Device --------------------------------------------------------------

Device::Device(std::filesystem::path runFolder) : runFolder_(std::move(runFolder)) {}

Device::~Device() { tearDown(); }

// Saves the whole current state, replacing the previous record. It can throw, so callers wrap it:
// the first write in bringUp is fatal, the later updates are not.
void Device::writeRecord() const {
  Json record{{"device", name_},       {"netns", networkNamespace()},   {"pid", userspacePid_.value_or(0)},
              {"table", routing_.table}, {"policy4", routing_.policy4}, {"policy6", routing_.policy6}};
  detail::writePrivateFile(runFolder_ / kRecordFile, record.dump());
}

std::optional<std::string> Device::bringUp(const Config& config) {
  const auto wg = systemTool("wg");
  const auto ip = systemTool("ip");
  if (!wg) return "WireGuard needs the wg tool, which is not installed (Debian package wireguard-tools)";
  if (!ip) return "WireGuard needs the ip tool, which is not installed (Debian package iproute2)";
  wg_ = *wg;
  ip_ = *ip;
  int number = -1;
  // Takes the lowest free number. A socket without an interface also counts as taken, since a
  // wireguard-go process may still be using that name.
  for (int n = 0; n < kMaxDevices; ++n) {
    const std::string candidate = kNamePrefix + std::to_string(n);
    if (interfaceExists(candidate) || std::filesystem::exists(kUapiFolder + candidate + ".sock")) continue;
    number = n;
    break;
  }
  if (number < 0) return "No free name for a WireGuard interface";
  name_ = kNamePrefix + std::to_string(number);
  // The number also keeps tunnels apart in routing: svwg2 without a Table setting gets 51822. For
  // a full tunnel the same value is the firewall mark.
  routing_.table = config.table.value_or(kFirstTable + static_cast<unsigned>(number));
  try {
    detail::ensurePrivateFolder(runFolder_);
    writeRecord();
  } catch (const std::exception& e) {
    return std::string("Cannot record the WireGuard interface: ") + e.what();
  }
  // Set before anything is created, because tearDown does nothing while this is false and a
  // half-finished setup must still be removed.
  up_ = true;
  auto failure = createInterface();
  if (!failure) failure = configure(config);
  if (failure) tearDown();
  return failure;
}

// Tries the kernel first; any failure of that command leads to wireguard-go. As in configure, an
// empty result means success.
std::optional<std::string> Device::createInterface() {
  if (runCommand(ip_, {"link", "add", "dev", name_, "type", "wireguard"}).ok()) return std::nullopt;
  const auto userspace = systemTool("wireguard-go");
  if (!userspace) {
    return "This system's kernel has no WireGuard and wireguard-go is not installed (Debian package wireguard-go)";
  }
  auto process = std::make_unique<QProcess>();
  process->setProgram(QString::fromStdString(*userspace));
  // In the foreground wireguard-go does not fork away, so the pid taken below stays that of the
  // running process.
  process->setArguments({"-f", QString::fromStdString(name_)});
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("WG_PROCESS_FOREGROUND", "1");
  environment.insert("LOG_LEVEL", "error");
  process->setProcessEnvironment(environment);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardOutputFile(QProcess::nullDevice());
  process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // The interface lives no longer than this process: a crash of the extension
  // takes the tunnel down with it (wireguard-go removes its device on SIGTERM).
  process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  process->start();
  if (!process->waitForStarted(5000)) return "wireguard-go could not be started";
  userspacePid_ = static_cast<pid_t>(process->processId());
  try {
    // Adds the pid to the record. If this fails the tunnel can still go on, as the record from
    // bringUp already names the device.
    writeRecord();
  } catch (const std::exception&) {
  }
  const std::string socket = kUapiFolder + name_ + ".sock";
  QElapsedTimer waited;
  waited.start();
  // Both are needed: ip works on the interface, while wg reaches wireguard-go through the socket.
  while (!(interfaceExists(name_) && std::filesystem::exists(socket))) {
    if (process->state() == QProcess::NotRunning || waited.elapsed() > 5000) {
      return "wireguard-go did not create the interface (is /dev/net/tun there?)";
    }
    // Serves as the 10 ms pause and also lets QProcess notice an exit, so the state check above is
    // current without an event loop.
    process->waitForFinished(10);
  }
  // Ownership moves only once the interface is ready. On the earlier returns the local QProcess is
  // destroyed, which kills the process.
  userspace_ = std::move(process);
  return std::nullopt;
}

// The order matters: keys and addresses first, then link up, then routes, because the kernel
// refuses a route through an interface that is down. On failure it just returns the text; bringUp
// undoes the earlier steps.
std::optional<std::string> Device::configure(const Config& config) {
  // The private key exists on disk only for the moment wg reads it.
  const auto file = runFolder_ / ("wireguard-" + detail::toHex(detail::randomBytes(6)) + ".conf");
  CommandResult set;
  try {
    detail::writePrivateFile(file, config.setconf);
    set = runCommand(wg_, {"setconf", name_, file.string()});
  } catch (const std::exception& e) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return std::string("Cannot write the WireGuard configuration: ") + e.what();
  }
  std::error_code ignored;
  // Deleted before the result is looked at, so a refused configuration does not leave the key
  // behind.
  std::filesystem::remove(file, ignored);
  if (!set.ok()) return "wg refused the configuration: " + firstLine(set.errors);

  for (const auto& address : config.addresses) {
    auto added = runCommand(ip_, {address.v6 ? "-6" : "-4", "address", "add", address.text(), "dev", name_});
    if (!added.ok()) return "Cannot set the address " + address.text() + ": " + firstLine(added.errors);
  }
  std::vector<std::string> link{"link", "set", "dev", name_};
  if (config.mtu) {
    link.push_back("mtu");
    link.push_back(std::to_string(*config.mtu));
  }
  link.push_back("up");
  if (auto raised = runCommand(ip_, link); !raised.ok()) return "Cannot bring the interface up: " + firstLine(raised.errors);

  // Collected before the return for Table = off, so askForHandshake works without routes too.
  for (const auto& peer : config.peers) {
    if (!peer.keepsAlive) peersToAsk_.push_back(peer.publicKey);
  }
  if (config.routesOff) return std::nullopt;

  const std::string table = std::to_string(routing_.table);
  std::set<std::string> routed;
  for (const auto& peer : config.peers) {
    for (const auto& cidr : peer.allowedIps) {
      if (!routed.insert(cidr.text()).second) continue;
      const char* family = cidr.v6 ? "-6" : "-4";
      if (cidr.isDefault() && !config.table) {
        // A reference into routing_, so setting it below also changes what writeRecord saves and
        // what tearDown removes.
        bool& policy = cidr.v6 ? routing_.policy6 : routing_.policy4;
        if (!policy) {
          // Recorded before the first rule exists, so a crash leaves nothing unknown.
          policy = true;
          try {
            writeRecord();
          } catch (const std::exception&) {
          }
          // The mark must be set before the rules. Unmarked, the tunnel's own encrypted packets
          // would match "not fwmark" and be routed back into the tunnel.
          if (auto marked = runCommand(wg_, {"set", name_, "fwmark", table}); !marked.ok()) {
            return "Cannot mark the tunnel's own packets: " + firstLine(marked.errors);
          }
        }
        // The route comes first, so the table is filled before a rule points to it. A rule added
        // later is consulted earlier, so main is looked up first with its default route ignored: a
        // local /24 there still wins, and everything else falls to the tunnel's table.
        for (std::vector<std::string> step :
             {std::vector<std::string>{family, "route", "add", cidr.text(), "dev", name_, "table", table},
              std::vector<std::string>{family, "rule", "add", "not", "fwmark", table, "table", table},
              std::vector<std::string>{family, "rule", "add", "table", "main", "suppress_prefixlength", "0"}}) {
          if (auto done = runCommand(ip_, step); !done.ok()) {
            return "Cannot route all traffic through the tunnel: " + firstLine(done.errors);
          }
        }
        if (!cidr.v6) {
          // Replies to the marked packets must pass the reverse-path check.
          std::ofstream("/proc/sys/net/ipv4/conf/all/src_valid_mark") << "1\n";
        }
        continue;
      }
      std::vector<std::string> route{family, "route", "add", cidr.text(), "dev", name_};
      if (config.table) {
        route.push_back("table");
        route.push_back(table);
      }
      auto added = runCommand(ip_, route);
      // The interface's own address may already route this prefix.
      if (!added.ok() && added.errors.find("File exists") == std::string::npos) {
        return "Cannot route " + cidr.text() + " through the tunnel: " + firstLine(added.errors);
      }
    }
  }
  return std::nullopt;
}

// Results are ignored here: WireGuardEngine watches traffic() for the handshake and gives up after
// its own time limit.
void Device::askForHandshake() {
  if (!up_) return;
  for (const auto& peer : peersToAsk_) {
    // A keepalive interval sends one keepalive at once, which needs a session:
    // the handshake starts. The interval goes back to off right after.
    runCommand(wg_, {"set", name_, "peer", peer, "persistent-keepalive", "25"});
    runCommand(wg_, {"set", name_, "peer", peer, "persistent-keepalive", "off"});
  }
}

// Needs both answers. The engine takes an empty result as a lost interface and ends the tunnel, so
// a failing wg call has that effect too.
std::optional<Traffic> Device::traffic() const {
  if (!up_) return std::nullopt;
  const auto transfer = runCommand(wg_, {"show", name_, "transfer"}, std::chrono::seconds(3));
  const auto handshakes = runCommand(wg_, {"show", name_, "latest-handshakes"}, std::chrono::seconds(3));
  if (!transfer.ok() || !handshakes.ok()) return std::nullopt;
  Traffic traffic;
  for (const auto& row : rows(transfer.output)) {
    if (row.size() < 3) continue;
    // Counters are summed over the peers, while the handshake below is the latest one: peers at 0
    // and 500 give 500.
    traffic.received += number(row[1]);
    traffic.sent += number(row[2]);
  }
  for (const auto& row : rows(handshakes.output)) {
    if (row.size() < 2) continue;
    traffic.latestHandshake = std::max(traffic.latestHandshake, static_cast<std::int64_t>(number(row[1])));
  }
  return traffic;
}

void Device::tearDown() {
  if (!up_) return;
  // Cleared first, so a second call, such as the one from the destructor, returns at once.
  up_ = false;
  Record record{name_, networkNamespace(), userspacePid_.value_or(0), routing_.table, routing_.policy4,
                routing_.policy6};
  record.pid = 0;  // our own child: ended below
  takeDown(ip_, record);
  // Escalates in steps of two seconds: wait for it to end, then SIGTERM, then SIGKILL, so this
  // takes about six seconds at most.
  if (userspace_) {
    QProcess& process = *userspace_;
    // Without its interface wireguard-go ends by itself.
    if (!process.waitForFinished(2000)) {
      process.terminate();
      if (!process.waitForFinished(2000)) {
        process.kill();
        process.waitForFinished(2000);
      }
    }
    userspace_.reset();
  }
  std::error_code ignored;
  // Removed last: if the process dies during the steps above, the record is still there for
  // removeLeftovers.
  std::filesystem::remove(runFolder_ / kRecordFile, ignored);
}

void Device::removeLeftovers(const std::filesystem::path& runFolder) {
  std::error_code error;
  // Key files are removed whatever the record says. A folder that does not exist sets error, and
  // the loop body never runs.
  for (std::filesystem::directory_iterator it(runFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.rfind("wireguard-", 0) == 0 && name.ends_with(".conf")) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
  const auto file = runFolder / kRecordFile;
  const auto record = readRecord(file);
  if (!record) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
    return;
  }
  // Another namespace's interface of that name is someone else's.
  if (record->netns != networkNamespace()) return;
  if (const auto ip = systemTool("ip")) {
    say("removing what an earlier tunnel left (" + record->device + ")");
    // Unlike in tearDown, the recorded pid is passed on here, since no QProcess owns that process
    // any more; endUserspace checks its identity first.
    takeDown(*ip, *record);
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
}

}  // namespace selvane::netext::extension::wireguard
