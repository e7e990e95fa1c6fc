/*
 * Opens a separately built plug-in library, registers it through an exported symbol and calls it
 * over a method channel, then checks that failed loads name their cause. The library's path comes
 * from the environment. The calling test uses the process-wide messenger pair, because the plug-in
 * compares its messenger with that pair; the failure test uses a private one. Registration must
 * come before the first call, since it installs the handler that answers.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"

using namespace selvane::channels;
using namespace selvane::async;
using namespace std::chrono_literals;

namespace {

// An unset variable gives an empty string, because building a std::string from a null pointer is
// undefined.
std::string testPluginPath() {
  const char* path = std::getenv("SELVANE_TEST_PLUGIN");
  return path ? path : "";
}

}  // namespace

// As the host does it: the plug-in library is opened by path, registered
// through its C entry point on the process's messenger, and the app side
// calls it; every answer is made by the plug-in library's own code.
TEST(PluginLoading, HostLoadsAPluginByItsEntryPointAndCallsCrossBetweenTheLibraries) {
  ASSERT_FALSE(testPluginPath().empty()) << "SELVANE_TEST_PLUGIN is not set";
  VirtualScheduler loop;
  PluginRegistrar registrar(MessengerPair::process().platform());
  // The symbol is the plug-in name with "_register_with_registrar" appended, which matches the
  // exported C function.
  loadPlugin(testPluginPath(), pluginEntrySymbol("selvane_test_plugin"), registrar);
  MethodChannel channel(MessengerPair::process().app(), "selvane.test/plugin");

  const EncodableValue described = loop.run(channel.invokeMethod("describe"));
  EXPECT_EQ(getText(described, "library"), "selvane_test_plugin");
  // The plug-in library sees the same process-wide messenger as the app.
  EXPECT_EQ(getBool(described, "process_messenger"), true);

  // Mixes text with a line break, an empty list, a 64-bit integer array and a fraction; the echo
  // must compare equal after crossing the codec in both directions.
  const EncodableValue payload = EncodableMap{{"config", "client\nremote 10.0.0.1 1194"},
                                              {"bypass_packages", EncodableList{}},
                                              {"counters", std::vector<std::int64_t>{1, 2, 3}},
                                              {"ratio", 0.25}};
  EXPECT_EQ(loop.run(channel.invokeMethod("echo", payload)), payload);

  const auto start = loop.now();
  EXPECT_EQ(loop.run(channel.invokeMethod("later")), EncodableValue("answered later"));
  // Exactly one virtual second shows that the timer started inside the plug-in library runs on
  // this test's loop.
  EXPECT_EQ(loop.now() - start, 1s);

  // The plug-in has no branch for this name, so it answers notImplemented.
  auto unknown = channel.invokeMethod("dispose");
  loop.runUntilIdle();
  EXPECT_THROW(unknown.get(), MissingPluginException);
}

TEST(PluginLoading, LoadFailuresSayWhatAndWhere) {
  struct Case {
    const char* name;
    std::string path;
    std::string symbol;
    std::string mentions;
  };
  const std::string plugin = testPluginPath();
  // The rows fail at successive stages: opening the library, finding the symbol, and running the
  // entry point. In the last, the plug-in's own exception text must survive inside
  // PluginLoadError.
  const std::vector<Case> cases = {
      {"missing library", "/nonexistent/libnothing.so", pluginEntrySymbol("nothing"), "/nonexistent/libnothing.so"},
      {"missing entry point", plugin, pluginEntrySymbol("selvanevpn_plexa"),
       "has no entry point selvanevpn_plexa_register_with_registrar"},
      {"registration throws", plugin, pluginEntrySymbol("selvane_test_plugin_failing"), "registration refused"},
  };
  MessengerPair pair;
  PluginRegistrar registrar(pair.platform());
  for (const auto& c : cases) {
    try {
      loadPlugin(c.path, c.symbol, registrar);
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const PluginLoadError& e) {
      EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.name << ": " << e.what();
    }
  }
}
