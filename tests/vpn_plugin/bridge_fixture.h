#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "netext/app_group_store.h"
#include "netext/bundle.h"
#include "netext/error.h"
#include "netext/ne_vpn_manager.h"
#include "netext/ne_vpn_protocol.h"
#include "netext/vpn_framework.h"
#include "platform/storage/data_folder.h"
#include "platform/storage/fake_secure_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/stream.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/event_channel.h"
#include "toolkit/channels/method_channel.h"
#include "toolkit/channels/plugin_registrar.h"
#include "vpn_plugin/native_selvane_vpn_plexa_plugin.h"
#include "vpn_plugin/wireguard_plexa_plugin.h"

extern "C" void selvanevpn_plexa_register_with_registrar(void* registrar);

namespace selvane::plexa::testing {

using channels::EncodableMap;
using channels::EncodableValue;

inline constexpr const char* kOpenVpnDescription = "Selvane VPN Connection";
inline constexpr const char* kOpenVpnConfig = "client\ndev tun\nremote  vpn.example.test  1194\n";
inline constexpr const char* kWireGuardConfig =
    "[Interface]\nPrivateKey = wgkey-Pangolin-4Fz9qQ=\nAddress = 10.7.0.2/32\n"
    "[Peer]\nPublicKey = abc=\nEndpoint = wg.example.test:51820\n";

// One answer of a method call, whatever its kind, so tables can compare it.
struct Answer {
  enum class Kind { success, error, notImplemented };
  Kind kind = Kind::success;
  EncodableValue value;  // success
  std::string code;  // error
  std::optional<std::string> message;
  EncodableValue details;

  static Answer ok(EncodableValue value = {}) { return {Kind::success, std::move(value), "", std::nullopt, {}}; }
  static Answer error(std::string code, std::string message, EncodableValue details = {}) {
    return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
  }
  static Answer notImplemented() { return {Kind::notImplemented, {}, "", std::nullopt, {}}; }

  bool operator==(const Answer& other) const {
    return kind == other.kind && value == other.value && code == other.code && message == other.message &&
           details == other.details;
  }
  friend void PrintTo(const Answer& answer, std::ostream* out) {
    switch (answer.kind) {
      case Kind::success:
        *out << "success " << channels::toDebugString(answer.value);
        break;
      case Kind::error:
        *out << "error " << answer.code << " \"" << answer.message.value_or("<null>") << "\" "
             << channels::toDebugString(answer.details);
        break;
      case Kind::notImplemented:
        *out << "not implemented";
        break;
    }
  }
};

Answer answerOf(const async::Future<EncodableValue>& call);

// The WireGuard channels' answer to a call that needs the engine before it is
// initialized.
inline const Answer kWireGuardNotInitialized = Answer::error("-1", "WireGuard engine needs to be initialized");

// What the app sends: initialize with its three texts, connect with the
// configuration and the credentials it has.
EncodableMap openvpnInitialize();
EncodableMap openvpnConnect(std::optional<std::string> username = "test-user-Zebra",
                            std::optional<std::string> password = "test-pass-Okapi-5521");

// What one app-side listener of a stage channel heard.
struct Heard {
  std::vector<std::string> words;
  async::StreamSubscription subscription;
  bool heard(const std::string& word) const { return std::find(words.begin(), words.end(), word) != words.end(); }
};

// The app end of the four channels on one messenger.
struct AppChannels {
  explicit AppChannels(channels::BinaryMessenger& app)
      : openvpn(app, NativeSelvaneVPNPlexaPlugin::METHOD_CHANNEL_VPN_CONTROL),
        openvpnStage(app, NativeSelvaneVPNPlexaPlugin::EVENT_CHANNEL_VPN_STAGE),
        wireguard(app, NativeSelvaneVPNPlexaPlugin::METHOD_CHANNEL_WG_CONTROL),
        wireguardStage(app, NativeSelvaneVPNPlexaPlugin::EVENT_CHANNEL_WG_STAGE) {}
  channels::MethodChannel openvpn;
  channels::EventChannel openvpnStage;
  channels::MethodChannel wireguard;
  channels::EventChannel wireguardStage;
};

// A private data folder, the virtual loop, a scripted secure store, the
// VPN-framework stand-in on that folder with real extension processes, and
// the plug-in registered through its C entry point on a messenger pair of
// its own; the test speaks as the app from the pair's app end.
//
// restart() is an app restart: the plug-in's process state, the messenger
// and the framework instance go; the extension processes and files stay.
class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest();
  ~BridgeTest() override;

  netext::VpnFramework::Options options();
  void restart();

  // Sends a call and runs the loop until it is answered.
  Answer call(const channels::MethodChannel& channel, const std::string& method, EncodableValue arguments = {});
  // Sends a call and returns at once (the loop has not run).
  async::Future<EncodableValue> send(const channels::MethodChannel& channel, const std::string& method,
                                     EncodableValue arguments = {});
  Answer wait(const async::Future<EncodableValue>& call);

  std::shared_ptr<Heard> listen(const channels::EventChannel& channel);
  // Runs the loop until `heard` holds `word` (real extension processes may take a moment).
  bool waitForWord(const Heard& heard, const std::string& word);
  bool waitFor(const std::function<bool()>& done);

  // Every saved tunnel profile, as fresh objects.
  netext::NETunnelProviderManager::ManagerList savedProfiles();
  std::shared_ptr<netext::NETunnelProviderManager> savedProfile(const std::string& bundleId);
  static std::shared_ptr<netext::NETunnelProviderProtocol> protocolOf(const netext::NEVPNManager& manager);

  std::optional<std::string> stored(const std::string& group, const std::string& key);
  void store(const std::string& group, const std::string& key, const std::string& value);

  // Runs one framework future to its end.
  template <class T>
  T run(const async::Future<T>& future) {
    return loop.run(future, std::chrono::seconds(60));
  }

  selvane::testing::TempDir dir;
  async::VirtualScheduler loop;
  platform::FakeSecureStore secure;
  selvane::testing::LogCapture log;
  std::unique_ptr<netext::VpnFramework> framework;
  std::unique_ptr<channels::MessengerPair> pair;
  std::unique_ptr<channels::PluginRegistrar> registrar;
  std::unique_ptr<AppChannels> app;

 private:
  void registerPlugin();
  void forgetPlugin();
  netext::Bundle savedBundle_;
  // Listeners end with the messenger they listen on.
  std::vector<std::weak_ptr<Heard>> listeners_;
};

}  // namespace selvane::plexa::testing
