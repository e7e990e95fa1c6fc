/*
 * Runs the openconnect program for one connection at a time and turns what it prints into stage
 * words. connect() checks the arguments and the privilege, clears the previous run and starts the
 * child; a periodic timer then reads the log file, where the assigned address and refusals appear.
 * onEngineExit() settles the final stage, telling a requested stop from a failure by stopping_,
 * refused_ and error_. Each run has its own log file, read offset and interface name, all reset
 * before the next start.
 */
#include "tunnel_peers/openconnect_peer.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/http/trusted_ca.h"
#include "platform/logging/log.h"
#include "tunnel_peers/runtime_folder.h"

namespace selvane::peers {

namespace {

using namespace std::chrono_literals;
using channels::EncodableValue;

constexpr int kCapNetAdmin = 12;

// A value that goes on the engine's command line or input must be one line
// that cannot be read as an option.
void checkValue(const std::string& key, const std::string& value, bool secret) {
  // Read as unsigned, so the bytes of UTF-8 text (0x80 and up) do not turn negative and fall below
  // 0x20.
  for (unsigned char c : value) {
    if (c < 0x20 || c == 0x7f) throw std::invalid_argument("The OpenConnect " + key + " holds a control character");
  }
  // A secret may start with a dash, because it travels on standard input where nothing parses
  // options.
  if (!secret && !value.empty() && value.front() == '-') {
    throw std::invalid_argument("The OpenConnect " + key + " must not start with \"-\"");
  }
}

// Missing, null and empty values all come back as nullopt, so callers need only one test; a value
// of another type throws instead of counting as absent.
std::optional<std::string> optionalText(const EncodableValue& arguments, const std::string& key, bool secret) {
  const EncodableValue* value = channels::getValue(arguments, key);
  if (!value || value->isNull()) return std::nullopt;
  const std::string* text = value->text();
  if (!text) throw std::invalid_argument("The OpenConnect " + key + " is not text");
  checkValue(key, *text, secret);
  if (text->empty()) return std::nullopt;
  return *text;
}

// The device's received and sent bytes, from this network namespace's own
// table (sysfs shows the namespace it was mounted in).
std::pair<std::uint64_t, std::uint64_t> counters(const std::string& interface) {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The table's two heading lines hold no colon, so they drop out here.
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name != interface) continue;
    std::istringstream fields(line.substr(colon + 1));
    // Each row has eight receive columns before the transmit ones, so index 0 is the bytes
    // received and index 8 the bytes sent. A column that cannot be read leaves its value at zero.
    std::uint64_t values[9] = {};
    for (auto& value : values) fields >> value;
    return {values[0], values[8]};
  }
  return {0, 0};
}

bool deviceExists(const std::string& interface) {
  std::ifstream in("/proc/net/dev");
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    if (name == interface) return true;
  }
  return false;
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

OpenConnectRequest readOpenConnectRequest(const EncodableValue& arguments) {
  OpenConnectRequest request;
  const auto url = optionalText(arguments, "server_url", false);
  if (!url) throw std::invalid_argument("The OpenConnect server_url is missing");
  if (url->rfind("https://", 0) != 0 || url->size() <= 8 || url->find(' ') != std::string::npos) {
    throw std::invalid_argument("The OpenConnect server_url must be an https:// address");
  }
  request.serverUrl = *url;
  request.username = optionalText(arguments, "username", false);
  request.password = optionalText(arguments, "password", true);
  request.authGroup = optionalText(arguments, "auth_group", false);
  request.serverCert = optionalText(arguments, "servercert", false);
  const auto method = optionalText(arguments, "auth_method", false);
  if (method && *method != "password") {
    throw std::invalid_argument("The OpenConnect engine here signs in with a password only");
  }
  // Options this engine does not take are refused rather than dropped, so the app learns that its
  // setting would have no effect. Empty values pass as not given. Reading them as secret skips the
  // dash check, so a value like "-x" gets this message too.
  for (const char* key : {"cert_path", "cert_password", "ca_path"}) {
    if (optionalText(arguments, key, true)) {
      throw std::invalid_argument(std::string("The OpenConnect engine here takes no ") + key);
    }
  }
  return request;
}

std::vector<std::string> openConnectArguments(const OpenConnectRequest& request, const std::string& interface,
                                              const std::optional<std::filesystem::path>& caFile) {
  std::vector<std::string> arguments = {"--non-inter", "--protocol=anyconnect", "--interface=" + interface};
  if (request.password) arguments.push_back("--passwd-on-stdin");
  if (request.username) arguments.push_back("--user=" + *request.username);
  if (request.authGroup) arguments.push_back("--authgroup=" + *request.authGroup);
  if (request.serverCert) arguments.push_back("--servercert=" + *request.serverCert);
  if (caFile) arguments.push_back("--cafile=" + caFile->string());
  // Ends the options: whatever follows is read as the server address.
  arguments.push_back("--");
  arguments.push_back(request.serverUrl);
  return arguments;
}

std::string openConnectInput(const OpenConnectRequest& request) {
  return request.password ? *request.password + "\n" : std::string();
}

std::optional<std::string> missingTunnelPrivilege() {
  std::ifstream status("/proc/self/status");
  std::string line;
  bool capable = false;
  while (std::getline(status, line)) {
    if (line.rfind("CapEff:", 0) != 0) continue;
    try {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      // CapEff is a hexadecimal mask with one bit per capability. With 0000000000001000, shifting
      // right by 12 leaves 1, so the capability is there; with 0000000000000800 it leaves 0.
      capable = (mask >> kCapNetAdmin) & 1ULL;
    } catch (const std::exception&) {
      capable = false;
    }
  }
  if (!capable) return std::string("CAP_NET_ADMIN");
  if (::access("/dev/net/tun", R_OK | W_OK) != 0) return std::string("access to /dev/net/tun");
  return std::nullopt;
}

OpenConnectPeer::OpenConnectPeer(Options options) : options_(std::move(options)) {}

OpenConnectPeer::~OpenConnectPeer() { shutdown(); }

// The engine goes before its files, as its destructor returns only after the child has been
// reaped, so nothing is still writing to the log when it is removed. A second call finds
// everything empty, which matters because the destructor calls this again.
void OpenConnectPeer::shutdown() {
  outputTimer_.cancel();
  starting_.release();
  engine_.reset();
  forgetFiles();
}

std::optional<pid_t> OpenConnectPeer::enginePid() const {
  if (!engine_) return std::nullopt;
  return engine_->pid();
}

void OpenConnectPeer::registerWith(channels::BinaryMessenger& messenger) {
  // weak_from_this() needs a peer already owned by a shared_ptr; otherwise the pointer is empty
  // and each control call would answer "not implemented".
  serve(messenger, kControlChannel, kStageChannel, weak_from_this());
}

// The arguments, the privilege and the program are all checked before the running engine is
// touched, so a connect refused by these checks leaves an existing tunnel up. Success means only
// that the engine was started; whether it connects is told later through the stage words.
void OpenConnectPeer::connect(const EncodableValue& arguments, const channels::MethodResult& result) {
  OpenConnectRequest request;
  try {
    request = readOpenConnectRequest(arguments);
  } catch (const std::invalid_argument& e) {
    result.error("INVALID_ARGUMENTS", e.what());
    return;
  }
  if (const auto missing = options_.missingPrivilege ? options_.missingPrivilege() : std::nullopt) {
    const std::string message = "OpenConnect needs the " + *missing +
                                " privilege to create its tunnel device; run the app as root or grant it "
                                "CAP_NET_ADMIN";
    platform::logError(message);
    error_ = message;
    result.error("PERMISSION_DENIED", message, channels::EncodableMap{{"missing", *missing}});
    return;
  }
  const auto program = findProgram("openconnect");
  if (!program) {
    result.error("ENGINE_MISSING", "The openconnect program is not installed on this system");
    return;
  }

  // Ends the previous run completely before its state is reused: the reset waits for the old
  // child, and the read offset returns to 0 because the new run writes a new log.
  outputTimer_.cancel();
  starting_.release();
  engine_.reset();
  forgetFiles();
  error_.reset();
  tunnelIp_.reset();
  refused_ = false;
  stopping_ = false;
  readUpTo_ = 0;
  try {
    const auto folder = runtimeFolder();
    std::optional<std::filesystem::path> caFile;
    // With no certificates to pass on, caFile stays unset and --cafile is left off the command
    // line.
    if (const std::string pem = platform::http::trustedCaCertificatesPem(); !pem.empty()) {
      caFile_ = writePrivateFile(folder, "openconnect-ca", ".pem", pem);
      caFile = caFile_;
    }
    logFile_ = privatePath(folder, "openconnect", ".log");
    // The file name is a dash and 16 hex digits, and substr(1, 6) skips the dash and takes six of
    // them: "-3fa9c1..." gives "selvoc3fa9c1". That is 12 characters, within the 15 Linux allows
    // for an interface name.
    interface_ = "selvoc" + privatePath(folder, "", "").filename().string().substr(1, 6);
    ChildLaunch launch;
    launch.program = *program;
    launch.arguments = openConnectArguments(request, interface_, caFile);
    launch.environment = minimalEnvironment();
    launch.standardInput = openConnectInput(request);
    launch.outputFile = logFile_;
    // The peer owns the engine and the engine owns this callback, so a strong pointer here would
    // be a cycle that keeps both alive.
    std::weak_ptr<OpenConnectPeer> weak = weak_from_this();
    engine_ = ChildProcess::start(launch, [weak](int status) {
      if (auto self = weak.lock()) self->onEngineExit(status);
    });
  } catch (const std::exception& e) {
    // The CA file may already be written when the start fails, so it is removed here; no exit
    // callback will come to do it.
    forgetFiles();
    error_ = e.what();
    result.error("START_FAILED", e.what());
    return;
  }
  stage_->set("connecting");
  result.success();
  watchOutput();
}

void OpenConnectPeer::watchOutput() {
  // Marks an operation in flight for the loop until the tunnel is up, the time runs out or the
  // engine exits.
  starting_ = async::Scheduler::current().beginIo();
  const auto deadline = async::now() + options_.connectTimeout;
  std::weak_ptr<OpenConnectPeer> weak = weak_from_this();
  outputTimer_ = async::Timer::periodic(100ms, [weak, deadline](async::Timer& timer) {
    auto self = weak.lock();
    if (!self || !self->engineRunning()) {
      timer.cancel();
      return;
    }
    self->readOutput();
    if (self->stage_->word() == "connected") {
      self->starting_.release();
      // Still read now and then: a refused re-key or a drop is written there.
      return;
    }
    // Reached only while not yet connected, so the deadline never ends a tunnel that came up.
    // stopping_ stays false, so onEngineExit() reports a failure and keeps the message set here.
    if (async::now() >= deadline) {
      timer.cancel();
      self->starting_.release();
      self->error_ = "The OpenConnect server did not connect in time";
      self->engine_->terminate();
    }
  });
}

void OpenConnectPeer::readOutput() {
  const std::string text = tailOf(logFile_, 1 << 20);
  std::istringstream lines(text.size() > readUpTo_ ? text.substr(readUpTo_) : std::string());
  // The offset moves just past the last line end, so an unfinished line is scanned now and again
  // once more of it is there. For "abc\nde" it becomes 4, and the next read starts at "de".
  readUpTo_ = text.rfind('\n') == std::string::npos ? readUpTo_ : text.rfind('\n') + 1;
  std::string line;
  while (std::getline(lines, line)) {
    if (stage_->word() == "connecting" &&
        (contains(line, "POST https://") || contains(line, "Please enter your") || contains(line, "XML POST"))) {
      stage_->set("authenticating");
    }
    if (contains(line, "Login failed") || contains(line, "Failed to complete authentication") ||
        contains(line, "Authentication failed")) {
      refused_ = true;
    }
    for (const char* marker : {"Configured as ", "Connected as "}) {
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      std::string address = line.substr(at + std::string(marker).size());
      address = address.substr(0, address.find_first_of(", "));
      tunnelIp_ = address;
    }
  }
  // Up once the engine has its address and the device is there for traffic.
  if (tunnelIp_ && stage_->word() != "connected" && deviceExists(interface_)) {
    platform::logOk("OpenConnect tunnel up on " + interface_);
    stage_->set("connected");
  }
}

void OpenConnectPeer::onEngineExit(int status) {
  // Reads what was written since the last tick while the log still exists; a refusal printed just
  // before the exit would otherwise be reported as a plain error.
  readOutput();
  outputTimer_.cancel();
  starting_.release();
  if (stopping_) {
    stopping_ = false;
    forgetFiles();
    stage_->set("disconnected");
    return;
  }
  // Reduces the log's tail to its last line for the message: "first\nsecond\n" loses its line end
  // and then gives "second".
  std::string last = tailOf(logFile_, 2048);
  while (!last.empty() && (last.back() == '\n' || last.back() == ' ')) last.pop_back();
  if (const auto at = last.rfind('\n'); at != std::string::npos) last = last.substr(at + 1);
  // A message already set, such as the connect timeout, tells more than the exit status that
  // followed from it, so it is kept.
  if (!error_) {
    error_ = refused_ ? std::string("The OpenConnect server refused the login")
                      : "OpenConnect ended (" + describeExit(status) + ")" + (last.empty() ? "" : ": " + last);
  }
  platform::logError(*error_);
  forgetFiles();
  stage_->set(refused_ ? "denied" : "error");
}

void OpenConnectPeer::disconnect(const channels::MethodResult& result) {
  // Answered at once, without waiting for the engine. While one is running, "disconnected" follows
  // from onEngineExit(), which needs stopping_ set before the child ends.
  result.success();
  if (engineRunning()) {
    stopping_ = true;
    stage_->set("disconnecting");
    engine_->terminate();
    return;
  }
  engine_.reset();
  forgetFiles();
  stage_->set("disconnected");
}

std::string OpenConnectPeer::statusText() {
  nlohmann::ordered_json status = nlohmann::ordered_json::object();
  status["state"] = stage_->word();
  // Outside a live connection the byte counts are zero and the address is left out, though
  // tunnelIp_ may still hold the last run's value.
  const bool up = engineRunning() && stage_->word() == "connected";
  const auto [in, out] = up ? counters(interface_) : std::pair<std::uint64_t, std::uint64_t>{0, 0};
  status["bytes_in"] = in;
  status["bytes_out"] = out;
  if (tunnelIp_ && up) status["tunnel_ip"] = *tunnelIp_;
  if (error_) status["error"] = *error_;
  return status.dump();
}

// Clearing each path makes a repeated call do nothing, so every way a run can end may call this.
void OpenConnectPeer::forgetFiles() {
  std::error_code ignored;
  for (auto* file : {&logFile_, &caFile_}) {
    if (!file->empty()) std::filesystem::remove(*file, ignored);
    file->clear();
  }
}

}  // namespace selvane::peers
