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
  if (events_.status) events_.status(status);
}

void TunnelEngine::finish() {
  if (finished_) return;
  report(NEVPNStatus::disconnected);
  finished_ = true;
  if (events_.ended) events_.ended();
}

void TunnelEngine::heardFramework(std::int64_t now) {
  lastNow_ = now;
  lastHeard_ = std::chrono::steady_clock::now();
}

bool TunnelEngine::beginStart(const StartRequest& request, TunnelRecorder& recorder, const std::string& logLine) {
  if (started_) return false;
  started_ = true;
  heardFramework(request.now);
  recorder.useConfiguration(request.configuration);
  recorder.connecting(logLine);
  report(NEVPNStatus::connecting);
  return true;
}

std::int64_t TunnelEngine::frameworkNow() const {
  const auto since = std::chrono::steady_clock::now() - lastHeard_;
  return lastNow_ + std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

std::optional<std::string> textValue(const std::map<std::string, ProviderValue>& values, const std::string& key) {
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return providerText(it->second);
}

// ---- the simulation ------------------------------------------------------

void ScriptedTunnel::start(const StartRequest& request, const std::optional<std::string>& decodeFailure) {
  if (!beginStart(request, *recorder_, "Connecting (simulated tunnel)")) return;
  if (request.scenario) scenario_ = *request.scenario;
  std::optional<std::string> failure = decodeFailure;
  if (!failure && check_) failure = check_(request.configuration, request.options);
  if (failure) return end(failure);
  switch (scenario_.kind) {
    case Scenario::Kind::failAuthentication: return end("AUTH_FAILED: the server refused the credentials");
    case Scenario::Kind::stall: return;
    default: return connect(request.now);
  }
}

void ScriptedTunnel::connect(std::int64_t now) {
  connectedAt_ = now;
  counters_ = Counters{};
  ticks_ = 0;
  recorder_->connected(connectedAt_, counters_);
  report(NEVPNStatus::connected);
}

void ScriptedTunnel::advance(std::int64_t now) {
  if (stalled_ || status() != NEVPNStatus::connected) return;
  counters_.advance();
  recorder_->traffic(connectedAt_, counters_, now);
}

std::optional<Data> ScriptedTunnel::message(const Data& data, std::int64_t now) {
  if (status() != NEVPNStatus::connected) return std::nullopt;
  auto answer = recorder_->statisticsAnswer(data, connectedAt_, counters_);
  if (!answer) return std::nullopt;
  // A statistics message moves the counters one step, as a tick does.
  advance(now);
  return recorder_->statisticsAnswer(data, connectedAt_, counters_);
}

void ScriptedTunnel::tick(std::int64_t now) {
  if (stalled_ || finished()) return;
  if (status() == NEVPNStatus::reasserting) {
    // Back up one tick after reasserting.
    recorder_->connected(connectedAt_, counters_);
    report(NEVPNStatus::connected);
    return;
  }
  if (status() != NEVPNStatus::connected) return;
  advance(now);
  ++ticks_;
  if (scenario_.afterTicks > 0 && ticks_ == scenario_.afterTicks) {
    if (scenario_.kind == Scenario::Kind::drop) return drop(now);
    if (scenario_.kind == Scenario::Kind::reassert) return reassert(now);
  }
}

void ScriptedTunnel::drop(std::int64_t) {
  if (finished() || status() == NEVPNStatus::disconnected) return;
  end("Connection dropped");
}

void ScriptedTunnel::reassert(std::int64_t) {
  if (status() != NEVPNStatus::connected) return;
  recorder_->reasserting("Reconnecting (simulated tunnel)");
  report(NEVPNStatus::reasserting);
}

void ScriptedTunnel::stall() { stalled_ = true; }

void ScriptedTunnel::stop(std::int64_t) {
  if (finished()) return;
  if (status() != NEVPNStatus::disconnected) {
    recorder_->disconnecting();
    report(NEVPNStatus::disconnecting);
  }
  end(std::nullopt);
}

void ScriptedTunnel::end(const std::optional<std::string>& error) {
  recorder_->disconnected(error);
  finish();
}

void UnavailableTunnel::start(const StartRequest& request, const std::optional<std::string>& failure) {
  if (finished() || !beginStart(request, *recorder_)) return;
  recorder_->disconnected(failure ? *failure : reason_);
  finish();
}

void UnavailableTunnel::stop(std::int64_t) {
  if (finished()) return;
  recorder_->disconnected(std::nullopt);
  finish();
}

// ---- the process ---------------------------------------------------------

namespace {

struct Arguments {
  std::string dataFolder;
  std::string socket;
  std::string appGroup;
  bool simulate = false;
};

std::optional<Arguments> parse(int argc, char** argv) {
  Arguments args;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--simulate") {
      args.simulate = true;
      continue;
    }
    if (i + 1 >= argc) return std::nullopt;
    const std::string value = argv[++i];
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

StartRequest decodeStart(const wire::Json& request, std::optional<std::string>* failure) {
  StartRequest start;
  start.now = request.value("now", std::int64_t{0});
  try {
    start.configuration = wire::decodeValues(request.value("providerConfiguration", wire::Json::object()));
    if (auto it = request.find("options"); it != request.end() && !it->is_null()) start.options = wire::decodeValues(*it);
  } catch (const std::exception&) {
    *failure = "Malformed provider configuration";
  }
  if (auto it = request.find("serverAddress"); it != request.end() && it->is_string()) {
    start.serverAddress = it->get<std::string>();
  }
  start.scenario = wire::decodeScenario(request.value("scenario", wire::Json()));
  return start;
}

class Server {
 public:
  Server(const Arguments& args, const char* kind, const EngineFactory& makeEngine) : kind_(kind), socketPath_(args.socket) {
    ExtensionContext context{args.dataFolder, std::filesystem::path(args.socket).parent_path(), args.socket,
                             args.appGroup};
    engine_ = makeEngine(context, args.simulate);
    engine_->setEvents(TunnelEngine::Events{
        [this](NEVPNStatus status) { send(wire::Json{{"event", "status"}, {"status", wire::statusWord(status)}}); },
        [this] {
          // After the reply in hand (if any) has gone out.
          QTimer::singleShot(0, &server_, [this] { finish(); });
        }});
    engine_->cleanLeftovers();
  }

  bool listen() {
    QLocalServer::removeServer(QString::fromStdString(socketPath_));
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(QString::fromStdString(socketPath_))) return false;
    ::chmod(socketPath_.c_str(), 0600);
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { accept(); });
    // The system took the tunnel's runtime folder away: nobody can reach us
    // any more. The tunnel is torn down before the process ends.
    watcher_.addPath(QString::fromStdString(socketPath_));
    QObject::connect(&watcher_, &QFileSystemWatcher::fileChanged, &watcher_, [this](const QString&) {
      if (std::filesystem::exists(socketPath_)) return;
      if (engine_->finished()) return finish();
      engine_->stop(0);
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
      if (engine_->finished()) return;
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
      reply["simulated"] = engine_->simulated();
    } else if (op == "start") {
      std::optional<std::string> failure;
      const StartRequest start = decodeStart(request, &failure);
      engine_->start(start, failure);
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
    if (finished_) return;
    finished_ = true;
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
  bool finished_ = false;
};

}  // namespace

int runExtension(int argc, char** argv, const char* kind, const EngineFactory& makeEngine) {
  QCoreApplication app(argc, argv);
  auto args = parse(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: %s --data-dir DIR --socket PATH --app-group GROUP [--simulate]\n", argv[0]);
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
