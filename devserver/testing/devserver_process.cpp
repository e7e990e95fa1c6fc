/*
 * Runs the devserver as a child process for a test and talks to it over loopback. The constructor
 * turns the options into command-line arguments, starts the program and blocks until its ready
 * line gives the two ports, so a constructed object can be called at once. The admin methods all
 * go through call(), which opens a new socket for each exchange and repeats the API token the
 * child was started with. The destructor stops the child.
 */
#include "devserver/testing/devserver_process.h"

#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <QTcpSocket>
#include <chrono>
#include <regex>
#include <stdexcept>

namespace selvane::devserver::testing {

// Holding the QProcess here keeps Qt headers out of the public header.
struct DevServerProcess::Process {
  QProcess process;
};

std::filesystem::path DevServerProcess::certificateDir() { return SELVANE_DEVSERVER_CERT_DIR; }
std::filesystem::path DevServerProcess::caFile() { return certificateDir() / "ca.pem"; }

DevServerProcess::DevServerProcess(DevServerOptions options) : process_(std::make_unique<Process>()) {
  // Port 0 lets the system pick a free port, so servers running side by side do not collide.
  QStringList args{"--host", "127.0.0.1", "--http-port", "0", "--nodes", QString::number(options.nodes),
                   "--hash-iterations", QString::number(options.hashIterations)};
  // The name selects a matching pair: "expired" gives expired.pem and expired.key. Without a name
  // the server opens no TLS port and reports https=0.
  if (!options.certificate.empty()) {
    const auto dir = certificateDir();
    args << "--https-port" << "0"
         << "--cert" << QString::fromStdString((dir / (options.certificate + ".pem")).string()) << "--key"
         << QString::fromStdString((dir / (options.certificate + ".key")).string()) << "--ca"
         << QString::fromStdString(caFile().string());
  }
  if (!options.apiToken.empty()) args << "--api-token" << QString::fromStdString(options.apiToken);
  apiToken_ = options.apiToken;
  if (options.logSecrets) args << "--log-secrets";
  // These come last, and the server's parser lets a later single-value option overwrite an earlier
  // one, so an extra "--nodes 5" beats options.nodes.
  for (const auto& extra : options.extraArguments) args << QString::fromStdString(extra);

  auto& p = process_->process;
  // Standard output must stay readable for the ready line; only error output passes through to the
  // test's own.
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // A test that dies (a crash, a time-out) takes its server with it.
  p.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
  p.start(SELVANE_DEVSERVER_EXECUTABLE, args);
  if (!p.waitForStarted(30000)) throw std::runtime_error("the devserver did not start");

  // The server prints one line with its ports once it listens.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string output;
  static const std::regex kReady(R"(selvane-devserver ready http=(\d+) https=(\d+))");
  // The matches point into output, so they are read before output changes again.
  std::smatch m;
  while (!std::regex_search(output, m, kReady)) {
    // A child that exits early, for instance on a bad option, ends the wait without using up the
    // full minute.
    if (std::chrono::steady_clock::now() > deadline || p.state() == QProcess::NotRunning) {
      throw std::runtime_error("the devserver did not report its ports; output: " + output);
    }
    p.waitForReadyRead(1000);
    output += p.readAllStandardOutput().toStdString();
  }
  httpPort_ = std::stoi(m[1].str());
  httpsPort_ = std::stoi(m[2].str());
}

// Asks with SIGTERM first and kills after ten seconds. If the constructor throws, this does not
// run, and QProcess's own destructor kills the child.
DevServerProcess::~DevServerProcess() {
  auto& p = process_->process;
  if (p.state() != QProcess::NotRunning) {
    p.terminate();
    if (!p.waitForFinished(10000)) {
      p.kill();
      p.waitForFinished(10000);
    }
  }
}

std::string DevServerProcess::httpUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
std::string DevServerProcess::httpsUrl() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }

DevServerProcess::Answer DevServerProcess::call(const std::string& method, const std::string& path,
                                                const std::string& body) {
  QTcpSocket socket;
  socket.connectToHost("127.0.0.1", static_cast<quint16>(httpPort_));
  if (!socket.waitForConnected(10000)) throw std::runtime_error("cannot reach the devserver");
  // The path is sent as given, so callers must percent-encode it. "Connection: close" asks the
  // server to end the connection, which marks the end of the reply.
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!body.empty()) request += "Content-Type: application/json\r\n";
  if (!apiToken_.empty()) request += "X-API-Token: " + apiToken_ + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  socket.write(request.data(), static_cast<qint64>(request.size()));
  QByteArray reply;
  // Bytes can remain buffered after the peer disconnects, so the loop also runs while any are
  // left. Ten silent seconds end it with whatever has arrived.
  while (socket.state() == QAbstractSocket::ConnectedState || socket.bytesAvailable() > 0) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(10000)) break;
    reply += socket.readAll();
  }
  reply += socket.readAll();
  const std::string text = reply.toStdString();
  Answer answer;
  const auto sp = text.find(' ');
  if (sp == std::string::npos) throw std::runtime_error("no answer from the devserver");
  // In "HTTP/1.1 201 Created" the first space is at index 8, so the three characters from index 9
  // give 201.
  answer.status = std::stoi(text.substr(sp + 1, 3));
  const auto bodyStart = text.find("\r\n\r\n");
  if (bodyStart != std::string::npos) answer.body = text.substr(bodyStart + 4);
  return answer;
}

void DevServerProcess::addFault(const Json& fault) {
  auto answer = call("POST", "/__admin/faults", fault.dump());
  if (answer.status != 201) throw std::runtime_error("fault refused: " + answer.body);
}

// The status is not checked; an exception comes only from a failed exchange.
void DevServerProcess::clearFaults() { call("DELETE", "/__admin/faults"); }

Json DevServerProcess::requests() { return Json::parse(call("GET", "/__admin/requests").body); }

void DevServerProcess::clearRequests() { call("DELETE", "/__admin/requests"); }

}  // namespace selvane::devserver::testing
