#pragma once

#include <QObject>
#include <functional>
#include <optional>

class QDBusVariant;
class QVariant;

namespace selvane::ui {

// Follows the desktop's colour scheme through the settings portal
// (org.freedesktop.portal.Settings, "org.freedesktop.appearance"
// "color-scheme"): reads it once and then on every change. Without a session
// bus or a portal it stays silent.
class DesktopAppearance final : public QObject {
  Q_OBJECT

 public:
  // `changed(true)` when the desktop prefers dark.
  explicit DesktopAppearance(std::function<void(bool)> changed);
  ~DesktopAppearance() override;

  // The portal's value (1 prefers dark, 0 and 2 do not) out of an answer,
  // whatever nesting of variants it comes in. None when it is not a number.
  static std::optional<bool> prefersDark(const QVariant& value);

 private slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value);

 private:
  void read(const QString& method);
  std::function<void(bool)> changed_;
};

}  // namespace selvane::ui
