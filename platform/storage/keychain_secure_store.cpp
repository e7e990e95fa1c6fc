/*
 * Keeps secrets in the desktop keyring through QtKeychain, one job per operation. read(), write()
 * and remove() each build a job from service_ and the key and hand it to runJob() with a finish
 * function, which turns the job's error code into a result or a SecureStoreException. runJob()
 * keeps the job alive until it reports back and settles the future. secretServiceAnswers() stands
 * apart: it asks the bus directly and blocks while it waits.
 */
#include "platform/storage/keychain_secure_store.h"

#include <qt6keychain/keychain.h>
#include <sys/stat.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <cstdlib>
#include <filesystem>

#include "toolkit/async/scheduler.h"

namespace selvane::platform {
namespace {

bool sessionBusConfigured() {
  // A set address is taken at its word; whether a bus listens there shows only on connecting.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  // Without an address the bus library looks for the per-user bus socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Runs one keychain job and completes with what `finish` makes of it. The
// job is deleted in a later task: it is still emitting when it finishes.
template <class T, class Job, class Finish>
async::Future<T> runJob(std::unique_ptr<Job> job, Finish finish) {
  async::Completer<T> completer;
  // Begun before the job starts and released only after finish has run, so the token spans the
  // whole operation.
  auto io = std::make_shared<async::IoToken>(async::Scheduler::current().beginIo());
  // The lambda below holds this owner, and the connection holding the lambda belongs to the job.
  // That circle keeps the job alive after runJob() returns, until the handler moves the job out.
  auto owner = std::make_shared<std::unique_ptr<Job>>(std::move(job));
  Job* raw = owner->get();
  // The job is deleted through owner, so the library must not delete it as well.
  raw->setAutoDelete(false);
  raw->setInsecureFallback(false);  // a keyring or nothing: never a plain file
  QObject::connect(raw, &QKeychain::Job::finished, raw, [completer, io, owner, finish](QKeychain::Job*) {
    // Breaks the circle. A shared pointer is used so that the task posted below can hold the job
    // too.
    std::shared_ptr<Job> done(std::move(*owner));
    try {
      finish(*done, completer);
    } catch (...) {
      // A finish function reports failure by throwing. Caught here, the exception becomes the
      // future's error and does not escape into Qt's signal delivery.
      completer.tryCompleteError(std::current_exception());
    }
    io->release();
    // The task is empty because only its capture matters: it still holds the job when the local
    // done goes out of scope.
    async::Scheduler::current().post([done] {});
  });
  // Started only when the handler is connected, so the finished signal cannot be missed.
  raw->start();
  return completer.future();
}

std::string describe(const QKeychain::Job& job) {
  return job.errorString().toStdString();
}

}  // namespace

KeychainSecureStore::KeychainSecureStore(std::string service) : service_(std::move(service)) {}

async::Future<std::optional<std::string>> KeychainSecureStore::read(const std::string& key) {
  auto job = std::make_unique<QKeychain::ReadPasswordJob>(QString::fromStdString(service_));
  job->setKey(QString::fromStdString(key));
  return runJob<std::optional<std::string>>(
      std::move(job), [](QKeychain::ReadPasswordJob& done, const async::Completer<std::optional<std::string>>& c) {
        // A missing entry is an ordinary answer, an empty optional; other errors fail the future.
        if (done.error() == QKeychain::EntryNotFound) {
          c.complete(std::nullopt);
        } else if (done.error() != QKeychain::NoError) {
          throw SecureStoreException("Secure store read failed: " + describe(done));
        } else {
          const QByteArray data = done.binaryData();
          // Built from pointer and length, so zero bytes survive: the three bytes 'a', 0, 'b' come
          // back as a string of length 3.
          c.complete(std::string(data.constData(), std::size_t(data.size())));
        }
      });
}

async::Future<void> KeychainSecureStore::write(const std::string& key, const std::string& value) {
  auto job = std::make_unique<QKeychain::WritePasswordJob>(QString::fromStdString(service_));
  job->setKey(QString::fromStdString(key));
  // Stored as bytes to match binaryData() in read(). The array has its own copy, so value need not
  // outlive this call.
  job->setBinaryData(QByteArray(value.data(), qsizetype(value.size())));
  return runJob<void>(std::move(job), [](QKeychain::WritePasswordJob& done, const async::Completer<void>& c) {
    if (done.error() != QKeychain::NoError) throw SecureStoreException("Secure store write failed: " + describe(done));
    c.complete();
  });
}

async::Future<void> KeychainSecureStore::remove(const std::string& key) {
  auto job = std::make_unique<QKeychain::DeletePasswordJob>(QString::fromStdString(service_));
  job->setKey(QString::fromStdString(key));
  return runJob<void>(std::move(job), [](QKeychain::DeletePasswordJob& done, const async::Completer<void>& c) {
    // An entry that is already gone counts as removed, so repeating a removal succeeds.
    if (done.error() != QKeychain::NoError && done.error() != QKeychain::EntryNotFound) {
      throw SecureStoreException("Secure store delete failed: " + describe(done));
    }
    c.complete();
  });
}

bool secretServiceAnswers(std::chrono::milliseconds timeout) {
  if (!sessionBusConfigured()) return false;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.secrets", "/org/freedesktop/secrets",
                                                    "org.freedesktop.DBus.Properties", "Get");
  ask << QStringLiteral("org.freedesktop.Secret.Service") << QStringLiteral("Collections");
  // No activation: a keyring that is not running stays not running, and the
  // bus answers "unknown service" at once instead of waiting for a start.
  ask.setAutoStartService(false);
  // Blocks the calling thread for up to timeout, given to the bus in milliseconds.
  const QDBusMessage reply = bus.call(ask, QDBus::Block, int(timeout.count()));
  // Only the kind of reply matters, not the collections in it: an error reply, a timeout included,
  // means no.
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace selvane::platform
