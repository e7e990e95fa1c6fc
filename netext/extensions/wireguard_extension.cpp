// The WireGuard packet-tunnel extension. It writes its traffic JSON under
// "wg_stats" in its own app group; the configuration (with its private key)
// is never printed, and on disk only for the moment `wg setconf` reads it.
// A configuration that carries a command (PostUp and the like) is refused.
//
// The real engine brings up a WireGuard interface (wireguard_device.h) and
// reports "connected" only after the first handshake with the server; the
// scripted tunnel runs only when the framework asks for a simulation.
#include <QTimer>
#include <chrono>
#include <limits>
#include <nlohmann/json.hpp>

#include "netext/app_group_store.h"
#include "netext/config_hooks.h"
#include "netext/extensions/system_dns.h"
#include "netext/extensions/tunnel_extension.h"
#include "netext/tunnel_privileges.h"
#include "netext/extensions/wireguard_config.h"
#include "netext/extensions/wireguard_device.h"

namespace selvane::netext::extension {
namespace {

namespace wg = wireguard;

// How long the first handshake may take: wireguard-go and the kernel retry
// an unanswered one every five seconds, so this is four tries.
constexpr auto kHandshakeBound = std::chrono::seconds(20);
constexpr auto kHandshakePoll = std::chrono::milliseconds(50);

bool hasLine(const std::string& config, const std::string& prefix) {
  std::size_t start = 0;
  while (start < config.size()) {
    std::size_t end = config.find('\n', start);
    if (end == std::string::npos) end = config.size();
    std::string line = config.substr(start, end - start);
    start = end + 1;
    const auto first = line.find_first_not_of(" \t\r");
    if (first != std::string::npos && line.compare(first, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

std::optional<std::string> checkWireGuardConfiguration(const ProviderConfiguration& configuration, const StartOptions&) {
  const std::string config = textValue(configuration, "config").value_or("");
  if (!hasLine(config, "[Interface]") || !hasLine(config, "PrivateKey")) return "Invalid WireGuard configuration";
  if (auto hook = wireGuardHookDirective(config)) return "The configuration carries a command (" + *hook + "); refused";
  return std::nullopt;
}

// Whole seconds from `from` to `to` (microseconds), 0 when `to` is earlier;
// never overflows, whatever the two times are.
std::int64_t secondsBetween(std::int64_t from, std::int64_t to) {
  std::int64_t span = 0;
  if (__builtin_sub_overflow(to, from, &span)) return to > from ? std::numeric_limits<std::int64_t>::max() / 1000000 : 0;
  return span > 0 ? span / 1000000 : 0;
}

class WireGuardRecorder final : public TunnelRecorder {
 public:
  explicit WireGuardRecorder(std::string group) : group_(std::move(group)) {}

  // The real engine's latest handshake (seconds since the epoch); the
  // simulation's last packet is the framework's time of the sample.
  void latestHandshake(std::int64_t seconds) { latestHandshake_ = seconds; }

  void useConfiguration(const ProviderConfiguration&) override {}
  void connecting(const std::string&) override {}
  void connected(std::int64_t connectedAt, const Counters& counters) override {
    writeStats(connectedAt, counters, connectedAt, true);
  }
  void traffic(std::int64_t connectedAt, const Counters& counters, std::int64_t now) override {
    writeStats(connectedAt, counters, now, false);
  }
  void reasserting(const std::string&) override {}
  void disconnecting() override {}
  void disconnected(const std::optional<std::string>&) override {
    if (auto store = AppGroupStore::suite(group_)) store->removeObject("wg_stats");
  }

 private:
  void writeStats(std::int64_t connectedAt, const Counters& counters, std::int64_t now, bool fresh) {
    auto store = AppGroupStore::suite(group_);
    if (!store) return;
    const std::int64_t seconds = fresh ? 0 : secondsBetween(connectedAt, now);
    const std::int64_t lastPacket = latestHandshake_ ? *latestHandshake_ : (fresh ? 0 : now / 1000000);
    nlohmann::ordered_json stats{{"duration", std::to_string(seconds)},
                                 {"byte_in", std::to_string(counters.bytesIn)},
                                 {"byte_out", std::to_string(counters.bytesOut)},
                                 {"last_packet_receive", std::to_string(lastPacket)}};
    store->set("wg_stats", stats.dump());
  }

  std::string group_;
  std::optional<std::int64_t> latestHandshake_;
};

// The real tunnel: an interface, "connected" at the first handshake, traffic
// from wg's counters on each tick, everything taken down when it ends.
class WireGuardEngine final : public TunnelEngine {
 public:
  WireGuardEngine(ExtensionContext context, std::unique_ptr<WireGuardRecorder> recorder)
      : context_(std::move(context)), recorder_(std::move(recorder)) {
    poll_.setInterval(kHandshakePoll);
    QObject::connect(&poll_, &QTimer::timeout, &poll_, [this] { awaitHandshake(); });
  }
  ~WireGuardEngine() override { tearDown(); }

  void cleanLeftovers() override { wg::Device::removeLeftovers(context_.runFolder); }

  void start(const StartRequest& request, const std::optional<std::string>& failure) override {
    if (!beginStart(request, *recorder_)) return;
    if (failure) return end(*failure);
    // Nothing is made without the privilege to make it.
    if (auto missing = tunnelPrivilegeError()) return end(*missing);
    const auto parsed = wg::parseConfig(textValue(request.configuration, "config").value_or(""));
    if (!parsed.config) return end(parsed.error);
    device_ = std::make_unique<wg::Device>(context_.runFolder);
    if (auto broken = device_->bringUp(*parsed.config)) return end(broken);
    std::fprintf(stderr, "wireguard extension: %s\n",
                 dns_.apply(device_->name(), TunnelDns{parsed.config->dnsServers, parsed.config->dnsDomains}).c_str());
    device_->askForHandshake();
    askedAt_ = std::chrono::steady_clock::now();
    poll_.start();
  }

  std::optional<Data> message(const Data&, std::int64_t now) override {
    heardFramework(now);
    return std::nullopt;
  }

  void tick(std::int64_t now) override {
    heardFramework(now);
    if (status() != NEVPNStatus::connected || !device_) return;
    const auto traffic = device_->traffic();
    if (!traffic) return end("The WireGuard interface is gone");
    record(*traffic);
    recorder_->traffic(connectedAt_, counters_, now);
  }

  // A test's drop: the tunnel ends as if the interface had failed.
  void drop(std::int64_t now) override {
    heardFramework(now);
    if (!finished()) end("Connection dropped");
  }
  // A real tunnel reasserts or stalls only by itself.
  void reassert(std::int64_t now) override { heardFramework(now); }
  void stall() override {}

  void stop(std::int64_t now) override {
    heardFramework(now);
    if (finished()) return;
    if (status() != NEVPNStatus::disconnected) {
      recorder_->disconnecting();
      report(NEVPNStatus::disconnecting);
    }
    end(std::nullopt);
  }

 private:
  void awaitHandshake() {
    if (!device_ || status() != NEVPNStatus::connecting) return poll_.stop();
    const auto traffic = device_->traffic();
    if (traffic && traffic->latestHandshake > 0) {
      poll_.stop();
      connectedAt_ = frameworkNow();
      record(*traffic);
      recorder_->connected(connectedAt_, counters_);
      report(NEVPNStatus::connected);
      return;
    }
    if (!traffic) return end("The WireGuard interface is gone");
    if (std::chrono::steady_clock::now() - askedAt_ > kHandshakeBound) {
      end("No handshake with the server: it did not answer within " +
          std::to_string(std::chrono::duration_cast<std::chrono::seconds>(kHandshakeBound).count()) +
          " seconds (check the endpoint and the keys)");
    }
  }

  void record(const wg::Traffic& traffic) {
    counters_.bytesIn = traffic.received;
    counters_.bytesOut = traffic.sent;
    recorder_->latestHandshake(traffic.latestHandshake);
  }

  void tearDown() {
    poll_.stop();
    dns_.restore();
    if (device_) device_->tearDown();
    device_.reset();
  }

  void end(const std::optional<std::string>& error) {
    if (finished()) return;
    tearDown();
    if (error) std::fprintf(stderr, "wireguard extension: %s\n", error->c_str());
    recorder_->disconnected(error);
    finish();
  }

  ExtensionContext context_;
  std::unique_ptr<WireGuardRecorder> recorder_;
  std::unique_ptr<wg::Device> device_;
  SystemDns dns_;
  QTimer poll_;
  Counters counters_;
  std::int64_t connectedAt_ = 0;
  std::chrono::steady_clock::time_point askedAt_{};
};

}  // namespace
}  // namespace selvane::netext::extension

int main(int argc, char** argv) {
  using namespace selvane::netext::extension;
  return runExtension(argc, argv, "wireguard",
                      [](const ExtensionContext& context, bool simulated) -> std::unique_ptr<TunnelEngine> {
                        auto recorder = std::make_unique<WireGuardRecorder>(context.appGroup);
                        if (simulated) {
                          return std::make_unique<ScriptedTunnel>(std::move(recorder), checkWireGuardConfiguration);
                        }
                        return std::make_unique<WireGuardEngine>(context, std::move(recorder));
                      });
}
