// App restarts: the extension belongs to the system and outlives the app;
// the next app process must find a running tunnel, hear of its later drop,
// and not take a crashed extension's last words for a live tunnel.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tests/vpn_plugin/bridge_fixture.h"

namespace selvane::plexa::testing {
namespace {

using RestartTest = BridgeTest;

// Waits (really) until a process that is not our child has ended.
void waitForExit(std::int64_t pid) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;
  pollfd p{fd, POLLIN, 0};
  ::poll(&p, 1, 10000);
  ::close(fd);
}

TEST_F(RestartTest, RunningTunnelIsFoundAndItsLaterDropReported) {
  auto before = listen(app->openvpnStage);
  call(app->openvpn, "initialize", openvpnInitialize());
  ASSERT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::ok());
  ASSERT_TRUE(waitForWord(*before, "connected"));
  const auto pid = framework->runningTunnel()->pid;

  restart();
  EXPECT_TRUE(netext::processAlive(pid));
  // The app's order: listen, initialize, then stage (and status when connected).
  auto heard = listen(app->openvpnStage);
  EXPECT_EQ(call(app->openvpn, "initialize", openvpnInitialize()), Answer::ok("connected"));
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("connected"));
  EXPECT_EQ(call(app->openvpn, "status").value.text() != nullptr, true);
  EXPECT_EQ(framework->runningTunnel()->pid, pid) << "taken over, not started again";

  run(framework->dropTunnel());
  ASSERT_TRUE(waitForWord(*heard, "disconnected")) << ::testing::PrintToString(heard->words);
  EXPECT_EQ(heard->words.back(), "disconnected");
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));
  EXPECT_EQ(channels::getText(call(app->openvpn, "diagnostics").value, "lastError"), "Connection dropped");
}

// "CONNECTED" stays in the store when the extension dies; the framework's
// "disconnected" wins, while the app runs and after a restart.
TEST_F(RestartTest, LeftoverConnectedOfACrashedExtensionIsNotTakenOver) {
  auto heard = listen(app->openvpnStage);
  call(app->openvpn, "initialize", openvpnInitialize());
  ASSERT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::ok());
  ASSERT_TRUE(waitForWord(*heard, "connected"));
  run(framework->killTunnelProcess());
  ASSERT_TRUE(waitForWord(*heard, "disconnected"));
  EXPECT_EQ(stored(netext::kOpenVpnAppGroup, "vpnStage"), "CONNECTED");
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));

  // Again, now while the app is away.
  ASSERT_EQ(call(app->openvpn, "connect", openvpnConnect()), Answer::ok());
  ASSERT_TRUE(waitFor([&] { return framework->runningTunnel() && framework->runningTunnel()->status ==
                                                                      netext::NEVPNStatus::connected; }));
  const auto pid = framework->runningTunnel()->pid;
  heard.reset();
  framework.reset();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  waitForExit(pid);
  restart();
  EXPECT_EQ(stored(netext::kOpenVpnAppGroup, "vpnStage"), "CONNECTED");
  auto after = listen(app->openvpnStage);
  EXPECT_EQ(call(app->openvpn, "initialize", openvpnInitialize()), Answer::ok("disconnected"));
  EXPECT_EQ(call(app->openvpn, "stage"), Answer::ok("disconnected"));
  EXPECT_FALSE(framework->runningTunnel());
  loop.runUntilIdle(std::chrono::seconds(1));
  EXPECT_EQ(after->words, std::vector<std::string>{});
}

// A WireGuard tunnel left running is found by the next app's wireguard
// manager at its initialize, so the stage the app reads then is the real
// tunnel's; connecting again goes on with that tunnel, and the OpenVPN
// profile stays as it was.
TEST_F(RestartTest, WireGuardTunnelIsFoundAfterARestartAndKeepsBothProfiles) {
  call(app->openvpn, "initialize", openvpnInitialize());
  framework->failNext(netext::Operation::start);
  call(app->openvpn, "connect", openvpnConnect());
  call(app->wireguard, "initialize");
  ASSERT_EQ(call(app->wireguard, "connect", EncodableMap{{"config", kWireGuardConfig}, {"tunnelName", "Node A"}}),
            Answer::ok());
  ASSERT_TRUE(waitFor([&] { return framework->runningTunnel() && framework->runningTunnel()->status ==
                                                                      netext::NEVPNStatus::connected; }));
  const auto pid = framework->runningTunnel()->pid;
  run(framework->tick());
  const auto traffic = stored(netext::kWireGuardAppGroup, "wg_stats");

  restart();
  auto heard = listen(app->wireguardStage);
  EXPECT_EQ(call(app->wireguard, "initialize"), Answer::ok());
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("connected")) << "the running tunnel's stage";
  EXPECT_EQ(heard->words, std::vector<std::string>{"connected"});
  EXPECT_EQ(call(app->wireguard, "status"), Answer::ok(*traffic)) << "the running extension's traffic";
  EXPECT_EQ(framework->runningTunnel()->pid, pid);
  ASSERT_EQ(call(app->wireguard, "connect", EncodableMap{{"config", kWireGuardConfig}, {"tunnelName", "Node B"}}),
            Answer::ok());
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("connected"));
  EXPECT_EQ(framework->runningTunnel()->pid, pid) << "the running tunnel of the same profile goes on";
  const auto profiles = savedProfiles();
  ASSERT_EQ(profiles.size(), 2u);
  EXPECT_EQ(savedProfile(netext::kWireGuardExtensionBundleId)->localizedDescription, "Node B");
  EXPECT_EQ(savedProfile(netext::kOpenVpnExtensionBundleId)->localizedDescription, kOpenVpnDescription);
  run(framework->dropTunnel());
  EXPECT_TRUE(waitForWord(*heard, "disconnected"));
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("disconnected"));
}

// After a restart with no WireGuard tunnel running (it crashed while the app
// was away), the stage stays "disconnected".
TEST_F(RestartTest, WireGuardTunnelThatDiedWhileTheAppWasAwayIsNotTakenOver) {
  call(app->wireguard, "initialize");
  ASSERT_EQ(call(app->wireguard, "connect", EncodableMap{{"config", kWireGuardConfig}, {"tunnelName", "Node A"}}),
            Answer::ok());
  ASSERT_TRUE(waitFor([&] { return framework->runningTunnel() && framework->runningTunnel()->status ==
                                                                      netext::NEVPNStatus::connected; }));
  const auto pid = framework->runningTunnel()->pid;
  framework.reset();
  ::kill(static_cast<pid_t>(pid), SIGKILL);
  waitForExit(pid);
  restart();
  auto heard = listen(app->wireguardStage);
  EXPECT_EQ(call(app->wireguard, "initialize"), Answer::ok());
  EXPECT_EQ(call(app->wireguard, "stage"), Answer::ok("disconnected"));
  EXPECT_EQ(heard->words, std::vector<std::string>{});
}

}  // namespace
}  // namespace selvane::plexa::testing
