// The yardstick of the start-up benchmark: a bare Qt raster window, headless,
// that paints one frame the size of the app's window, says so and ends.
//
// For the memory figures: `--stay` keeps it open after the frame, and each
// `--load LIBRARY` is loaded first (the host's own libraries, so the floor
// holds what merely loading them costs).
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace {

class OneFrame final : public QRasterWindow {
 public:
  explicit OneFrame(bool stay) : stay_(stay) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(QRect(QPoint(0, 0), size()), QColor(0x0B, 0x12, 0x20));
    painter.end();
    if (!painted_) {
      painted_ = true;
      std::puts("painted");
      std::fflush(stdout);
      if (!stay_) QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
  }

 private:
  bool painted_ = false;
  bool stay_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  bool stay = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--stay") == 0) {
      stay = true;
    } else if (std::strcmp(argv[i], "--load") == 0 && i + 1 < argc) {
      if (!dlopen(argv[++i], RTLD_NOW | RTLD_GLOBAL)) std::fprintf(stderr, "not loaded: %s\n", dlerror());
    }
  }
  QGuiApplication application(argc, argv);
  OneFrame window(stay);
  window.resize(1280, 800);
  window.show();
  return application.exec();
}
