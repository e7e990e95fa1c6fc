#include "platform/net/tcp_probe.h"

#include <QAbstractSocket>
#include <QObject>
#include <QTcpSocket>
#include <algorithm>

#include "platform/instance_slot.h"
#include "toolkit/async/timer.h"

namespace selvane::platform {

namespace {

struct DeleteLater {
  void operator()(QObject* object) const {
    if (object) object->deleteLater();
  }
};

// One attempt: the socket, its time-out and the result to give.
struct Attempt {
  std::unique_ptr<QTcpSocket, DeleteLater> socket;
  async::Completer<TcpProbeResult> completer;
  async::Timer timer;
  async::IoToken io;
  async::TimePoint start;

  void finish(TcpProbeOutcome outcome, std::string error) {
    if (completer.isCompleted()) return;
    timer.cancel();
    io.release();
    const async::Duration elapsed = async::now() - start;
    if (socket) {
      QObject::disconnect(socket.get(), nullptr, nullptr, nullptr);
      socket->abort();
      socket.reset();
    }
    completer.tryComplete(TcpProbeResult{outcome, elapsed, std::move(error)});
  }
};

TcpProbeOutcome outcomeOf(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return TcpProbeOutcome::refused;
    case QAbstractSocket::RemoteHostClosedError: return TcpProbeOutcome::reset;
    default: return TcpProbeOutcome::failed;
  }
}

}  // namespace

TcpProbe& TcpProbe::instance() {
  if (instanceSlot<TcpProbe>()) return *instanceSlot<TcpProbe>();
  static QtTcpProbe probe;
  return probe;
}

void TcpProbe::overrideInstance(std::unique_ptr<TcpProbe> probe) {
  instanceSlot<TcpProbe>() = std::move(probe);
}

async::Future<TcpProbeResult> QtTcpProbe::connect(std::string host, int port, async::Duration limit) {
  auto attempt = std::make_shared<Attempt>();
  auto result = attempt->completer.future();
  attempt->start = async::now();
  if (port < 1 || port > 65535) {
    attempt->finish(TcpProbeOutcome::failed, "port out of range");
    return result;
  }
  attempt->io = async::Scheduler::current().beginIo();
  // Owned by the attempt; deleted on the loop, never inside its own signal.
  attempt->socket = std::unique_ptr<QTcpSocket, DeleteLater>(std::make_unique<QTcpSocket>().release());
  QTcpSocket* socket = attempt->socket.get();
  // The socket's signals hold the attempt until it ends; the time-out holds
  // only a weak handle.
  QObject::connect(socket, &QAbstractSocket::connected, socket,
                   [attempt] { attempt->finish(TcpProbeOutcome::connected, ""); });
  QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [attempt](QAbstractSocket::SocketError error) {
    const std::string text = attempt->socket ? attempt->socket->errorString().toStdString() : std::string();
    attempt->finish(outcomeOf(error), text);
  });
  std::weak_ptr<Attempt> weak = attempt;
  attempt->timer = async::Timer::run(limit, [weak] {
    if (auto a = weak.lock()) a->finish(TcpProbeOutcome::timedOut, "no answer in time");
  });
  socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
  return result;
}

void ScriptedTcpProbe::script(const std::string& host, int port, std::vector<Step> steps) {
  scripts_[host + ":" + std::to_string(port)] = std::deque<Step>(steps.begin(), steps.end());
}

async::Future<TcpProbeResult> ScriptedTcpProbe::connect(std::string host, int port, async::Duration limit) {
  const std::string target = host + ":" + std::to_string(port);
  attempts_.push_back(target);
  Step step{TcpProbeOutcome::timedOut, limit};
  if (auto it = scripts_.find(target); it != scripts_.end() && !it->second.empty()) {
    step = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
  }
  if (step.after >= limit) step = Step{TcpProbeOutcome::timedOut, limit};
  ++*inFlight_;
  *mostInFlight_ = std::max(*mostInFlight_, *inFlight_);
  async::Completer<TcpProbeResult> completer;
  async::Timer::run(step.after, [completer, step, inFlight = inFlight_] {
    --*inFlight;
    completer.tryComplete(TcpProbeResult{step.outcome, step.after,
                                         step.outcome == TcpProbeOutcome::connected ? "" : "scripted"});
  });
  return completer.future();
}

}  // namespace selvane::platform
