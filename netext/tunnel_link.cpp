/*
 * Ties the app to a tunnel extension process over a local socket that carries one JSON message per
 * line. launch starts a process and picks its socket path, reattach takes up a recorded one, and
 * both then connect. The attach message goes out first, followed by requests queued in outbox_;
 * replies find their request in pending_ by id. The end of the process is seen through a pidfd, or
 * through the loss of the socket where there is none. Status and exit callbacks are posted to the
 * scheduler, not called inside Qt's signal handlers.
 */
#include "netext/tunnel_link.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QProcess>
#include <QSocketNotifier>

#include "netext/private_file.h"
#include "platform/logging/log.h"
#include "toolkit/async/settled.h"
#include "toolkit/core/debug_print.h"

namespace selvane::netext::detail {
namespace {

// A socket path must fit sockaddr_un.
constexpr std::size_t kMaxSocketPath = 100;
constexpr auto kRetryPeriod = std::chrono::milliseconds(10);

int openPidfd(std::int64_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
#else
  (void)pid;
  // watchExit reads errno: any value but ESRCH means the process may still run and only the watch
  // is missing.
  errno = ENOSYS;
  return -1;
#endif
}

Error linkError(const std::string& what) { return Error::vpn(VpnErrorCode::startFailed, what); }

}  // namespace

TunnelLink::TunnelLink(Key, std::int64_t pid, std::string socketPath, bool launched, async::Duration timeout,
                       Callbacks callbacks)
    : pid_(pid),
      socketPath_(std::move(socketPath)),
      launched_(launched),
      deadline_(async::now() + timeout),
      callbacks_(std::move(callbacks)),
      socket_(std::make_unique<QLocalSocket>()) {
  QObject::connect(socket_.get(), &QLocalSocket::connected, socket_.get(), [this] { onConnected(); });
  QObject::connect(socket_.get(), &QLocalSocket::readyRead, socket_.get(), [this] { onReadyRead(); });
  QObject::connect(socket_.get(), &QLocalSocket::disconnected, socket_.get(), [this] { onSocketLost(); });
  // Failures after the first connection are left to onSocketLost. Before it, each failed attempt
  // checks the deadline: for a launched process with a timeout of 50 ms, a failure at 40 ms
  // schedules another try 10 ms later, and one at 50 ms gives up.
  QObject::connect(socket_.get(), &QLocalSocket::errorOccurred, socket_.get(), [this](QLocalSocket::LocalSocketError) {
    if (!connected_ && !wasConnected_) {
      // A process just started may not listen yet: try again while it
      // lives. One found again after a restart listens already, or is not ours.
      if (exited_ || !launched_ || async::now() >= deadline_) {
        fail("The tunnel extension did not answer");
      } else {
        retry_ =
            async::Timer::run(kRetryPeriod, async::whileAlive(std::weak_ptr<void>(life_), [this] { tryConnect(); }));
      }
    }
  });
}

// Leaves the extension running. life_ goes first so that tasks made by post no longer run, the
// notifier goes before the descriptor it watches is closed, and the socket's signals are cut
// before abort, which could otherwise call handlers on a link half destroyed.
TunnelLink::~TunnelLink() {
  life_.reset();
  retry_.cancel();
  exitNotifier_.reset();
  if (pidfd_ >= 0) ::close(pidfd_);
  if (socket_) {
    socket_->disconnect();
    socket_->abort();
  }
  for (auto& [id, pending] : pending_) {
    pending.completer.tryCompleteError(std::make_exception_ptr(linkError("The tunnel link was closed")));
  }
}

std::unique_ptr<TunnelLink> TunnelLink::launch(const ExtensionInfo& extension, const std::filesystem::path& dataFolder,
                                               const std::filesystem::path& runFolder, async::Duration timeout,
                                               bool simulated, Callbacks callbacks) {
  // Six random bytes make 12 hex digits, so the file name has 24 characters and, with the slash, a
  // folder path of up to 75 fits the limit of 100.
  const auto socketPath = runFolder / ("tunnel-" + toHex(randomBytes(6)) + ".sock");
  if (socketPath.string().size() > kMaxSocketPath) {
    throw linkError("The tunnel's runtime folder path is too long for a local socket");
  }
  QProcess process;
  process.setProgram(QString::fromStdString(extension.executable.string()));
  QStringList arguments{"--data-dir", QString::fromStdString(dataFolder.string()), "--socket",
                        QString::fromStdString(socketPath.string()), "--app-group",
                        QString::fromStdString(extension.appGroup)};
  if (simulated) arguments << "--simulate";
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  // The extensions write no values; what they print (sanitizer reports,
  // failures) is kept beside their sockets.
  // Made private before the process opens it: what it holds is the user's business.
  const auto logPath = runFolder / "extension.log";
  if (const int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
    ::fchmod(fd, 0600);
    ::close(fd);
  }
  process.setStandardErrorFile(QString::fromStdString(logPath.string()), QIODevice::Append);
  qint64 pid = 0;
  // Covers the wait from before the start to the attach reply: onConnected moves it into the
  // attach request, and fail or exitSeen releases it if no connection comes.
  async::IoToken io = async::Scheduler::current().beginIo();
  // Detached, so the process outlives the QProcess object, and can outlive the app too.
  if (!process.startDetached(&pid) || pid <= 0) {
    throw linkError("The tunnel extension could not be started");
  }
  auto link = std::make_unique<TunnelLink>(Key{}, pid, socketPath.string(), true, timeout, std::move(callbacks));
  link->connectIo_ = std::move(io);
  link->watchExit();
  link->tryConnect();
  return link;
}

std::unique_ptr<TunnelLink> TunnelLink::reattach(const RuntimeRecord& record, async::Duration timeout,
                                                 Callbacks callbacks) {
  if (record.pid <= 0 || record.socket.empty() || !processAlive(record.pid)) return nullptr;
  auto link = std::make_unique<TunnelLink>(Key{}, record.pid, record.socket, false, timeout, std::move(callbacks));
  link->connectIo_ = async::Scheduler::current().beginIo();
  link->watchExit();
  // The process may have ended between processAlive and the opening of the pidfd.
  if (link->exited_) return nullptr;
  link->tryConnect();
  return link;
}

// For tasks that use the link: they hold life_ weakly and are dropped once the destructor has
// reset it.
void TunnelLink::post(std::function<void()> task) {
  async::Scheduler::current().post(async::whileAlive(std::weak_ptr<void>(life_), std::move(task)));
}

void TunnelLink::deliver(std::function<void()> task) {
  // Completes requests' futures only; touches nothing of the link.
  async::Scheduler::current().post(std::move(task));
}

void TunnelLink::watchExit() {
  pidfd_ = openPidfd(pid_);
  if (pidfd_ < 0) {
    // No exit watch on this system: the socket's end stands for the exit.
    if (errno == ESRCH) exited_ = true;
    return;
  }
  exitNotifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
  QObject::connect(exitNotifier_.get(), &QSocketNotifier::activated, exitNotifier_.get(), [this] {
    // A pidfd stays readable once the process has ended, so the notifier would fire again and
    // again.
    exitNotifier_->setEnabled(false);
    exitSeen();
  });
}

void TunnelLink::tryConnect() {
  // wasConnected_ stays set after a loss, so a link that lost its socket does not connect again.
  if (connected_ || wasConnected_ || exited_) return;
  socket_->abort();
  socket_->connectToServer(QString::fromStdString(socketPath_));
}

void TunnelLink::onConnected() {
  // Set before writeLine, which would otherwise put attach at the end of outbox_. Requests made
  // before the connection already hold lower ids, yet attach goes out first.
  connected_ = true;
  wasConnected_ = true;
  retry_.cancel();
  wire::Json attach{{"id", nextId_++}, {"op", "attach"}};
  const auto id = attach["id"].get<std::int64_t>();
  Pending pending{async::Completer<wire::Json>(), std::move(connectIo_)};
  auto reply = pending.completer.future();
  pending_.emplace(id, std::move(pending));
  writeLine(attach);
  for (const auto& line : outbox_) socket_->write(line.data(), static_cast<qint64>(line.size()));
  outbox_.clear();
  socket_->flush();
  reply.onComplete(async::whileAlive(std::weak_ptr<void>(life_), [this](const async::Future<wire::Json>& done) {
    if (done.hasError()) {
      attached_.tryCompleteError(done.error());
    } else {
      attached_.tryComplete(done.get());
    }
  }));
}

void TunnelLink::writeLine(const wire::Json& message) {
  // dump escapes line breaks inside strings, so the newline added here is the only one in the
  // line.
  std::string line = message.dump() + "\n";
  if (connected_) {
    socket_->write(line.data(), static_cast<qint64>(line.size()));
    socket_->flush();
  } else {
    outbox_.push_back(std::move(line));
  }
}

async::Future<wire::Json> TunnelLink::request(wire::Json message) {
  // Before the first connection a request is accepted and waits in outbox_. It is refused after an
  // exit, after a lost connection, or when fail has settled attached_ without one.
  if (exited_ || (!connected_ && (wasConnected_ || attached_.isCompleted()))) {
    return async::makeErrorFuture<wire::Json>(std::make_exception_ptr(linkError("The tunnel extension is gone")));
  }
  const std::int64_t id = nextId_++;
  message["id"] = id;
  Pending pending{async::Completer<wire::Json>(), async::Scheduler::current().beginIo()};
  auto reply = pending.completer.future();
  pending_.emplace(id, std::move(pending));
  writeLine(message);
  return reply;
}

void TunnelLink::onReadyRead() {
  const QByteArray bytes = socket_->readAll();
  buffer_.append(bytes.constData(), static_cast<std::size_t>(bytes.size()));
  std::size_t newline;
  // The socket delivers a stream, not messages: if "A\nB" arrives, A is handled and B stays in
  // buffer_ until its newline comes.
  while ((newline = buffer_.find('\n')) != std::string::npos) {
    const std::string line = buffer_.substr(0, newline);
    buffer_.erase(0, newline + 1);
    std::string problem;
    auto checked = wire::readMessage(line, wire::Sender::extension, &problem);
    if (!checked) {
      platform::logWarn("Tunnel extension sent a malformed message (" + problem + "); dropped");
      continue;
    }
    const wire::Json message = std::move(*checked);
    if (auto event = message.find("event"); event != message.end()) {
      if (*event == "status") {
        auto status = wire::statusNamed(message["status"].get<std::string>());
        if (status && callbacks_.onStatus) {
          post([cb = callbacks_.onStatus, s = *status] { cb(s); });
        }
      }
      continue;
    }
    auto idField = message.find("id");
    if (idField == message.end() || !idField->is_number_integer()) continue;
    auto it = pending_.find(idField->get<std::int64_t>());
    // An id is answered once; a second reply finds no entry and is dropped.
    if (it == pending_.end()) continue;
    auto completer = it->second.completer;
    pending_.erase(it);  // releases the I/O mark
    // In order with the status events that came before the reply. Not tied
    // to the link's life: a reply taken off pending_ must reach its waiter
    // even when the link is dropped before the task runs.
    deliver([completer, message] { completer.tryComplete(message); });
  }
}

void TunnelLink::onSocketLost() {
  if (!connected_) return;
  connected_ = false;
  std::vector<async::Completer<wire::Json>> lost;
  for (auto& [id, pending] : pending_) lost.push_back(pending.completer);
  pending_.clear();
  // Not tied to the link's life (see onReadyRead): the exit may be seen and
  // the link dropped before this task runs, and these requests are no longer
  // in pending_ for the destructor to fail.
  deliver([lost] {
    for (const auto& completer : lost) {
      completer.tryCompleteError(std::make_exception_ptr(linkError("The tunnel extension closed its link")));
    }
  });
  // With a pidfd the process may outlive its socket, and the notifier reports the exit.
  if (pidfd_ < 0) exitSeen();
}

void TunnelLink::fail(const std::string& why) {
  retry_.cancel();
  connectIo_.release();
  // Settled before exitSeen can run, which would give its own, less exact reason.
  attached_.tryCompleteError(std::make_exception_ptr(linkError(why)));
  // A process taken up by reattach is left running.
  if (launched_ && !exited_) kill();
  if (pidfd_ < 0) exitSeen();
}

void TunnelLink::exitSeen() {
  // The notifier, a lost socket and fail can all lead here; onExit is posted for the first only.
  if (exited_) return;
  exited_ = true;
  retry_.cancel();
  connectIo_.release();
  if (!attached_.isCompleted()) {
    attached_.tryCompleteError(std::make_exception_ptr(linkError("The tunnel extension ended")));
  }
  // Posted, so the owner can drop the link from onExit without one of its methods still running.
  if (callbacks_.onExit) post(callbacks_.onExit);
}

void TunnelLink::kill() {
  // A pid of zero or below would make kill signal a whole group of processes instead of one.
  if (exited_ || pid_ <= 0) return;
  // Only our own extension: a pidfd pins the process, so the pid cannot have
  // been reused for another one.
#ifdef SYS_pidfd_send_signal
  if (pidfd_ >= 0) {
    ::syscall(SYS_pidfd_send_signal, pidfd_, SIGKILL, nullptr, 0);
    return;
  }
#endif
  ::kill(static_cast<pid_t>(pid_), SIGKILL);
}

}  // namespace selvane::netext::detail
