// A stand-in for an app that crashes while an engine runs: starts a long
// child through ChildProcess, prints its pid, and dies at once by SIGKILL
// (no handler, no clean-up of its own runs).
#include <QCoreApplication>
#include <csignal>
#include <iostream>

#include "toolkit/async/qt_scheduler.h"
#include "tunnel_peers/child_process.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  selvane::async::QtScheduler scheduler;
  selvane::async::Scheduler::install(&scheduler);
  if (argc < 2) return 2;
  selvane::peers::ChildLaunch launch;
  launch.program = "/bin/sleep";
  launch.arguments = {"60"};
  launch.environment = selvane::peers::minimalEnvironment();
  launch.outputFile = argv[1];
  auto child = selvane::peers::ChildProcess::start(launch, [](int) {});
  std::cout << child->pid() << std::endl;
  std::raise(SIGKILL);
  return 0;
}
