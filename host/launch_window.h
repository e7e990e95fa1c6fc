#pragma once

// The platform's launch screen: the window a person sees the moment the app
// is started, before the app has drawn anything. It shows the app's icon on
// the splash's background and nothing else, and the app's own window takes
// its place once the start-up sequence has run.

#include <QImage>
#include <QRasterWindow>
#include <QSize>
#include <functional>

namespace selvane::host {

class LaunchWindow final : public QRasterWindow {
 public:
  // `size` in logical pixels; `iconSvg` the app's icon.
  LaunchWindow(QSize size, const std::string& iconSvg);

  // Runs once, after the first frame was put on screen.
  std::function<void()> onFirstFrame;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QByteArray iconSvg_;
  QImage icon_;
  bool painted_ = false;
};

}  // namespace selvane::host
