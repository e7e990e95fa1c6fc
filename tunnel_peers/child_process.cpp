#include "tunnel_peers/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "toolkit/async/settled.h"

namespace selvane::peers {

struct ChildProcess::Key {};

namespace {

using namespace std::chrono_literals;

std::runtime_error failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Closes every descriptor above the start report (3) in the child, so no
// socket or file of the app reaches an engine.
void closeOthers() {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, 4U, ~0U, 0U) == 0) return;
#endif
  const long last = ::sysconf(_SC_OPEN_MAX);
  for (long fd = 4; fd < (last > 0 ? last : 1024); ++fd) ::close(static_cast<int>(fd));
}

// Puts `fd` at `target` for the exec (a descriptor already there keeps its
// number but loses its close-on-exec mark). Child side only.
void placeAt(int fd, int target) {
  if (fd == target) {
    ::fcntl(fd, F_SETFD, 0);
  } else {
    ::dup2(fd, target);
  }
}

struct Pipe {
  int read = -1;
  int write = -1;
  ~Pipe() {
    if (read >= 0) ::close(read);
    if (write >= 0) ::close(write);
  }
};

}  // namespace

std::unique_ptr<ChildProcess> ChildProcess::start(const ChildLaunch& launch, ExitCallback onExit) {
  if (!launch.program.is_absolute()) throw std::runtime_error("The engine program must be an absolute path");
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process are made.
  std::vector<std::string> argvText;
  argvText.push_back(launch.program.string());
  argvText.insert(argvText.end(), launch.arguments.begin(), launch.arguments.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText = launch.environment;
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  const int output = ::open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (output < 0) throw failure("The engine's log file cannot be opened");
  Pipe input;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(output);
    throw failure("No pipe for the engine's input");
  }
  input.read = fds[0];
  input.write = fds[1];
  // The child reports a failed exec through this pipe; a clean exec closes it.
  Pipe report;
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ::close(output);
    throw failure("No pipe for the engine's start");
  }
  report.read = fds[0];
  report.write = fds[1];

  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(output);
    throw failure("The engine cannot be started");
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, launch.parentDeathSignal);
    if (::getppid() != parent) ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    placeAt(input.read, 0);
    placeAt(output, 1);
    placeAt(output, 2);
    if (report.write != 3) {
      ::dup3(report.write, 3, O_CLOEXEC);
    } else {
      ::fcntl(3, F_SETFD, FD_CLOEXEC);
    }
    closeOthers();
    ::execve(argv[0], argv.data(), envp.data());
    const int error = errno;
    [[maybe_unused]] auto written = ::write(3, &error, sizeof error);
    ::_exit(127);
  }
  ::close(output);
  ::close(input.read);
  input.read = -1;
  ::close(report.write);
  report.write = -1;
  // Also in the parent, so a signal sent before the child's own call lands.
  ::setpgid(pid, pid);

  int execError = 0;
  ssize_t got;
  do {
    got = ::read(report.read, &execError, sizeof execError);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof execError)) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    errno = execError;
    throw failure("The engine " + launch.program.filename().string() + " cannot be run");
  }

  if (launch.standardInput) {
    // Small texts (a password) fit the pipe's buffer; a child that has
    // already ended makes the write fail, which its exit then reports.
    const std::string& text = *launch.standardInput;
    std::size_t done = 0;
    const int flags = ::fcntl(input.write, F_GETFL);
    ::fcntl(input.write, F_SETFL, flags | O_NONBLOCK);
    while (done < text.size()) {
      const ssize_t n = ::write(input.write, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }

  auto child = std::make_unique<ChildProcess>(Key{}, pid, std::move(onExit));
  child->watchExit();
  return child;
}

ChildProcess::ChildProcess(const Key&, pid_t pid, ExitCallback onExit) : pid_(pid), onExit_(std::move(onExit)) {}

ChildProcess::~ChildProcess() {
  life_.reset();
  poll_.cancel();
  killTimer_.cancel();
  notifier_.reset();
  if (!status_) {
    ::kill(-pid_, SIGTERM);
    for (int i = 0; i < 100 && !status_; ++i) {
      reap(false);
      if (!status_) ::usleep(20000);
    }
    if (!status_) {
      ::kill(-pid_, SIGKILL);
      reap(true);
    }
  }
  // reap() ended the group's stragglers with the child; after that the id
  // may belong to someone else, so nothing more is sent.
  if (pidfd_ >= 0) ::close(pidfd_);
}

void ChildProcess::watchExit() {
#ifdef SYS_pidfd_open
  pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
#endif
  std::weak_ptr<int> life = life_;
  if (pidfd_ >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(pidfd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, life] {
      if (!life.lock()) return;
      notifier_->setEnabled(false);
      async::Scheduler::current().post(async::whileAlive(std::weak_ptr<void>(life), [this] { reap(false); }));
    });
    return;
  }
  // No exit descriptor on this system: look a few times a second.
  poll_ = async::Timer::periodic(200ms,
                                 async::whileAlive(std::weak_ptr<void>(life), [this](async::Timer&) { reap(false); }));
}

void ChildProcess::reap(bool block) {
  if (status_) return;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return;
  status_ = got == pid_ ? status : 0;
  poll_.cancel();
  killTimer_.cancel();
  ending_.release();
  if (notifier_) notifier_->setEnabled(false);
  // The group's stragglers (helpers the engine started) end with it.
  ::kill(-pid_, SIGKILL);
  if (!block && onExit_) {
    auto callback = onExit_;
    callback(*status_);
  }
}

void ChildProcess::terminate(std::chrono::milliseconds grace) {
  if (status_) return;
  if (!ending_.active()) ending_ = async::Scheduler::current().beginIo();
  ::kill(-pid_, SIGTERM);
  killTimer_.cancel();
  killTimer_ = async::Timer::run(std::chrono::duration_cast<async::Duration>(grace),
                                 async::whileAlive(std::weak_ptr<void>(life_), [this] {
                                   if (!status_) ::kill(-pid_, SIGKILL);
                                 }));
}

void ChildProcess::killAfter(std::chrono::milliseconds limit) {
  killTimer_.cancel();
  killTimer_ = async::Timer::run(std::chrono::duration_cast<async::Duration>(limit),
                                 async::whileAlive(std::weak_ptr<void>(life_), [this] {
                                   if (!status_) ::kill(-pid_, SIGKILL);
                                 }));
}

std::string describeExit(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::optional<std::filesystem::path> findProgram(const std::string& name) {
  for (const char* folder : {"/usr/local/sbin", "/usr/local/bin", "/usr/sbin", "/usr/bin", "/sbin", "/bin"}) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

std::vector<std::string> minimalEnvironment() {
  return {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8", "HOME=/nonexistent"};
}

}  // namespace selvane::peers
