/*
 * Keeps at most one v2ray process for the app and turns what happens to it into stages and a
 * status text. connect checks the request, replaces the old engine and starts the new one;
 * awaitReady polls its SOCKS port, proveThePath sends a request through it with curl, and
 * onProbeEnd decides between "connected" and fail. The engine's exit comes back to onEngineExit,
 * which reads replacing_, stopping_ and error_ to choose between silence, "disconnected" and
 * "error", so these must be set before a process is ended. Process and timer callbacks hold weak
 * pointers, so the peer has to be owned by a shared_ptr.
 */
#include "tunnel_peers/v2ray_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "platform/config/config_file.h"
#include "platform/http/trusted_ca.h"
#include "platform/logging/log.h"
#include "tunnel_peers/runtime_folder.h"

namespace selvane::peers {

namespace {

using namespace std::chrono_literals;
using channels::EncodableValue;

// With the default readyTimeout of ten seconds, about a hundred tries fit in.
constexpr auto kProbeInterval = 100ms;

// Whether something accepts connections on 127.0.0.1:`port` (loopback
// answers at once, so this does not wait).
bool accepts(int port) {
  // Close-on-exec keeps this socket from being inherited by programs started from this process.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // No SOCKS exchange takes place: a connection shows that something listens, not that the node
  // works.
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Whether 127.0.0.1:`port` can be bound now.
bool portFree(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  // Lets the bind succeed over old connections still in TIME_WAIT, for instance from the engine
  // just replaced, while a live listener still makes it fail.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// The engine's last meaningful output line, for an error text.
std::string lastLine(const std::filesystem::path& log) {
  std::string text = tailOf(log, 2048);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  // Works only because trailing line ends were cut first; otherwise the text after the last
  // newline would be empty. "a\nfailed\n" gives "failed".
  const std::size_t start = text.rfind('\n');
  std::string line = start == std::string::npos ? text : text.substr(start + 1);
  // The end of an overlong line is kept, not its start.
  if (line.size() > 300) line = line.substr(line.size() - 300);
  return line;
}

// The host and port of a URL, for messages ("https://h:1/x" gives "h:1").
std::string authorityOf(const std::string& url) {
  const std::size_t start = url.find("://");
  const std::size_t from = start == std::string::npos ? 0 : start + 3;
  const std::size_t end = url.find_first_of("/?#", from);
  return url.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

}  // namespace

std::optional<std::string> V2RayPeer::acceptableProbeUrl(const std::string& text) {
  if (!text.starts_with("https://") && !text.starts_with("http://")) return std::nullopt;
  // unsigned char matters here: as negative chars, bytes from 0x80 up would fall under the 0x20
  // limit and be refused.
  for (const unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  }
  if (authorityOf(text).empty()) return std::nullopt;
  return text;
}

V2RayPeer::V2RayPeer(Options options) : options_(std::move(options)) {}

V2RayPeer::~V2RayPeer() { shutdown(); }

// Files go last, once the processes using them are dropped. replacing_ covers the resets, so an
// exit callback that runs meanwhile changes no stage. The destructor calls this too, and a second
// call finds nothing left to end.
void V2RayPeer::shutdown() {
  readyTimer_.cancel();
  starting_.release();
  querying_.release();
  proving_.release();
  replacing_ = true;
  probe_.reset();
  statsQuery_.reset();
  engine_.reset();
  replacing_ = false;
  forgetFiles();
}

// Tells of a held engine object, not of a live one: after an exit the object stays until the next
// connect, disconnect or shutdown. engineRunning answers whether it is alive.
std::optional<pid_t> V2RayPeer::enginePid() const {
  if (!engine_) return std::nullopt;
  return engine_->pid();
}

// Must not be called from the constructor, where weak_from_this is still empty.
void V2RayPeer::registerWith(channels::BinaryMessenger& messenger) {
  serve(messenger, kControlChannel, kStageChannel, weak_from_this());
}

// Document, programs and probe address are all checked before the old engine is touched, so a
// request refused for one of these leaves a running connection as it was.
void V2RayPeer::connect(const EncodableValue& arguments, const channels::MethodResult& result) {
  const auto document = channels::getText(arguments, "config_json");
  if (!document || document->empty()) {
    result.error("INVALID_ARGUMENTS", "The V2Ray configuration (config_json) is missing");
    return;
  }
  const auto program = findProgram("v2ray");
  if (!program) {
    result.error("ENGINE_MISSING", "The v2ray program is not installed on this system");
    return;
  }
  V2RayPlan plan;
  try {
    plan = planV2Ray(*document, options_.socksPort, freeLoopbackPort());
  } catch (const UnsupportedDocument& e) {
    platform::logWarn(e.what());
    result.error("UNSUPPORTED_CONFIG", e.what());
    return;
  } catch (const InvalidDocument& e) {
    result.error("INVALID_CONFIG", e.what());
    return;
  }

  // The request that proves the path: without a place to send it no
  // connection could ever be shown as working, so none is started.
  std::optional<std::string> probeUrl = options_.probeUrl;
  // An address from the options wins; the configuration file is asked only when it is loaded.
  if (!probeUrl && platform::ConfigFile::isLoaded()) probeUrl = platform::ConfigFile::get("API_BASE_URL");
  if (!probeUrl || !acceptableProbeUrl(*probeUrl)) {
    result.error("NO_PROBE_TARGET",
                 "No API address (API_BASE_URL, http or https) to prove a V2Ray path with; nothing was started");
    return;
  }
  // proveThePath looks curl up again, but checking here avoids starting an engine whose path could
  // not be proven.
  if (!findProgram("curl")) {
    result.error("ENGINE_MISSING", "The curl program, which proves a V2Ray path, is not installed on this system");
    return;
  }

  // One engine at a time: a new connection replaces the running one, whose
  // end is not reported.
  readyTimer_.cancel();
  starting_.release();
  proving_.release();
  // While this is set, onEngineExit and onProbeEnd return early, so the old processes cannot
  // change the stage or error of the new connection.
  replacing_ = true;
  probe_.reset();
  statsQuery_.reset();
  querying_.release();
  engine_.reset();
  replacing_ = false;
  forgetFiles();
  // Old results must go: refreshTraffic keeps the larger count, so totals left from the previous
  // engine would hide the new engine's smaller ones.
  error_.reset();
  traffic_ = {};
  stopping_ = false;
  probeUrl_ = *probeUrl;

  // Tested only after the old engine is dropped, since that engine may have held this very port.
  if (!portFree(plan.socksPort)) {
    const std::string message =
        "The SOCKS port 127.0.0.1:" + std::to_string(plan.socksPort) + " is in use by another program";
    error_ = message;
    result.error("PORT_IN_USE", message);
    return;
  }
  try {
    const auto folder = runtimeFolder();
    configFile_ = writePrivateFile(folder, "v2ray", ".json", plan.document);
    logFile_ = privatePath(folder, "v2ray", ".log");
    ChildLaunch launch;
    launch.program = *program;
    launch.arguments = {"-config", configFile_.string()};
    launch.environment = minimalEnvironment();
    // The authorities the app trusts (a local backend's test CA) beside the
    // system's, which the engine still reads from the system's folders.
    if (const std::string pem = platform::http::trustedCaCertificatesPem(); !pem.empty()) {
      caFile_ = writePrivateFile(folder, "v2ray-ca", ".pem", pem);
      launch.environment.push_back("SSL_CERT_FILE=" + caFile_.string());
    }
    launch.outputFile = logFile_;
    // Stored before the start because the readiness poll, the probe and the traffic query read
    // their ports from plan_.
    plan_ = plan;
    // The peer owns the process, which holds this callback; a shared pointer in it would keep both
    // alive for good.
    std::weak_ptr<V2RayPeer> weak = weak_from_this();
    engine_ = ChildProcess::start(launch, [weak](int status) {
      if (auto self = weak.lock()) self->onEngineExit(status);
    });
  } catch (const std::exception& e) {
    // The configuration may already be on disk when a later step throws.
    forgetFiles();
    error_ = e.what();
    result.error("START_FAILED", e.what());
    return;
  }
  stage_->set("connecting");
  // Success means only that the engine was started. Whether the path works is told later, through
  // the stage.
  result.success();
  awaitReady();
}

void V2RayPeer::awaitReady() {
  // Held for the length of the wait. The poll releases it when the port opens or time runs out; if
  // the engine ends first, onEngineExit does.
  starting_ = async::Scheduler::current().beginIo();
  const auto deadline = async::now() + options_.readyTimeout;
  std::weak_ptr<V2RayPeer> weak = weak_from_this();
  readyTimer_ = async::Timer::periodic(kProbeInterval, [weak, deadline](async::Timer& timer) {
    auto self = weak.lock();
    if (!self || !self->engineRunning()) {
      timer.cancel();
      return;
    }
    // Tried before the deadline is looked at, so a port that opens at the last moment still
    // counts.
    if (accepts(self->plan_.socksPort)) {
      timer.cancel();
      self->starting_.release();
      self->proveThePath();
      return;
    }
    if (async::now() >= deadline) {
      timer.cancel();
      self->starting_.release();
      self->fail("The V2Ray engine did not open its SOCKS port");
    }
  });
}

// A real request through the SOCKS port, over the node, to the app's API
// host. Any HTTP answer proves the path (the host's own status does not
// matter); the certificate is checked against the authorities the app trusts,
// so a node that answers for someone else does not pass either.
void V2RayPeer::proveThePath() {
  const auto program = findProgram("curl");
  if (!program) {
    fail("The curl program, which proves a V2Ray path, is not installed on this system");
    return;
  }
  const std::string seconds = std::to_string(options_.probeTimeout.count());
  ChildLaunch launch;
  launch.program = *program;
  // Without --fail, curl exits with 0 for a 404 as well, which is how any answer counts.
  // --socks5-hostname leaves the name lookup to the proxy, so the test does not depend on local
  // DNS, and --show-error keeps the error line that onProbeEnd quotes.
  launch.arguments = {"--silent", "--show-error", "--output", "/dev/null", "--max-time", seconds,
                      "--proto", "=https,http", "--max-redirs", "0",
                      "--socks5-hostname", "127.0.0.1:" + std::to_string(plan_.socksPort)};
  if (!caFile_.empty()) {
    // --cacert takes the place of curl's default bundle, so the system folder is named too;
    // otherwise hosts with public certificates would fail.
    launch.arguments.insert(launch.arguments.end(), {"--cacert", caFile_.string(), "--capath", "/etc/ssl/certs"});
  }
  launch.arguments.push_back(probeUrl_);
  launch.environment = minimalEnvironment();
  try {
    probeLog_ = privatePath(runtimeFolder(), "v2ray-probe", ".log");
    launch.outputFile = probeLog_;
    std::weak_ptr<V2RayPeer> weak = weak_from_this();
    proving_ = async::Scheduler::current().beginIo();
    probe_ = ChildProcess::start(launch, [weak](int status) {
      auto self = weak.lock();
      if (!self) return;
      self->proving_.release();
      self->onProbeEnd(status);
      // Dropped in a later turn: its exit callback is running now.
      async::Scheduler::current().post([weak] {
        if (auto peer = weak.lock(); peer && peer->probe_ && !peer->probe_->running()) peer->probe_.reset();
      });
    });
    // A backstop for a curl that ignores its own limit: with the default of 8 s it acts after 10
    // s, leaving curl time to end first and write its reason.
    probe_->killAfter(std::chrono::duration_cast<std::chrono::milliseconds>(options_.probeTimeout) + 2s);
  } catch (const std::exception& e) {
    proving_.release();
    fail(std::string("The V2Ray path could not be proven: ") + e.what());
  }
}

void V2RayPeer::onProbeEnd(int status) {
  // Read before the file is removed, as the failure message below quotes it.
  const std::string line = lastLine(probeLog_);
  std::error_code ignored;
  std::filesystem::remove(probeLog_, ignored);
  probeLog_.clear();
  // Whoever replaced or stopped the engine sets the stage, so a late probe result is dropped, even
  // a good one.
  if (replacing_ || !engineRunning() || stopping_) return;
  // An exit code exists only after a normal exit; a curl killed by a signal goes on to fail.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    platform::logOk("V2Ray path proven to " + authorityOf(probeUrl_) + "; proxy ready on socks5://127.0.0.1:" +
                    std::to_string(plan_.socksPort) + " (programs must be pointed at it)");
    stage_->set("connected");
    return;
  }
  fail("The V2Ray node did not carry a request to " + authorityOf(probeUrl_) + " within " +
       std::to_string(options_.probeTimeout.count()) + " s (" + describeExit(status) + ")" +
       (line.empty() ? "" : ": " + line));
}

// Ends a connection that never came up: the reason is kept for `status`, and
// the engine's end turns the stage to "error".
void V2RayPeer::fail(std::string message) {
  // Set before the engine is ended, because onEngineExit keeps a reason it finds and builds its
  // own only when there is none.
  error_ = std::move(message);
  platform::logError(*error_);
  stopping_ = false;
  // With a live engine, the files and the "error" stage are left to onEngineExit. Without one no
  // exit will follow, so both are dealt with here.
  if (engine_ && engine_->running()) {
    engine_->terminate();
  } else {
    forgetFiles();
    stage_->set("error");
  }
}

// Handles each end of the engine, asked for or not. engine_ itself is not reset here, because this
// runs inside that object's exit callback.
void V2RayPeer::onEngineExit(int status) {
  if (replacing_) return;
  readyTimer_.cancel();
  starting_.release();
  proving_.release();
  probe_.reset();
  statsQuery_.reset();
  querying_.release();
  // Set by disconnect, so this end was asked for and is no error, whatever the exit status says.
  if (stopping_) {
    stopping_ = false;
    forgetFiles();
    stage_->set("disconnected");
    return;
  }
  // No reason yet means the engine ended by itself; its exit status and last output line become
  // the reason.
  if (!error_) {
    const std::string line = lastLine(logFile_);
    error_ = "The V2Ray engine ended (" + describeExit(status) + ")" + (line.empty() ? "" : ": " + line);
  }
  platform::logError(*error_);
  // The log has served the error text; the document holds credentials.
  forgetFiles();
  stage_->set("error");
}

void V2RayPeer::disconnect(const channels::MethodResult& result) {
  // Answered before the engine has ended; the caller follows the rest through "disconnecting" and
  // "disconnected".
  result.success();
  if (engineRunning()) {
    // Must come before terminate, or the exit would be reported as an error.
    stopping_ = true;
    readyTimer_.cancel();
    starting_.release();
    proving_.release();
    probe_.reset();
    stage_->set("disconnecting");
    engine_->terminate();
    return;
  }
  // Nothing is running, so no exit callback will come and the stage is set at once.
  engine_.reset();
  forgetFiles();
  stage_->set("disconnected");
}

std::string V2RayPeer::statusText() {
  // Starts a query but does not wait for it, so the counts below come from the last one that
  // finished; the first status after connecting can still show 0.
  refreshTraffic();
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["state"] = stage_->word();
  status["bytes_in"] = traffic_.in;
  status["bytes_out"] = traffic_.out;
  if (error_) status["error"] = *error_;
  return status.dump();
}

void V2RayPeer::refreshTraffic() {
  // A query still held blocks a new one, so frequent status calls do not pile up processes or
  // overwrite the answer file being read.
  if (!engineRunning() || stage_->word() != "connected" || statsQuery_) return;
  const auto program = findProgram("v2ctl");
  if (!program) return;
  try {
    statsFile_ = privatePath(runtimeFolder(), "v2ray-stats", ".txt");
    ChildLaunch launch;
    launch.program = *program;
    // "reset: false" leaves the engine's counters running on as totals, which the comparison with
    // the last values relies on.
    launch.arguments = {"api", "--server=127.0.0.1:" + std::to_string(plan_.apiPort), "StatsService.QueryStats",
                      "pattern: \"\" reset: false"};
    launch.environment = minimalEnvironment();
    launch.outputFile = statsFile_;
    std::weak_ptr<V2RayPeer> weak = weak_from_this();
    querying_ = async::Scheduler::current().beginIo();
    statsQuery_ = ChildProcess::start(launch, [weak](int) {
      auto self = weak.lock();
      if (!self) return;
      const Traffic read = parseStats(tailOf(self->statsFile_, 65536), self->plan_.socksTag);
      // Counters only grow while the engine runs; a failed read keeps the last.
      self->traffic_.in = std::max(self->traffic_.in, read.in);
      // With 5000 stored, a failed read of 0 leaves 5000 and a read of 7000 replaces it.
      self->traffic_.out = std::max(self->traffic_.out, read.out);
      std::error_code ignored;
      std::filesystem::remove(self->statsFile_, ignored);
      self->querying_.release();
      // Dropped in a later turn: its exit callback is running now.
      async::Scheduler::current().post([weak] {
        if (auto peer = weak.lock()) peer->statsQuery_.reset();
      });
    });
    // A query that hangs is ended after two seconds; its exit callback then clears the way for the
    // next one.
    statsQuery_->killAfter(2s);
  } catch (const std::exception& e) {
    querying_.release();
    platform::logWarn(std::string("V2Ray traffic not read: ") + e.what());
  }
}

void V2RayPeer::forgetFiles() {
  std::error_code ignored;
  for (auto* file : {&configFile_, &logFile_, &statsFile_, &caFile_, &probeLog_}) {
    // Errors go into `ignored`, so a file that is already gone does no harm. Clearing the path
    // keeps a later call from removing it again.
    if (!file->empty()) std::filesystem::remove(*file, ignored);
    file->clear();
  }
  // The CA copies are not secret but are not kept either.
  try {
    // Matches by name prefix, so it also finds copies whose path is no longer held in caFile_.
    // Listing the folder can throw, and that is swallowed because the destructor comes through
    // here.
    for (const auto& entry : std::filesystem::directory_iterator(runtimeFolder())) {
      if (entry.path().filename().string().rfind("v2ray-ca-", 0) == 0) std::filesystem::remove(entry.path(), ignored);
    }
  } catch (const std::exception&) {
  }
}

}  // namespace selvane::peers
