// A plug-in library for the loading test. It answers on "selvane.test/plugin"
// from its own code, on the messenger the host hands it.
#include <chrono>
#include <stdexcept>

#include "toolkit/async/timer.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"

using namespace selvane::channels;

// C linkage keeps the symbol name unmangled, so the loader can find it by its plain text.
extern "C" SELVANE_PLUGIN_EXPORT void selvane_test_plugin_register_with_registrar(void* handle) {
  BinaryMessenger& messenger = PluginRegistrar::fromHandle(handle).messenger();
  // Compares addresses, not contents: true just when the host passed the very object this library
  // sees as the process's platform end.
  const bool processWide = &messenger == &MessengerPair::process().platform();
  // This channel object is a temporary, gone after the statement; the handler stays registered and
  // goes on answering.
  MethodChannel(messenger, "selvane.test/plugin")
      .setMethodCallHandler([processWide](const MethodCall& call, MethodResult result) {
        if (call.method == "echo") {
          result.success(call.arguments);
        } else if (call.method == "describe") {
          result.success(EncodableMap{{"library", "selvane_test_plugin"}, {"process_messenger", processWide}});
        } else if (call.method == "later") {
          // The captured copy keeps the call open after the handler returns, so it isn't taken for
          // a dropped one.
          selvane::async::Timer::run(std::chrono::seconds(1), [result] { result.success("answered later"); });
        } else {
          result.notImplemented();
        }
      });
}

// The exception leaves through the C entry point, and the loading test expects it back as a
// PluginLoadError.
extern "C" SELVANE_PLUGIN_EXPORT void selvane_test_plugin_failing_register_with_registrar(void*) {
  throw std::runtime_error("registration refused");
}
