#pragma once

// The host as a user starts it, headless: its output as it comes, and a
// clean stop by SIGTERM.
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <csignal>
#include <string>

#include <sys/types.h>

namespace selvane::testing {

class HostProcess {
 public:
  // `environment`: "NAME=value" set for the host beside the test's own
  // variables, a bare "NAME" taken away. `program`: another host than the
  // build's (an installed one).
  explicit HostProcess(const QStringList& arguments, const QStringList& environment = {},
                       const QString& program = QStringLiteral(SELVANE_HOST_PATH)) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
    if (!environment.isEmpty()) {
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      for (const QString& entry : environment) {
        if (entry.contains('=')) {
          env.insert(entry.section('=', 0, 0), entry.section('=', 1));
        } else {
          env.remove(entry);
        }
      }
      process_.setProcessEnvironment(env);
    }
    process_.start(program, QStringList{QStringLiteral("--headless")} + arguments);
  }
  ~HostProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(10000);
    }
  }

  // Reads output until it holds `text`; false when the host ended or
  // `limitMs` of real time passed first.
  bool waitFor(const QString& text, int limitMs = 90000) {
    QElapsedTimer clock;
    clock.start();
    while (!output_.contains(text)) {
      if (process_.state() == QProcess::NotRunning || clock.elapsed() > limitMs) {
        output_ += QString::fromUtf8(process_.readAll());
        return output_.contains(text);
      }
      process_.waitForReadyRead(200);
      output_ += QString::fromUtf8(process_.readAll());
    }
    return true;
  }

  // Sends `signal` and waits for the end; the exit code, or -1 when it did
  // not end normally.
  int stop(int signal = SIGTERM) {
    const qint64 pid = process_.processId();
    if (process_.state() != QProcess::NotRunning && pid > 0) ::kill(static_cast<pid_t>(pid), signal);
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(30000)) return -1;
    output_ += QString::fromUtf8(process_.readAll());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  // Waits for the host to end by itself; its exit code, or -1 when it did not
  // end normally in time.
  int waitForExit(int limitMs = 30000) {
    if (process_.state() != QProcess::NotRunning && !process_.waitForFinished(limitMs)) return -1;
    output_ += QString::fromUtf8(process_.readAll());
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }

  const QString& output() const { return output_; }
  qint64 pid() const { return process_.processId(); }
  std::string text() const { return output_.toStdString(); }

 private:
  QProcess process_;
  QString output_;
};

}  // namespace selvane::testing
