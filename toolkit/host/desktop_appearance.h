#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QDBusVariant;
class QVariant;

namespace selvane::ui {

// Follows the desktop's colour scheme through the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme"), and whether the desktop wants animations
// ("org.gnome.desktop.interface" "enable-animations", which the portal
// forwards where the desktop has it): reads them once and then on every
// change. Without a session bus, a portal or the setting it stays silent.
class DesktopAppearance final : public QObject {
  Q_OBJECT

 public:
  // `changed(true)` when the desktop prefers dark.
  // `animationsChanged(false)` when the desktop asks for no animations.
  explicit DesktopAppearance(std::function<void(bool)> changed,
                             std::function<void(bool)> animationsChanged = {});
  ~DesktopAppearance() override;

  // The portal's value (1 prefers dark, 0 and 2 do not) out of an answer,
  // whatever nesting of variants it comes in. None when it is not a number.
  static std::optional<bool> prefersDark(const QVariant& value);
  // The portal's "enable-animations" flag out of an answer, whatever nesting
  // of variants it comes in. None when it is not a bool.
  static std::optional<bool> animationsEnabled(const QVariant& value);

 private slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& method);
  void readAnimations(const QString& method);
  void tell(const std::function<void(bool)>& listener, std::optional<bool> value, const char* what);
  std::function<void(bool)> changed_;
  std::function<void(bool)> animationsChanged_;
};

}  // namespace selvane::ui
