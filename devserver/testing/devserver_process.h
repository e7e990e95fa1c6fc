#pragma once

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace selvane::devserver::testing {

using Json = nlohmann::ordered_json;

struct DevServerOptions {
  // Which certificate of the test set the HTTPS side presents ("server",
  // "expired", "notyet", "mismatch", "selfsigned"); empty: no HTTPS.
  std::string certificate = "server";
  std::string apiToken;
  int nodes = 64;
  // Low for tests: hashing stays salted PBKDF2, only cheaper.
  int hashIterations = 1000;
  // The request log keeps secrets as sent, so tests can check what a client
  // sent (the devserver redacts them otherwise).
  bool logSecrets = true;
  std::vector<std::string> extraArguments;
};

// The devserver as a child process on free loopback ports, for one test or
// fixture. Its admin calls are plain blocking loopback exchanges that do not
// go through the HTTP layer under test.
class DevServerProcess {
 public:
  explicit DevServerProcess(DevServerOptions options = {});
  ~DevServerProcess();
  DevServerProcess(const DevServerProcess&) = delete;
  DevServerProcess& operator=(const DevServerProcess&) = delete;

  int httpPort() const { return httpPort_; }
  int httpsPort() const { return httpsPort_; }
  // "http://127.0.0.1:PORT" and "https://127.0.0.1:PORT" (no trailing slash).
  std::string httpUrl() const;
  std::string httpsUrl() const;

  // The folder of the test certificates, and the test CA in it.
  static std::filesystem::path certificateDir();
  static std::filesystem::path caFile();

  // Fault switches (see devserver/README.md for the JSON form).
  void addFault(const Json& fault);
  void clearFaults();
  // Requests the server received, oldest first: method, path, query,
  // headers ([[name, value], ...] in order), body, secure.
  Json requests();
  void clearRequests();

  // One blocking exchange with the server (admin and set-up calls only).
  struct Answer {
    int status = 0;
    std::string body;
  };
  Answer call(const std::string& method, const std::string& path, const std::string& body = "");

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  int httpPort_ = 0;
  int httpsPort_ = 0;
  std::string apiToken_;  // sent with every call when set (the admin calls need it)
};

}  // namespace selvane::devserver::testing
