// The yardstick of the start-up benchmark: a bare Qt raster window, headless,
// that paints one frame the size of the app's window, says so and ends.
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

namespace {

class OneFrame final : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x0B, 0x12, 0x20));
    painter.end();
    if (!painted_) {
      painted_ = true;
      std::puts("painted");
      std::fflush(stdout);
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(argc, argv);
  OneFrame window;
  window.resize(1280, 800);
  window.show();
  return application.exec();
}
