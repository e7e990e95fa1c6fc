// A screen reader's view of a window host: a real window on an X server, Qt's
// AT-SPI bridge on the accessibility bus, and libatspi in another process
// (atspi_reader.py) reading the tree, caching it and keeping the cache
// current only from the change events the window sends. Runs under
// with_atspi.sh (ctest -R toolkit_ui_atspi_test); skipped elsewhere.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <functional>

#include "tests/toolkit/ui/accessibility_panel.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/host/window_host.h"

namespace selvane::ui {
namespace {

using Json = QJsonObject;

// Depth-first search of a tree the reader sent.
std::optional<Json> nodeNamed(const Json& node, const QString& name) {
  // The node itself is tried before its children. The result is a QJsonObject of its own, so it
  // stays valid after the tree it came from is replaced.
  if (node["name"].toString() == name) return node;
  for (const auto& child : node["children"].toArray()) {
    if (auto hit = nodeNamed(child.toObject(), name)) return hit;
  }
  return std::nullopt;
}

QStringList statesOf(const Json& node) {
  QStringList states;
  for (const auto& s : node["states"].toArray()) states << s.toString();
  return states;
}

// The reader process writes one JSON object per line. The slot set in SetUp() splits its output
// into messages; next() takes answers from `received`, and heard() looks through `events`.
// Everything runs on the test's thread, so messages arrive only while an event loop spins.
struct AtspiTest : ::testing::Test {
  async::VirtualScheduler scheduler;
  QProcess reader;
  std::deque<Json> received;
  // Events are kept here for the whole test and also pass through `received`, where next() drops
  // them while looking for an answer. What came before or during an answer can therefore still be
  // found.
  std::vector<Json> events;
  QByteArray pending;

  void SetUp() override {
    // A skip in SetUp() still runs TearDown(), which returns at once because the reader was never
    // started.
    if (!std::getenv("SELVANE_ATSPI_BUS")) {
      GTEST_SKIP() << "needs the X server and accessibility bus of with_atspi.sh (ctest -R toolkit_ui_atspi_test)";
    }
    QObject::connect(&reader, &QProcess::readyReadStandardOutput, [this] {
      pending += reader.readAllStandardOutput();
      // A read may end in the middle of a line, so the rest waits in `pending`. With {"a":1}, a
      // newline and {"b in the buffer, the newline is at 7: seven bytes are parsed, eight removed,
      // and {"b stays for the next read.
      for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
        const Json message = QJsonDocument::fromJson(pending.left(end)).object();
        if (message.contains("event")) events.push_back(message);
        received.push_back(message);
      }
    });
    // The reader's error output goes straight to the test's own, which keeps its standard output
    // for messages alone.
    reader.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  }
  void TearDown() override {
    if (reader.state() == QProcess::NotRunning) return;
    // The reader is asked to quit first, and closing its input tells it that no command will
    // follow. It has five seconds before it is killed; the last wait collects a killed process and
    // returns at once if it has already ended.
    reader.write("quit\n");
    reader.closeWriteChannel();
    if (!reader.waitForFinished(5000)) reader.kill();
    reader.waitForFinished();
  }

  // Lets the window, its bridge and the reader talk for a moment (real time),
  // and the frames run (virtual time).
  void spin() {
    // The bridge answers the reader's calls from this thread's event loop. Blocking on the reader
    // instead would leave both sides waiting for each other.
    QEventLoop loop;
    QTimer::singleShot(10, &loop, &QEventLoop::quit);
    loop.exec();
    scheduler.advance(std::chrono::milliseconds(20));
  }
  // Tries the condition before spinning, so one that already holds costs no time. The limit is in
  // real time, because the reader doesn't follow the virtual clock.
  bool spinUntil(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      // The condition is tried once more after the limit, as the last spin may have fulfilled it.
      if (std::chrono::steady_clock::now() > end) return done();
      spin();
    }
    return true;
  }
  // The next message the reader sends with `key` (an answer, not an event).
  std::optional<Json> next(const char* key) {
    // Messages ahead of the wanted one are taken out and dropped. The result stays empty when the
    // reader reports an error, which also fails the test, when it exits, or when the limit of
    // spinUntil() runs out.
    std::optional<Json> found;
    spinUntil([&] {
      while (!received.empty()) {
        Json m = received.front();
        received.pop_front();
        if (m.contains("error")) {
          ADD_FAILURE() << "reader: " << m["error"].toString().toStdString();
          return true;
        }
        if (m.contains(key)) {
          found = m;
          return true;
        }
      }
      return reader.state() == QProcess::NotRunning;  // nothing more will come
    });
    return found;
  }
  // Replies carry no number to match them to a command here: the first one to arrive is taken, so
  // a command must be answered before the next is sent.
  std::optional<Json> ask(const QByteArray& command) {
    reader.write(command + "\n");
    return next("reply");
  }
  // Looks at all events since the start, whatever their order. For state changes detail1 is 1 when
  // the state was set and 0 when it was cleared; the default of -1 accepts either.
  bool heard(const QString& type, const QString& name, int detail1 = -1) const {
    for (const Json& e : events) {
      if (e["event"].toString() == type && e["name"].toString() == name &&
          (detail1 < 0 || e["detail1"].toInt() == detail1)) {
        return true;
      }
    }
    return false;
  }
  std::string eventList() const {
    std::string all;
    for (const Json& e : events) all += QJsonDocument(e).toJson(QJsonDocument::Compact).toStdString() + "\n";
    return all;
  }
};

TEST_F(AtspiTest, AScreenReaderReadsTheTreeHearsItsChangesAndPresses) {
  const char* source = std::getenv("SELVANE_SOURCE_DIR");
  ASSERT_TRUE(source);
  // QGuiApplication::exec() brings up the platform's bridge; the test runs
  // no exec(), so it asks as exec() does.
  QAccessible::setRootObject(qApp);
  int taps = 0;
  AccessibilityPanel panel{.taps = &taps};
  WindowHost host(accessibilityPanel(panel),
                  {.size = {480, 320}, .title = "Selvane panel", .followDesktopColorScheme = false});
  host.show();
  // The reader starts only once the window is exposed and has drawn a frame, so that the first
  // tree it reads has the panel's nodes in it.
  ASSERT_TRUE(spinUntil([&] { return host.window().isExposed() && host.root().frameCount() > 0; }));

  const char* python = std::getenv("SELVANE_ATSPI_PYTHON");
  // The process id tells the reader which application on the bus is meant.
  reader.start(python ? python : "python3", {QString(source) + "/tests/toolkit/ui/atspi_reader.py",
                                             QString::number(QCoreApplication::applicationPid())});
  ASSERT_TRUE(next("ready")) << "the reader found no application on the bus";

  auto tree = ask("tree");
  ASSERT_TRUE(tree);
  const Json app = (*tree)["tree"].toObject();
  EXPECT_EQ(app["role"].toString(), "application");
  auto frame = nodeNamed(app, "Selvane panel");
  ASSERT_TRUE(frame);
  EXPECT_EQ((*frame)["role"].toString(), "frame");

  auto connect = nodeNamed(app, "Connect");
  ASSERT_TRUE(connect);
  EXPECT_EQ((*connect)["role"].toString(), "push button");
  for (const char* state : {"enabled", "sensitive", "focusable", "visible", "showing"}) {
    EXPECT_TRUE(statesOf(*connect).contains(state)) << state;
  }
  EXPECT_EQ((*connect)["actions"].toArray(), QJsonArray{"Press"});
  const QRect place = host.root().semantics().findByLabel("Connect")->rect.toAlignedRect().translated(
      host.window().mapToGlobal(QPoint(0, 0)));
  EXPECT_EQ((*connect)["extents"].toArray(), (QJsonArray{place.x(), place.y(), place.width(), place.height()}))
      << "screen coordinates";

  auto otherPage = nodeNamed(app, "Other page");
  ASSERT_TRUE(otherPage);
  EXPECT_FALSE(statesOf(*otherPage).contains("showing")) << "out of the window";

  auto home = nodeNamed(app, "Home");
  auto servers = nodeNamed(app, "Servers");
  ASSERT_TRUE(home && servers);
  EXPECT_EQ((*home)["role"].toString(), "page tab");
  EXPECT_TRUE(statesOf(*home).contains("selected"));
  EXPECT_TRUE(statesOf(*home).contains("selectable"));
  EXPECT_FALSE(statesOf(*servers).contains("selected"));

  auto killSwitch = nodeNamed(app, "Kill switch");
  ASSERT_TRUE(killSwitch);
  EXPECT_EQ((*killSwitch)["role"].toString(), "check box");
  EXPECT_TRUE(statesOf(*killSwitch).contains("checked"));

  auto heading = nodeNamed(app, "Settings");
  ASSERT_TRUE(heading);
  EXPECT_EQ((*heading)["role"].toString(), "heading");

  auto pause = nodeNamed(app, "Pause");
  ASSERT_TRUE(pause);
  // AT-SPI has no state for "disabled"; a client sees it from the absence of enabled and
  // sensitive.
  EXPECT_FALSE(statesOf(*pause).contains("enabled"));
  EXPECT_FALSE(statesOf(*pause).contains("sensitive"));
  EXPECT_TRUE((*pause)["actions"].toArray().isEmpty());

  auto language = nodeNamed(app, "Language");
  ASSERT_TRUE(language);
  EXPECT_EQ((*language)["description"].toString(), "English, Opens the list");
  auto speed = nodeNamed(app, "Speed");
  ASSERT_TRUE(speed);
  EXPECT_EQ((*speed)["role"].toString(), "progress bar");
  EXPECT_EQ((*speed)["value"].toDouble(), 42);

  // Changes reach the reader as events, and its cached tree follows them.
  panel.action = "Disconnect";
  panel.tab = 1;
  panel.killSwitch = false;
  panel.connected = true;
  panel.otherPageShown = true;
  // Each changed field has its event below: the action a new name, the tab two selection changes,
  // the switch a cleared check, the new status text a child added to the window, and the other
  // page a showing state.
  host.root().setView(accessibilityPanel(panel));
  EXPECT_TRUE(spinUntil([&] {
    return heard("object:property-change:accessible-name", "Disconnect") &&
           heard("object:state-changed:selected", "Home", 0) && heard("object:state-changed:selected", "Servers", 1) &&
           heard("object:state-changed:checked", "Kill switch", 0) &&
           heard("object:children-changed:add", "Selvane panel") &&
           heard("object:state-changed:showing", "Other page", 1);
  })) << eventList();

  // Asked only after the events were heard, since the reader's cache follows them; an earlier
  // question could still be answered with the old names.
  tree = ask("tree");
  ASSERT_TRUE(tree);
  const Json after = (*tree)["tree"].toObject();
  EXPECT_FALSE(nodeNamed(after, "Connect"));
  auto disconnect = nodeNamed(after, "Disconnect");
  ASSERT_TRUE(disconnect);
  EXPECT_EQ((*disconnect)["role"].toString(), "push button");
  EXPECT_FALSE(statesOf(*nodeNamed(after, "Home")).contains("selected"));
  EXPECT_TRUE(statesOf(*nodeNamed(after, "Servers")).contains("selected"));
  EXPECT_FALSE(statesOf(*nodeNamed(after, "Kill switch")).contains("checked"));
  EXPECT_TRUE(statesOf(*nodeNamed(after, "Other page")).contains("showing"));
  auto status = nodeNamed(after, "Connected");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)["role"].toString(), "label");

  // The reader's press is a tap on the button.
  auto pressed = ask("press Disconnect");
  ASSERT_TRUE(pressed);
  EXPECT_TRUE((*pressed)["ok"].toBool());
  // The tap may be handled after the reply has arrived, so the count is waited for.
  EXPECT_TRUE(spinUntil([&] { return taps == 1; }));
}

}  // namespace
}  // namespace selvane::ui
