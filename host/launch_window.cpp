/*
 * Paints the launch screen, a three-stop vertical gradient with an SVG icon centred on it, and
 * reports the first paint once through onFirstFrame. The rendered icon is kept between paints.
 */
#include "host/launch_window.h"

#include <QLinearGradient>
#include <QPainter>
#include <QSvgRenderer>
#include <QTimer>
#include <string>

namespace selvane::host {
namespace {

// The splash's background (top to bottom) and the icon's size on it.
constexpr QRgb kTop = 0xFFF0F7FF;
constexpr QRgb kMiddle = 0xFFDCEBFF;
constexpr QRgb kBottom = 0xFFC3DAFE;
constexpr int kIconSize = 96;

}  // namespace

LaunchWindow::LaunchWindow(QSize size, const std::string& iconSvg)
    : iconSvg_(QByteArray::fromStdString(iconSvg)) {
  resize(size);
  setTitle(QStringLiteral("Selvane VPN"));
  setMinimumSize(QSize(320, 320));
}

void LaunchWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QLinearGradient background(0, 0, 0, height());
  background.setColorAt(0, QColor::fromRgba(kTop));
  background.setColorAt(0.5, QColor::fromRgba(kMiddle));
  background.setColorAt(1, QColor::fromRgba(kBottom));
  painter.fillRect(QRect(QPoint(0, 0), size()), background);

  const qreal ratio = devicePixelRatio();
  const int pixels = qRound(kIconSize * ratio);
  // The image is measured in device pixels: at a ratio of 1.5 it is 144 wide for 96 units. It is
  // rendered again only when that number changes.
  if (icon_.width() != pixels) {
    icon_ = QImage(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    icon_.fill(Qt::transparent);
    QPainter iconPainter(&icon_);
    QSvgRenderer(iconSvg_).render(&iconPainter);
    icon_.setDevicePixelRatio(ratio);
  }
  painter.drawImage(QPoint((width() - kIconSize) / 2, (height() - kIconSize) / 2), icon_);
  painter.end();

  // onFirstFrame has to be set before the first paint: painted_ turns true even when it is empty,
  // and one set later is not called.
  if (!painted_) {
    painted_ = true;
    // After this frame is flushed to the window.
    if (onFirstFrame) QTimer::singleShot(0, this, [this] { onFirstFrame(); });
  }
}

}  // namespace selvane::host
