#pragma once

// How a plug-in library joins the process. Each plug-in library exports one C
// function, named after the library:
//
//   extern "C" SELVANE_PLUGIN_EXPORT void <library>_register_with_registrar(void* registrar);
//
// The host loads the library, finds that function and calls it once with a
// PluginRegistrar (passed as void* so the entry has a plain C signature); the
// plug-in makes its channels on registrar.messenger(), the platform side.

#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/channels/binary_messenger.h"

#define SELVANE_PLUGIN_EXPORT __attribute__((visibility("default")))

namespace selvane::channels {

class PluginRegistrar {
 public:
  explicit PluginRegistrar(BinaryMessenger& messenger) : messenger_(&messenger) {}

  // The platform side of the messenger.
  BinaryMessenger& messenger() const { return *messenger_; }

  // The registrar behind an entry point's argument.
  static PluginRegistrar& fromHandle(void* handle) { return *static_cast<PluginRegistrar*>(handle); }

 private:
  BinaryMessenger* messenger_;
};

using PluginEntryPoint = void (*)(void* registrar);

// "<library>_register_with_registrar".
std::string pluginEntrySymbol(std::string_view library);

class PluginLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Loads the library at `libraryPath` and calls its `entrySymbol` with
// `registrar`. The library stays loaded for the life of the process: the
// handlers it registered run its code. Throws PluginLoadError when the library
// cannot be loaded, lacks the entry point, or its registration throws.
void loadPlugin(const std::string& libraryPath, const std::string& entrySymbol, PluginRegistrar& registrar);

}  // namespace selvane::channels
