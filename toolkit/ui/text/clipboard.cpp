/*
 * Passes plain text to and from Qt's clipboard, converting between UTF-8 strings and QString; a
 * copy made while no application object exists is silently dropped.
 */
#include "toolkit/ui/text/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace selvane::ui {

void setClipboardText(const std::string& text) {
  if (!qGuiApp) return;
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
}

std::optional<std::string> clipboardText() {
  if (!qGuiApp) return std::nullopt;
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  return data->text().toStdString();
}

}  // namespace selvane::ui
