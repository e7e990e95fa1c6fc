#include "platform/notifications/dbus_notifications.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <map>

#include "platform/notifications/dbus_notification_signals.h"
#include "toolkit/async/scheduler.h"

namespace selvane::platform {

namespace {

struct Shown {
  int id = 0;
  std::optional<std::string> payload;
};

QString qt(const std::optional<std::string>& text) {
  return text ? QString::fromStdString(*text) : QString();
}

// The service's urgency levels: 0 low, 1 normal, 2 critical.
uchar urgency(NotificationImportance importance) {
  switch (importance) {
    case NotificationImportance::none:
    case NotificationImportance::min:
    case NotificationImportance::low:
      return 0;
    case NotificationImportance::max:
      return 2;
    default:
      return 1;
  }
}

}  // namespace

struct DBusNotifications::State {
  explicit State(QDBusConnection connection) : bus(std::move(connection)) {}

  QDBusConnection bus;
  DBusNotificationSignals receiver;
  NotificationResponseHandler onResponse;
  std::optional<std::string> icon;
  std::map<int, quint32> serverIds;  // our number -> the service's id
  std::map<quint32, Shown> shown;    // the service's id -> what we showed

  void forget(quint32 serverId) {
    auto it = shown.find(serverId);
    if (it == shown.end()) return;
    if (auto ours = serverIds.find(it->second.id); ours != serverIds.end() && ours->second == serverId) {
      serverIds.erase(ours);
    }
    shown.erase(it);
  }
};

namespace {

using State = DBusNotifications::State;

QDBusMessage call(const char* method) {
  return QDBusMessage::createMethodCall(DBusNotifications::kService, DBusNotifications::kPath,
                                        DBusNotifications::kInterface, method);
}

// Sends `message` and completes with what `finish` makes of the reply, on the loop.
template <class T, class Finish>
async::Future<T> send(const std::shared_ptr<State>& state, const QDBusMessage& message, Finish finish) {
  async::Completer<T> completer;
  auto io = std::make_shared<async::IoToken>(async::Scheduler::current().beginIo());
  // Owned by the receiver (Qt parent) and deleted once it has reported.
  auto* watcher = new QDBusPendingCallWatcher(state->bus.asyncCall(message), &state->receiver);
  std::weak_ptr<State> weak = state;
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &state->receiver,
                   [completer, io, weak, finish](QDBusPendingCallWatcher* done) {
                     done->deleteLater();
                     const QDBusMessage reply = done->reply();
                     if (reply.type() == QDBusMessage::ErrorMessage) {
                       completer.tryCompleteError(std::make_exception_ptr(
                           NotificationException("Notification service: " + reply.errorMessage().toStdString())));
                     } else {
                       try {
                         finish(weak.lock(), reply, completer);
                       } catch (...) {
                         completer.tryCompleteError(std::current_exception());
                       }
                     }
                     io->release();
                   });
  return completer.future();
}

}  // namespace

DBusNotifications::DBusNotifications(QDBusConnection bus) : state_(std::make_shared<State>(std::move(bus))) {
  std::weak_ptr<State> weak = state_;
  state_->receiver.onActionInvoked = [weak](quint32 serverId, const QString& actionKey) {
    auto state = weak.lock();
    if (!state) return;
    auto it = state->shown.find(serverId);
    if (it == state->shown.end()) return;  // another app's notification
    NotificationResponse response;
    response.id = it->second.id;
    response.payload = it->second.payload;
    if (actionKey != kDefaultAction) response.actionId = actionKey.toStdString();
    if (NotificationResponseHandler handler = state->onResponse) {
      async::runGuarded("notification response", [&] { handler(response); });
    }
  };
  state_->receiver.onClosed = [weak](quint32 serverId, quint32) {
    if (auto state = weak.lock()) state->forget(serverId);
  };
  state_->bus.connect(kService, kPath, kInterface, "ActionInvoked", &state_->receiver,
                      SLOT(actionInvoked(quint32, QString)));
  state_->bus.connect(kService, kPath, kInterface, "NotificationClosed", &state_->receiver,
                      SLOT(notificationClosed(quint32, quint32)));
}

DBusNotifications::~DBusNotifications() {
  state_->bus.disconnect(kService, kPath, kInterface, "ActionInvoked", &state_->receiver,
                         SLOT(actionInvoked(quint32, QString)));
  state_->bus.disconnect(kService, kPath, kInterface, "NotificationClosed", &state_->receiver,
                         SLOT(notificationClosed(quint32, quint32)));
}

async::Future<bool> DBusNotifications::initialize(const NotificationInitializationSettings& settings,
                                                  NotificationResponseHandler onDidReceiveNotificationResponse,
                                                  NotificationResponseHandler) {
  // The desktop app is running whenever the service reports a response, so
  // only the foreground handler is ever used here.
  state_->onResponse = std::move(onDidReceiveNotificationResponse);
  state_->icon = settings.icon;
  return async::makeReadyFuture(true);
}

async::Future<void> DBusNotifications::show(int id, std::optional<std::string> title, std::optional<std::string> body,
                                            NotificationDetails details, std::optional<std::string> payload) {
  QStringList actions{QString(kDefaultAction), QString()};
  for (const auto& action : details.actions) {
    actions << QString::fromStdString(action.id) << QString::fromStdString(action.title);
  }
  QVariantMap hints;
  hints.insert("urgency", QVariant::fromValue(urgency(details.importance)));
  if (!details.presentSound) hints.insert("suppress-sound", true);
  const auto replaces = state_->serverIds.find(id);
  QDBusMessage message = call("Notify");
  message << QString(kAppName) << (replaces == state_->serverIds.end() ? quint32(0) : replaces->second)
          << qt(state_->icon) << qt(title) << qt(body) << actions << hints << qint32(-1);
  return send<void>(state_, message,
                    [id, payload](const std::shared_ptr<State>& state, const QDBusMessage& reply,
                                  const async::Completer<void>& done) {
                      const auto args = reply.arguments();
                      if (args.isEmpty() || !args.first().canConvert<quint32>()) {
                        throw NotificationException("Notification service: Notify answered without an id");
                      }
                      const quint32 serverId = args.first().value<quint32>();
                      if (state) {
                        if (auto old = state->serverIds.find(id); old != state->serverIds.end()) {
                          state->shown.erase(old->second);
                        }
                        state->serverIds[id] = serverId;
                        state->shown[serverId] = Shown{id, payload};
                      }
                      done.complete();
                    });
}

async::Future<void> DBusNotifications::cancel(int id) {
  const auto it = state_->serverIds.find(id);
  if (it == state_->serverIds.end()) return async::makeReadyFuture();
  const quint32 serverId = it->second;
  state_->forget(serverId);
  QDBusMessage message = call("CloseNotification");
  message << serverId;
  return send<void>(
      state_, message,
      [](const std::shared_ptr<State>&, const QDBusMessage&, const async::Completer<void>& done) { done.complete(); });
}

async::Future<void> DBusNotifications::createNotificationChannel(const NotificationChannel&) {
  return async::makeReadyFuture();  // the desktop has no channels
}

bool notificationServiceAnswers(QDBusConnection bus, std::chrono::milliseconds timeout) {
  if (!bus.isConnected()) return false;
  QDBusMessage ask = QDBusMessage::createMethodCall(DBusNotifications::kService, DBusNotifications::kPath,
                                                    DBusNotifications::kInterface, "GetServerInformation");
  // No activation: a service that is not running stays not running, and the
  // bus answers "unknown service" at once instead of waiting for a start.
  ask.setAutoStartService(false);
  const QDBusMessage reply = bus.call(ask, QDBus::Block, int(timeout.count()));
  return reply.type() == QDBusMessage::ReplyMessage;
}

}  // namespace selvane::platform
