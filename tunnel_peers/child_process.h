#pragma once

// An engine program the peers run for a connection. The child gets only the
// environment it is given, its standard input from a pipe that is closed once
// the given text is written (secrets travel there, never on the command line),
// its output appended to a private log file, its own process group, and a
// parent-death signal, so it cannot outlive the app even after a crash.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/scheduler.h"
#include "toolkit/async/timer.h"

class QSocketNotifier;

namespace selvane::peers {

struct ChildLaunch {
  std::filesystem::path program;  // an absolute path: no search through PATH
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value", the whole environment
  std::optional<std::string> standardInput;
  std::filesystem::path outputFile;  // stdout and stderr, appended, 0600
  int parentDeathSignal = 15;        // SIGTERM: the engine tears its state down
};

class ChildProcess {
 public:
  // `status` is the wait status of the ended child (see waitpid).
  using ExitCallback = std::function<void(int status)>;

  // Starts the child. Throws std::runtime_error when it cannot be started
  // (including a program that cannot be executed).
  static std::unique_ptr<ChildProcess> start(const ChildLaunch& launch, ExitCallback onExit);

  // Ends the child's whole group (TERM, then KILL after a short grace) and
  // reaps it before returning.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return !status_.has_value(); }
  std::optional<int> exitStatus() const { return status_; }

  // Asks the child's group to end (TERM); when it has not ended after
  // `grace`, kills it. The exit callback runs once it has ended. While the
  // child is ending the loop counts a real operation in flight.
  void terminate(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));
  // Kills the child's group when it is still running after `limit`.
  void killAfter(std::chrono::milliseconds limit);

  struct Key;  // only start() makes one
  ChildProcess(const Key&, pid_t pid, ExitCallback onExit);

 private:
  void watchExit();
  void reap(bool block);

  pid_t pid_ = -1;
  int pidfd_ = -1;
  std::optional<int> status_;
  ExitCallback onExit_;
  std::unique_ptr<QSocketNotifier> notifier_;
  async::Timer poll_;
  async::Timer killTimer_;
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
  async::IoToken ending_;  // the loop's I/O mark while the child ends
};

// A short description of a wait status: "exit code 23", "signal 9".
std::string describeExit(int status);

// The absolute path of `name` in the system's program folders, if any.
std::optional<std::filesystem::path> findProgram(const std::string& name);

// The environment every engine starts from: a fixed PATH and the C locale.
std::vector<std::string> minimalEnvironment();

}  // namespace selvane::peers
