/*
 * Turns the settings portal's answers and change signals into calls of two listeners, one for dark
 * mode and one for animations. The constructor subscribes to changes and then sends asynchronous
 * reads, whose replies arrive later through the event loop. Replies and signals pass through the
 * same two decoders, which unwrap the value and check its type; a value of the wrong type reaches
 * no listener.
 */
#include "toolkit/host/desktop_appearance.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>

#include "toolkit/core/debug_print.h"

namespace selvane::ui {

namespace {
const QString kService = "org.freedesktop.portal.Desktop";
const QString kPath = "/org/freedesktop/portal/desktop";
const QString kInterface = "org.freedesktop.portal.Settings";
const QString kNamespace = "org.freedesktop.appearance";
const QString kKey = "color-scheme";
const QString kInterfaceNamespace = "org.gnome.desktop.interface";
const QString kAnimationsKey = "enable-animations";

// A Read answer holding variant(variant(uint 1)) takes two passes to reach the 1, a ReadOne answer
// one. The limit of 4 bounds the loop whatever the reply nests.
QVariant unwrapped(const QVariant& value) {
  QVariant v = value;
  // Read wraps the value twice, ReadOne and the change signal once.
  for (int i = 0; i < 4 && v.metaType() == QMetaType::fromType<QDBusVariant>(); ++i) {
    v = v.value<QDBusVariant>().variant();
  }
  return v;
}
}  // namespace

DesktopAppearance::DesktopAppearance(std::function<void(bool)> changed, std::function<void(bool)> animationsChanged)
    : changed_(std::move(changed)), animationsChanged_(std::move(animationsChanged)) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  // Subscribed before the first read, so a change made while the read is under way isn't missed.
  // Qt finds the slot by this string, so it has to match settingChanged()'s parameter types.
  bus.connect(kService, kPath, kInterface, "SettingChanged", this,
              SLOT(settingChanged(QString, QString, QDBusVariant)));
  read("ReadOne");
  if (animationsChanged_) readAnimations("ReadOne");
}

std::optional<bool> DesktopAppearance::animationsEnabled(const QVariant& value) {
  const QVariant v = unwrapped(value);
  // The type is checked first because toBool() would also convert numbers and strings, and would
  // turn an invalid value into false.
  if (v.metaType() != QMetaType::fromType<bool>()) return std::nullopt;
  return v.toBool();
}

// Does nothing without a listener or a value. A listener's exception is reported here, as it must
// not travel up through Qt's event dispatch.
void DesktopAppearance::tell(const std::function<void(bool)>& listener, std::optional<bool> value, const char* what) {
  if (!listener || !value) return;
  try {
    listener(*value);
  } catch (...) {
    reportUncaught(what, std::current_exception());
  }
}

void DesktopAppearance::readAnimations(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kInterfaceNamespace << kAnimationsKey;
  // As a child of this object the watcher goes away with it, so a reply that comes too late calls
  // nothing. `method` is captured by value because the caller's string is gone by then.
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      // An error or empty answer to ReadOne is tried once more with Read; a failed Read ends the
      // attempt, so there are at most two calls.
      if (method == "ReadOne") readAnimations("Read");
      return;
    }
    tell(animationsChanged_, animationsEnabled(reply.arguments().front()), "animation setting listener");
  });
}

DesktopAppearance::~DesktopAppearance() = default;

std::optional<bool> DesktopAppearance::prefersDark(const QVariant& value) {
  const QVariant v = unwrapped(value);
  if (v.metaType() != QMetaType::fromType<uint>() && v.metaType() != QMetaType::fromType<int>()) {
    return std::nullopt;
  }
  // 1 gives true; 0, 2 and other numbers give false, so they still reach the listener.
  return v.toUInt() == 1;
}

void DesktopAppearance::settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
  if (ns == kInterfaceNamespace && key == kAnimationsKey) {
    tell(animationsChanged_, animationsEnabled(value.variant()), "animation setting listener");
    return;
  }
  // The signal carries changes of other settings too; these are dropped here.
  if (ns != kNamespace || key != kKey) return;
  if (auto dark = prefersDark(value.variant())) {
    try {
      changed_(*dark);
    } catch (...) {
      reportUncaught("colour scheme listener", std::current_exception());
    }
  }
}

// ReadOne is the newer method; older portals only answer Read.
void DesktopAppearance::read(const QString& method) {
  QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
  call << kNamespace << kKey;
  auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, method](QDBusPendingCallWatcher* w) {
    // Deleted later, not at once, because the watcher is still emitting the signal that runs this
    // lambda.
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
      if (method == "ReadOne") read("Read");
      return;
    }
    if (auto dark = prefersDark(reply.arguments().front())) {
      try {
        changed_(*dark);
      } catch (...) {
        reportUncaught("colour scheme listener", std::current_exception());
      }
    }
  });
}

}  // namespace selvane::ui
