/*
 * Runs one openvpn process and turns what it says on its management socket into tunnel status,
 * recorder entries and an end error. A start writes a filtered configuration, launches the process
 * and retries until the socket answers; from then on each line read there drives the engine. A
 * running process is first asked to end, and its exit then picks the error to report, so most
 * clean-up waits for that exit. The first known reason is kept in endError_, lastProblem_ is the
 * fallback, and stopping_ mutes state lines and retries while a stop is under way.
 */
#include "netext/extensions/openvpn_engine.h"

#include <signal.h>

#include <QStandardPaths>
#include <cctype>
#include <cstdio>
#include <fstream>

#include "netext/extensions/openvpn_management.h"
#include "netext/extensions/openvpn_recorder.h"
#include "netext/tunnel_privileges.h"
#include "netext/private_file.h"
#include "platform/config/openvpn_directives.h"

namespace selvane::netext::extension {
namespace {

// Wait after a failed connect to the management socket. A socket that appears 110 ms after the
// first attempt is found by about the fifth retry.
constexpr int kManagementRetryMs = 25;
// How long the end of openvpn waits for its last management lines.
constexpr int kFinalManagementReadMs = 100;
// Grace between SIGTERM and SIGKILL, in which openvpn can still take back its routes.
constexpr int kKillAfterMs = 3000;

// Directives that would have openvpn write files, change its folder or
// user, go to the background or take another management client: the
// extension runs the process, its folder and its management socket.
bool isLocalAdministration(std::string_view name) {
  static constexpr std::string_view kNames[] = {
      "log",  "log-append", "status", "status-version", "writepid", "daemon", "cd", "chroot", "user", "group",
      "config", "tmp-dir", "syslog", "machine-readable-output", "replay-persist", "tls-export-cert",
      "client-cert-not-required", "askpass", "auth-user-pass-optional"};
  // A prefix match, so that management-hold, management-client and the rest of that family go too
  // and cannot compete with the --management arguments of start().
  if (name.rfind("management", 0) == 0) return true;
  // Whole names, compared with case: "log" does not cover "log-append", so each variant needs its
  // own entry.
  for (auto known : kNames) {
    if (name == known) return true;
  }
  return false;
}

void note(const std::string& line) { std::fprintf(stderr, "openvpn extension: %s\n", line.c_str()); }

}  // namespace

std::string OpenVpnEngine::runnableConfiguration(const std::string& config, std::vector<std::string>* dropped) {
  std::string out = platform::openvpn::withoutDirectives(
      config, [](const platform::openvpn::Directive& d) { return isLocalAdministration(d.name); }, dropped);
  // "auth-user-pass <file>" would read a file of this system: credentials
  // come over the management socket instead.
  std::vector<std::string> ignored;
  bool hasAuth = false;
  // A second pass with a list of its own: auth-user-pass is put back below in its bare form, so it
  // must not be reported in `dropped` as left out.
  out = platform::openvpn::withoutDirectives(
      out,
      [&](const platform::openvpn::Directive& d) {
        if (d.name != "auth-user-pass") return false;
        hasAuth = true;
        return true;
      },
      &ignored);
  // Several auth-user-pass lines become a single bare one. A configuration that had none gets
  // none, so openvpn is not made to ask for a login.
  if (hasAuth) {
    // Without this line end the directive would stick to an unterminated last line: "verb 3" would
    // become "verb 3auth-user-pass".
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "auth-user-pass\n";
  }
  return out;
}

OpenVpnEngine::OpenVpnEngine(ExtensionContext context, std::unique_ptr<TunnelRecorder> recorder)
    : context_(std::move(context)), recorder_(std::move(recorder)) {
  // A fixed name, unlike the configuration and socket files, so that a later extension finds what
  // this one left.
  recordFile_ = context_.runFolder / "openvpn-engine.json";
  // Single-shot: a failed connect arms it again, so the next attempt waits until the last one has
  // failed.
  retry_.setSingleShot(true);
  QObject::connect(&retry_, &QTimer::timeout, [this] { connectManagement(); });
  killTimer_.setSingleShot(true);
  QObject::connect(&killTimer_, &QTimer::timeout, [this] {
    if (process_) process_->signalGroup(SIGKILL);
  });
}

OpenVpnEngine::~OpenVpnEngine() {
  if (process_ && process_->running()) {
    process_->signalGroup(SIGTERM);
  }
  teardown();
}

void OpenVpnEngine::cleanLeftovers() {
  if (auto line = cleanEngineLeftovers(recordFile_)) note(*line);
  // Configurations and management sockets of an extension that crashed.
  std::error_code error;
  // The error-code forms keep a missing or unreadable run folder from throwing: the loop then just
  // ends.
  for (std::filesystem::directory_iterator it(context_.runFolder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    // These are the names start() builds from the stem of context_.socketPath: "tunnel-7.sock"
    // gives "tunnel-7.ovpn" and "tunnel-7.mgmt". If that stem ever loses its "tunnel-" prefix,
    // leftovers are no longer found here. The record and openvpn.log do not match and stay.
    if (name.rfind("tunnel-", 0) == 0 && (name.ends_with(".ovpn") || name.ends_with(".mgmt"))) {
      std::error_code ignored;
      std::filesystem::remove(it->path(), ignored);
    }
  }
}

// Each check that fails goes through end(), so the recorder gets the reason and the engine
// finishes. Files are written and the process is launched only after all checks have passed.
void OpenVpnEngine::start(const StartRequest& request, const std::optional<std::string>& failure) {
  if (!beginStart(request, *recorder_)) return;
  if (failure) return end(failure);
  if (auto problem = checkOpenVpnConfiguration(request.configuration, request.options)) return end(problem);
  if (auto privilege = tunnelPrivilegeError()) return end(privilege);
  // Given a list of folders, Qt searches these and not PATH; the first hit in this order is the
  // program that runs.
  const QString program = QStandardPaths::findExecutable("openvpn", {"/usr/sbin", "/sbin", "/usr/bin", "/bin"});
  if (program.isEmpty()) {
    return end("OpenVPN is not installed on this system (no openvpn program): install it, e.g. apt-get install openvpn");
  }
  username_ = textValue(request.options, "username");
  password_ = textValue(request.options, "password");
  // Both halves come from one source. If the options hold only a user name, it is discarded and
  // the configuration is asked for both, so a name is not paired with a password from elsewhere.
  // Missing credentials are no error yet: the engine halts only if openvpn asks for them.
  if (!username_ || !password_) {
    username_ = textValue(request.configuration, "username");
    password_ = textValue(request.configuration, "password");
  }

  std::vector<std::string> dropped;
  const std::string config = runnableConfiguration(textValue(request.configuration, "config").value_or(""), &dropped);
  if (!dropped.empty()) {
    std::string names;
    for (const auto& name : dropped) names += (names.empty() ? "" : ", ") + name;
    note("left out of the configuration, as this extension runs the process: " + names);
  }
  const std::string stem = std::filesystem::path(context_.socketPath).stem().string();
  configFile_ = context_.runFolder / (stem + ".ovpn");
  socketFile_ = context_.runFolder / (stem + ".mgmt");
  try {
    detail::writePrivateFile(configFile_, config);
  } catch (const std::exception& e) {
    return end(std::string("The OpenVPN configuration could not be written: ") + e.what());
  }
  std::error_code ignored;
  // A file left at this path by an earlier run must not be taken for the socket of the new
  // process.
  std::filesystem::remove(socketFile_, ignored);

  process_ = std::make_unique<EngineProcess>(
      EngineProcess::Callbacks{[this](int code, bool crashed) { onProcessExit(code, crashed); }});
  // The hold keeps openvpn from connecting until the engine listens and sends "hold release". With
  // --auth-retry none a refused login ends the process instead of asking again. With
  // --auth-nocache openvpn may ask for the login again on a reconnect, so username_ and password_
  // are kept after the first answer. The arguments follow --config because openvpn reads options
  // in order.
  const QStringList arguments{"--config", QString::fromStdString(configFile_.string()),
                              "--management", QString::fromStdString(socketFile_.string()), "unix",
                              "--management-hold", "--management-query-passwords",
                              "--auth-retry", "none", "--auth-nocache",
                              // Built-in tools (ip) only, whatever the configuration says.
                              "--script-security", "1", "--verb", "3"};
  logFile_ = context_.runFolder / "openvpn.log";
  std::error_code sizeError;
  // The size before the launch marks where the output of this run begins, so that an AUTH_FAILED
  // or error of an earlier run is not reported for this one.
  logOffset_ = std::filesystem::file_size(logFile_, sizeError);
  // On failure, such as no log file yet, file_size returns the largest possible value, which would
  // be no usable offset.
  if (sizeError) logOffset_ = 0;
  if (auto error = process_->start(program.toStdString(), arguments, logFile_)) {
    process_.reset();
    return end(*error);
  }
  // Recorded right after the launch: from here on a crash would leave a process and a socket
  // behind. Routes join the record as log lines name them.
  record_ = EngineRecord{process_->pid(), "openvpn", socketFile_.string(), {}, {}};
  saveRecord();
  connectManagement();
}

void OpenVpnEngine::saveRecord() {
  try {
    writeEngineRecord(recordFile_, record_);
  } catch (const std::exception& e) {
    note(std::string("its runtime record could not be written: ") + e.what());
  }
}

void OpenVpnEngine::connectManagement() {
  // A retry can fire when the process has already gone; onProcessExit() reports that end, so
  // nothing is left to connect to.
  if (!process_ || !process_->running() || finished()) return;
  // This deletes the socket of the failed attempt. It is why the error handler below only arms
  // retry_: connecting again from inside it would destroy the socket that is still emitting the
  // signal.
  management_ = std::make_unique<QLocalSocket>();
  auto* socket = management_.get();
  QObject::connect(socket, &QLocalSocket::connected, socket, [this] {
    // Real-time state, byte counts every second and log lines, then let it go.
    send("state on");
    send("bytecount 1");
    send("log on");
    // Must come last: openvpn goes on to connect once released, and the first states and log lines
    // would be missed if they were asked for later.
    send("hold release");
  });
  QObject::connect(socket, &QLocalSocket::errorOccurred, socket, [this, socket](QLocalSocket::LocalSocketError) {
    if (socket->state() == QLocalSocket::ConnectedState) return;
    // Not listening yet: openvpn creates its socket early in its start.
    if (!stopping_) retry_.start(kManagementRetryMs);
  });
  QObject::connect(socket, &QLocalSocket::readyRead, socket, [this] { readManagement(); });
  management_->connectToServer(QString::fromStdString(socketFile_.string()));
}

void OpenVpnEngine::readManagement() {
  if (!management_) return;
  const QByteArray bytes = management_->readAll();
  buffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t newline;
  // A read can end in the middle of a line or bring several. ">STATE:1,CONN" stays in buffer_
  // until "ECTED,SUCCESS" and its line end arrive.
  while ((newline = buffer_.find('\n')) != std::string::npos) {
    std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    onManagementLine(line);
    // A line can end the engine through halt() when the process is gone; the lines after it no
    // longer matter then.
    if (finished()) return;
  }
}

void OpenVpnEngine::send(const std::string& command) {
  // Without a connection the command is dropped, not queued. Callers that must get through need
  // another way as well, as halt() has with its signal.
  if (!management_ || management_->state() != QLocalSocket::ConnectedState) return;
  const std::string line = command + "\n";
  management_->write(line.data(), static_cast<qint64>(line.size()));
  management_->flush();
}

// Each parser returns nullopt for a line that is not its own, so the first match takes the line,
// and a line that nothing matches is ignored.
void OpenVpnEngine::onManagementLine(const std::string& line) {
  if (auto p = management::password(line)) {
    if (p->kind == management::PasswordLine::Kind::verificationFailed) {
      // Only noted here: openvpn ends by itself after a refused login, and onProcessExit() reports
      // the reason. The first one stays, so the general text of a later EXITING line does not
      // replace what the server said.
      if (!endError_) {
        endError_ = "AUTH_FAILED: " + (p->reason.empty() ? std::string("the server refused the credentials") : p->reason);
      }
      return;
    }
    // Only the "Auth" login can be answered. 'Private Key' asks for a password alone and ends in
    // the last branch; there openvpn would wait for an answer that never comes, so the engine
    // halts with the reason.
    if (p->type == "Auth" && p->wantsUsername && username_ && password_) {
      send("username \"Auth\" " + management::quoted(*username_));
      send("password \"Auth\" " + management::quoted(*password_));
    } else if (p->type == "Auth" && p->wantsUsername) {
      halt("The server asks for a user name and password, and this node has none");
    } else {
      halt("OpenVPN asks for a password (" + p->type + ") that this app cannot give");
    }
    return;
  }
  if (auto count = management::byteCount(line)) {
    // The counts are running totals of openvpn, so they replace the old values instead of being
    // added to them.
    counters_.bytesIn = count->in;
    counters_.bytesOut = count->out;
    // Before the first CONNECTED connectedAt_ is still 0, so counts are kept but not recorded.
    if (status() == NEVPNStatus::connected) recorder_->traffic(connectedAt_, counters_, frameworkNow());
    return;
  }
  if (auto state = management::state(line)) {
    // While stopping, a late CONNECTED or RECONNECTING would turn the disconnecting status back.
    if (stopping_) return;
    if (state->name == "CONNECTED") {
      if (status() == NEVPNStatus::connected) return;
      // Once per start: after a reconnect connectedAt_ still names the first connection, so the
      // shown duration runs on, and DNS is not applied again. The device and the pushed servers
      // come from log lines, so these have to be read before the CONNECTED line.
      if (!everConnected_) {
        everConnected_ = true;
        connectedAt_ = frameworkNow();
        if (!pushedDns_.empty() || !device_.empty()) note(dns_.apply(device_, pushedDns_));
      }
      recorder_->connected(connectedAt_, counters_);
      report(NEVPNStatus::connected);
    } else if (state->name == "RECONNECTING") {
      if (status() != NEVPNStatus::connected) return;
      recorder_->reasserting("Reconnecting (" + state->description + ")");
      report(NEVPNStatus::reasserting);
    } else if (state->name == "EXITING") {
      if (state->description == "auth-failure" && !endError_) endError_ = "AUTH_FAILED: the server refused the credentials";
    } else if (!everConnected_) {
      recorder_->log("OpenVPN: " + state->name);
    }
    return;
  }
  if (auto entry = management::log(line)) {
    // Fatal and error lines count, warnings do not: a message flagged "W" never becomes the reason
    // of the end. The latest one wins.
    if (entry->flags.find_first_of("FN") != std::string::npos) lastProblem_ = entry->message;
    if (auto device = management::openedDevice(entry->message)) device_ = *device;
    // Each reply replaces the one before; a reply without DNS options empties pushedDns_.
    if (auto dns = management::pushedDns(entry->message)) pushedDns_ = *dns;
    if (auto route = management::addedGatewayRoute(entry->message)) {
      // Saved with each route rather than at the end, since after a crash the record is what tells
      // the next extension which routes to delete.
      record_.routes.push_back(*route);
      saveRecord();
    }
    return;
  }
  if (auto message = management::fatal(line)) {
    lastProblem_ = *message;
    return;
  }
  // openvpn holds again before each restart of its connection (a reconnect):
  // it goes on at once, as it did at the start.
  if (line.rfind(">HOLD:", 0) == 0 && !stopping_) send("hold release");
}

// Catches a refusal whose management lines were not read, for instance because the socket had
// closed before.
bool OpenVpnEngine::refusedLoginInItsOutput() const {
  std::ifstream in(logFile_);
  if (!in) return false;
  in.seekg(static_cast<std::streamoff>(logOffset_));
  for (std::string line; std::getline(in, line);) {
    if (line.find("AUTH_FAILED") != std::string::npos) return true;
  }
  return false;
}

std::string OpenVpnEngine::lastErrorOfItsOutput() const {
  // What openvpn printed before its management socket was up (a
  // configuration it refused): its last line that names an error.
  std::ifstream in(logFile_);
  if (!in) return {};
  in.seekg(static_cast<std::streamoff>(logOffset_));
  std::string line;
  std::string found;
  while (std::getline(in, line)) {
    // "2026-12-18 05:26:13 Options error: ..." without its time.
    if (line.size() > 20 && line[4] == '-' && line[7] == '-' && line[10] == ' ' && line[13] == ':') line.erase(0, 20);
    // The match ignores case through this copy, while `found` keeps the line as openvpn wrote it.
    std::string lower = line;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower.find("error") != std::string::npos || lower.find("unrecognized") != std::string::npos) found = line;
  }
  return found;
}

void OpenVpnEngine::onProcessExit(int code, bool crashed) {
  if (finished()) return;
  // The exit can be seen before the last management lines are read (a
  // refused login says why there just before openvpn ends): read them first.
  if (management_ && management_->state() == QLocalSocket::ConnectedState) {
    management_->waitForReadyRead(kFinalManagementReadMs);
    readManagement();
    // Those lines may have ended the engine. Going on would save the record again after teardown()
    // had dealt with it.
    if (finished()) return;
  }
  if (!endError_ && !stopping_ && refusedLoginInItsOutput()) {
    endError_ = "AUTH_FAILED: the server refused the credentials";
  }
  // The log file is searched only when no management line named a problem.
  if (lastProblem_.empty()) lastProblem_ = lastErrorOfItsOutput();
  std::optional<std::string> error = endError_;
  // A stop that was asked for ends without an error, whatever the exit code. Otherwise endError_
  // goes first, then lastProblem_, then the bare exit: code 1 gives "OpenVPN ended unexpectedly
  // (exit code 1)", a crash gives "(killed)".
  if (!stopping_ && !error) {
    error = !lastProblem_.empty() ? "OpenVPN ended: " + lastProblem_
                                  : "OpenVPN ended unexpectedly (" + std::string(crashed ? "killed" : "exit code ") +
                                        (crashed ? "" : std::to_string(code)) + ")";
  }
  // Killed, it had no chance to take back its routes.
  if (!crashed) record_.routes.clear();
  // Must precede end(), as teardown() cleans up by what the file says: after an ordinary exit it
  // lists no routes, after a kill it still does.
  saveRecord();
  end(error);
}

// Asks the process to end and returns; the engine finishes later, in onProcessExit(). Only without
// a running process does it end at once.
void OpenVpnEngine::halt(std::optional<std::string> error) {
  if (finished()) return;
  if (!endError_) endError_ = std::move(error);
  if (!process_ || !process_->running()) return end(endError_);
  // A second call must not start the kill timer afresh, or repeated calls would keep putting off
  // the SIGKILL.
  if (stopping_) return;
  stopping_ = true;
  // Sent both ways, since the command needs a connected management socket and the signal does not.
  send("signal SIGTERM");
  process_->signalGroup(SIGTERM);
  killTimer_.start(kKillAfterMs);
}

// The way to the finished state for each kind of end; a second call does nothing. Teardown comes
// first, so DNS and files are dealt with before the recorder shows the tunnel as disconnected.
void OpenVpnEngine::end(const std::optional<std::string>& error) {
  if (finished()) return;
  teardown();
  recorder_->disconnected(error);
  finish();
}

// Runs again from the destructor after an ordinary end, so each step has to bear being repeated.
void OpenVpnEngine::teardown() {
  dns_.restore();
  retry_.stop();
  killTimer_.stop();
  if (management_) {
    // Cuts off the handlers first, so that signals from abort() do not reach an engine that is
    // being taken down.
    management_->disconnect();
    management_->abort();
    management_.reset();
  }
  if (process_ && process_->running()) process_->signalGroup(SIGKILL);
  std::error_code ignored;
  // The paths are still empty when start() ended before it had named them.
  if (!configFile_.empty()) std::filesystem::remove(configFile_, ignored);
  if (!socketFile_.empty()) std::filesystem::remove(socketFile_, ignored);
  if (std::filesystem::exists(recordFile_)) {
    // A process that was just sent SIGKILL can still count as running. Its record then stays, as
    // it holds the pid and routes.
    if (process_ && process_->running()) return;  // the next start cleans it
    if (auto line = cleanEngineLeftovers(recordFile_)) note(*line);
  }
}

std::optional<Data> OpenVpnEngine::message(const Data& data, std::int64_t now) {
  heardFramework(now);
  if (status() != NEVPNStatus::connected) return std::nullopt;
  return recorder_->statisticsAnswer(data, connectedAt_, counters_);
}

void OpenVpnEngine::tick(std::int64_t now) {
  // openvpn's own byte counts move the traffic text; a tick only keeps the clock.
  heardFramework(now);
}

// Unlike stop(), this ends with an error, and no disconnecting status is reported while the
// process shuts down.
void OpenVpnEngine::drop(std::int64_t now) {
  heardFramework(now);
  halt("Connection dropped");
}

// The status does not change here: it follows when openvpn sends its RECONNECTING line.
void OpenVpnEngine::reassert(std::int64_t now) {
  heardFramework(now);
  // A real reconnect: openvpn restarts its connection without ending.
  if (status() == NEVPNStatus::connected) send("signal SIGUSR1");
}

void OpenVpnEngine::stop(std::int64_t now) {
  heardFramework(now);
  if (finished() || stopping_) return;
  if (!process_ || !process_->running()) return end(std::nullopt);
  recorder_->disconnecting();
  report(NEVPNStatus::disconnecting);
  // An end the user asked for is no failure: a reason noted earlier is dropped, and halt() gets
  // none, so the exit is reported without an error.
  endError_.reset();
  halt(std::nullopt);
}

}  // namespace selvane::netext::extension
