/*
 * Opens a plug-in's shared library, looks up its entry symbol and calls it with the host's
 * registrar, turning a failure at any of these steps into a PluginLoadError that names the
 * library.
 */
#include "toolkit/channels/plugin_registrar.h"

#include <dlfcn.h>

#include "toolkit/core/debug_print.h"

namespace selvane::channels {

std::string pluginEntrySymbol(std::string_view library) {
  return std::string(library) + "_register_with_registrar";
}

void loadPlugin(const std::string& libraryPath, const std::string& entrySymbol, PluginRegistrar& registrar) {
  // Never closed: see the header.
  void* library = dlopen(libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    // Read once into a local: dlerror clears the error as it returns it, so a second call would
    // give null.
    const char* reason = dlerror();
    throw PluginLoadError("Cannot load plug-in library " + libraryPath + ": " + (reason ? reason : "unknown reason"));
  }
  dlerror();
  void* symbol = dlsym(library, entrySymbol.c_str());
  if (!symbol) {
    throw PluginLoadError("Plug-in library " + libraryPath + " has no entry point " + entrySymbol);
  }
  auto entry = reinterpret_cast<PluginEntryPoint>(symbol);
  try {
    entry(&registrar);
  } catch (...) {
    throw PluginLoadError("Plug-in library " + libraryPath + " failed to register (" + entrySymbol +
                          "): " + describeException(std::current_exception()));
  }
}

}  // namespace selvane::channels
