/*
 * Picks one notification facility for the process and keeps it in a function-local slot.
 * Environment and file system are checked first, and only if they point to a session bus is the
 * bus opened and the service probed. An emptied slot goes through the same choice again on the
 * next instance() call.
 */
#include "platform/notifications/local_notifications.h"

#include <sys/stat.h>

#include <QDBusConnection>
#include <cstdlib>

#include "platform/logging/log.h"
#include "platform/notifications/dbus_notifications.h"
#include "platform/notifications/silent_notifications.h"

namespace selvane::platform {
namespace {

bool sessionBusConfigured() {
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  // Without an address the bus library looks for the per-user bus socket.
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  // An address set to an empty string counts as unset. With XDG_RUNTIME_DIR=/run/user/1000 the
  // fallback below looks for a socket at /run/user/1000/bus.
  struct stat info {};
  const std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::unique_ptr<LocalNotifications>& processFacility() {
  static std::unique_ptr<LocalNotifications> facility;
  return facility;
}

}  // namespace

std::unique_ptr<LocalNotifications> makeDesktopNotifications(std::chrono::milliseconds probeTimeout) {
  if (sessionBusConfigured()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (notificationServiceAnswers(bus, probeTimeout)) return std::make_unique<DBusNotifications>(bus);
  }
  logWarn("No notification service answers on the session bus: local notifications are not shown");
  return std::make_unique<SilentNotifications>();
}

LocalNotifications& LocalNotifications::instance() {
  auto& facility = processFacility();
  if (!facility) facility = makeDesktopNotifications();
  return *facility;
}

// The facility held until now is destroyed here, so references taken from instance() earlier must
// no longer be used.
void LocalNotifications::overrideInstance(std::unique_ptr<LocalNotifications> facility) {
  processFacility() = std::move(facility);
}

}  // namespace selvane::platform
