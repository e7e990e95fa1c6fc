// The browser engine is a library the process loads only when the first web
// view is made (the host links none of it); one that cannot be loaded leaves
// the app with views that say no engine is available.
#include <gtest/gtest.h>

#include <QApplication>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/webview/web_view.h"
#include "tests/support/log_capture.h"

namespace selvane::platform {
namespace {

bool engineMapped() {
  std::ifstream maps("/proc/self/maps");
  const std::string mapped((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  return mapped.find("libQt6WebEngineCore") != std::string::npos;
}

// In this order: the process has no engine until the second one loads it.
TEST(WebEngineOnDemand, ALibraryThatCannotBeLoadedGivesUnavailableViews) {
  testing::LogCapture log;
  WebView::useEngineLibrary("/nonexistent/libselvane_webengine.so");
  auto view = WebView::create();
  EXPECT_NE(dynamic_cast<UnavailableWebView*>(view.get()), nullptr);
  EXPECT_TRUE(log.contains("⚠️ The web view's engine cannot be loaded: ")) << log.text();
  EXPECT_FALSE(engineMapped());
}

TEST(WebEngineOnDemand, TheEngineIsLoadedWithTheFirstWebViewOnly) {
  ASSERT_FALSE(engineMapped());
  WebView::useEngineLibrary(SELVANE_WEBENGINE_PATH);
  EXPECT_FALSE(engineMapped()) << "naming the library loads nothing";
  auto view = WebView::create();
  EXPECT_EQ(dynamic_cast<UnavailableWebView*>(view.get()), nullptr);
  EXPECT_TRUE(engineMapped());
  EXPECT_TRUE(view->window());
  auto second = WebView::create();
  EXPECT_EQ(dynamic_cast<UnavailableWebView*>(second.get()), nullptr);
}

}  // namespace
}  // namespace selvane::platform

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // As the host does: the engine, loaded later, shares the GL contexts.
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
