// Registration through the plug-in's C entry point, as the host does it.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/storage/data_folder.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"
#include "tunnel_peers/adaptive_peer.h"
#include "tunnel_peers/tunnel_peers.h"

// Declared by hand with C linkage, so the name must match the exported symbol exactly. The void
// pointer drops the type: the compiler cannot check that a PluginRegistrar is passed.
extern "C" void selvane_tunnel_peers_register_with_registrar(void* registrar);

namespace selvane::peers {
namespace {

TEST(TunnelPeersRegistration, ServesTheThreeChannelsAndClearsWhatACrashLeft) {
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  // Must come before registration, which looks for leftovers under this folder.
  platform::DataFolder::use(dir.path());
  // An earlier run was killed while an engine ran: its document stayed.
  std::filesystem::create_directories(dir.path() / "peers");
  selvane::testing::writeFile(dir.path() / "peers" / "v2ray-0123456789abcdef.json", "{\"secret\":\"uuid\"}");

  channels::MessengerPair pair;
  channels::PluginRegistrar registrar(pair.platform());
  selvane_tunnel_peers_register_with_registrar(&registrar);
  // Checked before any channel is used: registering alone has to remove the file, secret included.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "peers" / "v2ray-0123456789abcdef.json"));

  for (const char* name : {"com.selvanevpn.plexa.openconnect/vpncontrol", "com.selvanevpn.plexa.v2ray/vpncontrol"}) {
    const channels::MethodChannel control(pair.app(), name);
    EXPECT_EQ(*loop.run(control.invokeMethod("stage")).text(), "disconnected") << name;
  }
  // The adaptive channel is asked for "status", where the two control channels above answer
  // "stage".
  const channels::MethodChannel adaptive(pair.app(), "selvane_vpn/adaptive_tunnel");
  EXPECT_EQ(*loop.run(adaptive.invokeMethod("status")).text(), "disconnected");
  // The peers are reached through static functions, so they are shut down here rather than left
  // for the next test.
  TunnelPeers::shutdown();
}

TEST(TunnelPeersRegistration, OnlyTheExplicitSwitchMakesTheAdaptiveTunnelScripted) {
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::DataFolder::use(dir.path());
  channels::MessengerPair pair;
  const struct {
    const char* value;  // nullptr: not set
    // Only the exact text "1" turns the script on; empty, "0" and "yes" count as off, just like an
    // unset variable.
    bool simulated;
  } cases[] = {{nullptr, false}, {"0", false}, {"", false}, {"yes", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(TunnelPeers::kSimulationSwitch, c.value, 1);
    } else {
      ::unsetenv(TunnelPeers::kSimulationSwitch);
    }
    // Made after the environment is set, because registration is where the switch has to take
    // effect. Each round registers anew and shuts down at its end, so no peer carries over the
    // previous setting.
    channels::PluginRegistrar registrar(pair.platform());
    selvane_tunnel_peers_register_with_registrar(&registrar);
    ASSERT_TRUE(TunnelPeers::adaptive());
    EXPECT_EQ(TunnelPeers::adaptive()->simulated(), c.simulated);
    TunnelPeers::shutdown();
  }
  ::unsetenv(TunnelPeers::kSimulationSwitch);
}

}  // namespace
}  // namespace selvane::peers
