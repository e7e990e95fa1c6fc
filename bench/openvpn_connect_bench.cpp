// From the start request to "connected" on the real OpenVPN road, beside the
// time openvpn takes to come up by hand with the same configuration, in the
// lab of the tests (tests/support/openvpn_lab.h: servers in a network
// namespace, UDP and TCP). Root only. Prints medians of five runs each.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "netext/ne_vpn_manager.h"
#include "netext/ne_vpn_protocol.h"
#include "netext/vpn_framework.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/support/openvpn_lab.h"
#include "toolkit/async/timer.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane;
using namespace std::chrono_literals;

namespace {

// Taking the vector by value lets it be sorted without reordering the caller's samples. With five
// values the index is 5 / 2 = 2, the third smallest. The vector must not be empty, and an even
// count gives the upper of the two middle values.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// openvpn by hand: started to "Initialization Sequence Completed".
double byHand(const testing::OpenVpnLab& lab, bool tcp, const std::filesystem::path& folder) {
  testing::writeFile(folder / "client.conf", lab.clientConfig(tcp));
  // The user name goes on the first line and the password on the second, the order in which
  // --auth-user-pass reads them.
  testing::writeFile(folder / "creds", std::string(testing::kLabUser) + "\n" + testing::kLabPassword + "\n");
  std::filesystem::permissions(folder / "creds", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  QProcess openvpn;
  // With both streams merged, waitForReadyRead and readAll cover everything openvpn prints.
  openvpn.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer clock;
  // Started before the process, so launching openvpn counts towards the figure.
  clock.start();
  openvpn.start("openvpn", {"--config", QString::fromStdString((folder / "client.conf").string()), "--auth-user-pass",
                            QString::fromStdString((folder / "creds").string())});
  std::string output;
  // Output is gathered in one string because the awaited line may arrive split over two reads. The
  // 20 s limit applies to each wait for new output, not to the whole connection.
  while (output.find("Initialization Sequence Completed") == std::string::npos && openvpn.waitForReadyRead(20000)) {
    output += openvpn.readAll().toStdString();
  }
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  openvpn.terminate();
  // Waiting for the exit keeps this client from overlapping with the run that follows.
  openvpn.waitForFinished(10000);
  return ms;
}

// Each call builds its own data folder, store and framework, so no saved configuration carries
// over between runs; only the loop is shared.
double throughTheFramework(const testing::OpenVpnLab& lab, bool tcp, async::VirtualScheduler& loop) {
  testing::TempDir dir;
  platform::DataFolder::use(dir.path());
  platform::FakeSecureStore secure;
  netext::VpnFramework::Options options;
  options.dataFolder = dir.path();
  options.secureStore = &secure;
  options.simulatedTunnels = false;
  netext::VpnFramework framework(options);
  auto io = async::Scheduler::current().beginIo();
  auto tick = async::Timer::periodic(5ms, [](async::Timer&) {});
  loop.run(framework.ready());
  auto manager = netext::NETunnelProviderManager::create();
  auto protocol = std::make_shared<netext::NETunnelProviderProtocol>();
  protocol->providerBundleIdentifier = netext::kOpenVpnExtensionBundleId;
  protocol->providerConfiguration = netext::ProviderConfiguration{
      {"config", netext::utf8Data(lab.clientConfig(tcp) + "client-cert-not-required")},
      {"groupIdentifier", netext::utf8Data(netext::kOpenVpnAppGroup)}};
  manager->protocolConfiguration = protocol;
  manager->localizedDescription = "Selvane VPN Connection";
  manager->isEnabled = true;
  bool saved = false;
  manager->saveToPreferences([&](const std::optional<netext::Error>&) { saved = true; });
  loop.runUntil([&] { return saved; }, 30s);
  // The framework is ready and the configuration saved by now, so neither is timed. This clock
  // measures real time even though the loop is a virtual-time one, which keeps the figure
  // comparable with byHand.
  QElapsedTimer clock;
  clock.start();
  manager->connection()->startVPNTunnel(netext::StartOptions{{"username", std::string(testing::kLabUser)},
                                                             {"password", std::string(testing::kLabPassword)}});
  loop.runUntil([&] { return manager->connection()->status() == netext::NEVPNStatus::connected; }, 40s);
  const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
  // The time is already taken, so stopping is not counted. The loop has to run on until the stop
  // completes, before the framework and its folder are destroyed on return.
  auto ended = framework.stopAllTunnels();
  loop.runUntil([&] { return ended.isCompleted(); }, 40s);
  tick.cancel();
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  if (auto why = testing::OpenVpnLab::missing()) {
    std::printf("bench_openvpn_connect %s\n", why->c_str());
    // A machine that lacks what the lab needs ends with 0 and the reason printed, while a lab that
    // fails to come up ends with 1.
    return 0;
  }
  async::VirtualScheduler loop;
  loop.setRealTimeLimit(120s);
  testing::OpenVpnLab lab;
  if (lab.problem()) {
    std::printf("lab: %s\n", lab.problem()->c_str());
    return 1;
  }
  testing::TempDir scratch;
  for (const bool tcp : {false, true}) {
    std::vector<double> hand;
    std::vector<double> framework;
    // The two roads alternate within each round, so a drift in the machine's speed affects both
    // medians alike.
    for (int i = 0; i < 5; ++i) {
      hand.push_back(byHand(lab, tcp, scratch.path()));
      framework.push_back(throughTheFramework(lab, tcp, loop));
    }
    std::printf("%s: openvpn by hand %.0f ms, start request to \"connected\" %.0f ms (medians of 5)\n",
                tcp ? "TCP" : "UDP", median(hand), median(framework));
  }
  return 0;
}
