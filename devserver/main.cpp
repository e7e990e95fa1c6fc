// selvane-devserver: the local backend for running the app and for tests.
// See devserver/README.md for the endpoints and options.
#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include "devserver/backend.h"
#include "devserver/http_server.h"

using namespace selvane::devserver;

namespace {

void usage() {
  std::fputs(
      "usage: selvane-devserver [--host 127.0.0.1] [--http-port N] [--https-port N]\n"
      "         [--cert FILE --key FILE] [--ca FILE] [--api-token TOKEN] [--nodes N] [--seed N]\n"
      "         [--db FILE] [--hash-iterations N] [--latest-version V] [--fault JSON]... [--verbose] [--log-secrets]\n"
      "         [--tunnel-endpoint IPV4]\n"
      "       selvane-devserver --generate-catalogue N [--form legacy|protocols|v2ray-server|wireguard-server] [--seed N]\n",
      stderr);
}

QByteArray readAll(const std::string& file) {
  QFile in(QString::fromStdString(file));
  if (!in.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + file);
  return in.readAll();
}

bool isLoopback(const std::string& host) { return host == "127.0.0.1" || host == "::1" || host == "localhost"; }

// Whether this process runs in a network namespace of its own (the lab's,
// entered with `ip netns exec`), where an address it binds is reachable only
// through that namespace's links: its namespace differs from the first
// process's or, where that cannot be read, from its parent's. Unknown counts
// as no.
bool inPrivateNetworkNamespace() {
  struct stat mine {};
  if (::stat("/proc/self/ns/net", &mine) != 0) return false;
  struct stat other {};
  if (::stat("/proc/1/ns/net", &other) != 0 &&
      ::stat(("/proc/" + std::to_string(::getppid()) + "/ns/net").c_str(), &other) != 0) {
    return false;
  }
  return mine.st_ino != other.st_ino || mine.st_dev != other.st_dev;
}

bool isIpv4Literal(const std::string& text) {
  in_addr parsed{};
  return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::signal(SIGPIPE, SIG_IGN);
  BackendOptions options;
  std::string host = "127.0.0.1";
  int httpPort = 0;
  int httpsPort = 0;
  std::string cert, key, ca;
  std::vector<std::string> faults;
  int generate = -1;
  std::string form = "protocols";

  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      auto value = [&]() -> std::string {
        if (i + 1 >= argc) throw std::invalid_argument(arg + " needs a value");
        return argv[++i];
      };
      if (arg == "--host") host = value();
      else if (arg == "--http-port") httpPort = std::stoi(value());
      else if (arg == "--https-port") httpsPort = std::stoi(value());
      else if (arg == "--cert") cert = value();
      else if (arg == "--key") key = value();
      else if (arg == "--ca") ca = value();
      else if (arg == "--api-token") options.apiToken = value();
      else if (arg == "--nodes") options.nodeCount = std::stoi(value());
      else if (arg == "--seed") options.seed = static_cast<unsigned>(std::stoul(value()));
      else if (arg == "--db") options.database = value();
      else if (arg == "--hash-iterations") options.hashIterations = std::stoi(value());
      else if (arg == "--latest-version") options.latestVersion = value();
      else if (arg == "--update-offer") options.updateOffer = value();
      else if (arg == "--fault") faults.push_back(value());
      else if (arg == "--verbose") options.verbose = true;
      else if (arg == "--log-secrets") options.logSecrets = true;
      else if (arg == "--generate-catalogue") generate = std::stoi(value());
      else if (arg == "--form") form = value();
      else if (arg == "--tunnel-endpoint") options.tunnelEndpoint = value();
      else if (arg == "--help" || arg == "-h") {
        usage();
        return 0;
      } else {
        throw std::invalid_argument("unknown option " + arg);
      }
    }
    if (options.nodeCount < 0 || options.nodeCount > 1000000) throw std::invalid_argument("--nodes out of range");
    if (options.hashIterations < 1) throw std::invalid_argument("--hash-iterations must be positive");

    if (generate >= 0) {
      // The data generator: a catalogue answer body on standard output.
      Catalogue catalogue = Catalogue::generate(generate, options.seed);
      if (form == "legacy") {
        std::cout << catalogue.legacyRows().dump() << '\n';
      } else if (form == "protocols") {
        std::cout << catalogue.protocolRows().dump() << '\n';
      } else if (form == "v2ray-server") {
        // The local V2Ray server of the sample nodes (needs --cert and --key).
        if (cert.empty() || key.empty()) throw std::invalid_argument("--form v2ray-server needs --cert and --key");
        std::cout << catalogue.v2rayServerDocument(cert, key).dump() << '\n';
      } else if (form == "wireguard-server") {
        // The lab's WireGuard server for the sample WireGuard nodes.
        std::cout << catalogue.wireGuardServerConfig();
      } else {
        throw std::invalid_argument("--form is legacy, protocols, v2ray-server or wireguard-server");
      }
      return 0;
    }

    // A test backend: it answers on this machine only (another address only
    // inside a private network namespace: the lab's backend in its tunnels).
    if (!isLoopback(host) && !(isIpv4Literal(host) && inPrivateNetworkNamespace())) {
      throw std::invalid_argument("--host must be a loopback address (another only inside a private network namespace)");
    }
    if (!options.tunnelEndpoint.empty() && !isIpv4Literal(options.tunnelEndpoint)) {
      throw std::invalid_argument("--tunnel-endpoint must be an IPv4 address");
    }
    if (!ca.empty()) options.caPem = readAll(ca).toStdString();

    // The OpenConnect nodes pin the certificate this server presents.
    if (!cert.empty()) Catalogue::useServerCertificate(readAll(cert).toStdString());
    Backend backend(options);
    for (const auto& f : faults) backend.faults().add(Fault::fromJson(Json::parse(f)));

    HttpServer server([&](const Request& r) { return backend.handle(r); },
                      [&](const Request& r) { return backend.early(r); });
    const std::string address = host == "localhost" ? "127.0.0.1" : host;
    const int boundHttp = server.listen(address, httpPort);
    int boundHttps = 0;
    if (!cert.empty()) {
      QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
      const QByteArray keyPem = readAll(key);
      QSslKey sslKey(keyPem, QSsl::Ec, QSsl::Pem);
      if (sslKey.isNull()) sslKey = QSslKey(keyPem, QSsl::Rsa, QSsl::Pem);
      if (sslKey.isNull()) throw std::runtime_error("cannot read the private key " + key);
      auto chain = QSslCertificate::fromData(readAll(cert), QSsl::Pem);
      if (chain.isEmpty()) throw std::runtime_error("cannot read the certificate " + cert);
      tls.setLocalCertificateChain(chain);
      tls.setPrivateKey(sslKey);
      tls.setPeerVerifyMode(QSslSocket::VerifyNone);
      boundHttps = server.listenTls(address, httpsPort, tls);
    }
    // Tests wait for this line to learn the ports.
    std::printf("selvane-devserver ready http=%d https=%d\n", boundHttp, boundHttps);
    std::fflush(stdout);
    return app.exec();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "selvane-devserver: %s\n", e.what());
    usage();
    return 2;
  }
}
