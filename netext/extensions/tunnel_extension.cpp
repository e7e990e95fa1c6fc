#include "netext/extensions/tunnel_extension.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileSystemWatcher>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTimer>
#include <filesystem>

#include "platform/storage/data_folder.h"

namespace selvane::netext::extension {

void Counters::advance() {
  packetsIn += 12;
  packetsOut += 9;
  bytesIn += 14336;
  bytesOut += 3072;
}

std::string localDateTime(std::int64_t micros) {
  return QDateTime::fromMSecsSinceEpoch(micros / 1000).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

void TunnelEngine::report(NEVPNStatus status) {
  status_ = status;
  if (sink_) sink_(status);
}

void TunnelEngine::start(const wire::Json& request) {
  if (started_) return;
  started_ = true;
  const std::int64_t now = request.value("now", std::int64_t{0});
  ProviderConfiguration configuration;
  StartOptions options;
  std::optional<std::string> failure;
  try {
    configuration = wire::decodeValues(request.value("providerConfiguration", wire::Json::object()));
    if (auto it = request.find("options"); it != request.end() && !it->is_null()) options = wire::decodeValues(*it);
  } catch (const std::exception&) {
    failure = "Malformed provider configuration";
  }
  // The framework's scenario (set by a test) comes first, then the one the
  // configuration names.
  if (auto chosen = wire::decodeScenario(request.value("scenario", wire::Json()))) {
    scenario_ = *chosen;
  } else if (auto named = wire::scenarioDirective(configurationText(configuration))) {
    scenario_ = *named;
  }
  if (!failure) failure = configure(configuration, options);
  status_ = NEVPNStatus::connecting;
  wroteConnecting();
  report(NEVPNStatus::connecting);
  if (failure) return end(failure);
  switch (scenario_.kind) {
    case Scenario::Kind::failAuthentication: return end("AUTH_FAILED: the server refused the credentials");
    case Scenario::Kind::stall: return;
    default: return connect(now);
  }
}

void TunnelEngine::connect(std::int64_t now) {
  connectedAt_ = now;
  counters_ = Counters{};
  ticks_ = 0;
  wroteConnected();
  report(NEVPNStatus::connected);
}

void TunnelEngine::advance(std::int64_t now) {
  if (stalled_ || status_ != NEVPNStatus::connected) return;
  counters_.advance();
  wroteCounters(now);
}

std::optional<Data> TunnelEngine::message(const Data& data, std::int64_t now) { return answer(data, now); }

void TunnelEngine::tick(std::int64_t now) {
  if (stalled_ || finished_) return;
  if (status_ == NEVPNStatus::reasserting) {
    // Back up one tick after reasserting.
    wroteConnected();
    report(NEVPNStatus::connected);
    return;
  }
  if (status_ != NEVPNStatus::connected) return;
  advance(now);
  ++ticks_;
  if (scenario_.afterTicks > 0 && ticks_ == scenario_.afterTicks) {
    if (scenario_.kind == Scenario::Kind::drop) return drop(now);
    if (scenario_.kind == Scenario::Kind::reassert) return reassert(now);
  }
}

void TunnelEngine::drop(std::int64_t) {
  if (finished_ || status_ == NEVPNStatus::disconnected) return;
  end("Connection dropped");
}

void TunnelEngine::reassert(std::int64_t) {
  if (status_ != NEVPNStatus::connected) return;
  wroteReasserting();
  report(NEVPNStatus::reasserting);
}

void TunnelEngine::stall() { stalled_ = true; }

void TunnelEngine::stop(std::int64_t) {
  if (finished_) return;
  if (status_ != NEVPNStatus::disconnected) {
    wroteDisconnecting();
    report(NEVPNStatus::disconnecting);
  }
  end(std::nullopt);
}

void TunnelEngine::end(const std::optional<std::string>& error) {
  wroteDisconnected(error);
  report(NEVPNStatus::disconnected);
  finished_ = true;
}

// ---- the process ---------------------------------------------------------

namespace {

struct Arguments {
  std::string dataFolder;
  std::string socket;
  std::string appGroup;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--data-dir") {
      args.dataFolder = value;
    } else if (flag == "--socket") {
      args.socket = value;
    } else if (flag == "--app-group") {
      args.appGroup = value;
    } else {
      return std::nullopt;
    }
  }
  if (args.dataFolder.empty() || args.socket.empty()) return std::nullopt;
  return args;
}

class Server {
 public:
  Server(const Arguments& args, const char* kind, const EngineFactory& makeEngine) : kind_(kind), socketPath_(args.socket) {
    engine_ = makeEngine(args.appGroup, [this](NEVPNStatus status) {
      send(wire::Json{{"event", "status"}, {"status", wire::statusWord(status)}});
    });
  }

  bool listen() {
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(QString::fromStdString(socketPath_))) return false;
    ::chmod(socketPath_.c_str(), 0600);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
    // The system took the tunnel's runtime folder away: nobody can reach us any more.
    watcher_.addPath(QString::fromStdString(socketPath_));
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, &watcher_, [this](const QString&) {
      if (!std::filesystem::exists(socketPath_)) QCoreApplication::exit(0);
    });
    return true;
  }

 private:
  void accept() {
    while (QLocalSocket* next = server_.nextPendingConnection()) {
      if (client_) {
        client_->disconnect();
        client_->abort();
        client_->deleteLater();
      }
      client_ = next;
      buffer_.clear();
      QObject::connect(next, &QLocalSocket::readyRead, next, [this, next] { read(next); });
      QObject::connect(next, &QLocalSocket::disconnected, next, [this, next] {
        if (client_ == next) client_ = nullptr;
        next->deleteLater();
      });
    }
  }

  void read(QLocalSocket* socket) {
    if (socket != client_) return;
    const QByteArray bytes = socket->readAll();
    buffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    std::size_t newline;
    while ((newline = buffer_.find('\n')) != std::string::npos) {
      const std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      std::string problem;
      auto request = wire::readMessage(line, wire::Sender::framework, &problem);
      if (!request) {
        std::fprintf(stderr, "%s extension: dropped a malformed request (%s)\n", kind_.c_str(), problem.c_str());
        continue;
      }
      handle(*request);
      if (engine_->finished()) return finish();
    }
  }

  void handle(const wire::Json& request) {
    const auto op = request.value("op", std::string());
    const std::int64_t now = request.value("now", std::int64_t{0});
    wire::Json reply{{"id", request.value("id", std::int64_t{0})}};
    if (op == "attach") {
      reply["pid"] = static_cast<std::int64_t>(::getpid());
      reply["kind"] = kind_;
      reply["status"] = wire::statusWord(engine_->status());
    } else if (op == "start") {
      engine_->start(request);
    } else if (op == "message") {
      std::optional<Data> answer;
      try {
        answer = engine_->message(wire::fromBase64(request.value("data", std::string())), now);
      } catch (const std::exception&) {
      }
      reply["data"] = answer ? wire::Json(wire::base64(*answer)) : wire::Json();
    } else if (op == "tick") {
      engine_->tick(now);
    } else if (op == "drop") {
      engine_->drop(now);
    } else if (op == "reassert") {
      engine_->reassert(now);
    } else if (op == "stall") {
      engine_->stall();
    } else if (op == "stop") {
      engine_->stop(now);
    } else {
      reply["error"] = "unknown request";
    }
    send(reply);
  }

  void send(const wire::Json& message) {
    if (!client_) return;
    const std::string line = message.dump() + "\n";
    client_->write(line.data(), static_cast<qint64>(line.size()));
    client_->flush();
  }

  void finish() {
    if (client_) {
      client_->waitForBytesWritten(1000);
      client_->disconnectFromServer();
    }
    server_.close();
    QCoreApplication::exit(0);
  }

  std::string kind_;
  std::string socketPath_;
  std::unique_ptr<TunnelEngine> engine_;
  QLocalServer server_;
  QFileSystemWatcher watcher_;
  QPointer<QLocalSocket> client_;
  std::string buffer_;
};

}  // namespace

int runExtension(int argc, char** argv, const char* kind, const EngineFactory& makeEngine) {
  QCoreApplication app(argc, argv);
  auto args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: %s --data-dir DIR --socket PATH --app-group GROUP\n", argv[0]);
    return 2;
  }
  try {
    platform::DataFolder::use(args->dataFolder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s extension: %s\n", kind, e.what());
    return 1;
  }
  Server server(*args, kind, makeEngine);
  if (!server.listen()) {
    std::fprintf(stderr, "%s extension: cannot listen on its socket\n", kind);
    return 1;
  }
  return app.exec();
}

}  // namespace selvane::netext::extension
