#pragma once

// Receives the desktop notification service's signals on the Qt loop and
// hands them on as plain calls (D-Bus signals reach only Qt slots).

#include <QObject>
#include <QString>
#include <functional>

namespace selvane::platform {

class DBusNotificationSignals : public QObject {
  Q_OBJECT

 public:
  std::function<void(quint32 id, const QString& actionKey)> onActionInvoked;
  std::function<void(quint32 id, quint32 reason)> onClosed;

 public slots:
  void actionInvoked(quint32 id, const QString& actionKey) {
    if (onActionInvoked) onActionInvoked(id, actionKey);
  }
  void notificationClosed(quint32 id, quint32 reason) {
    if (onClosed) onClosed(id, reason);
  }
};

}  // namespace selvane::platform
