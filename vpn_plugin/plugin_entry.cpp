#include "toolkit/channels/plugin_registrar.h"

// The plug-in's C entry point; the host calls it once at start.
extern "C" SELVANE_PLUGIN_EXPORT void selvanevpn_plexa_register_with_registrar(void* registrar) {
  (void)selvane::channels::PluginRegistrar::fromHandle(registrar);
}
