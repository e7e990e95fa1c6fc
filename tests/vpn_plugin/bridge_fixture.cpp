/*
 * Builds the surroundings of each plug-in test and takes them down again, and gives the tests
 * helpers that turn asynchronous calls into plain values. A call goes from the app end of the
 * messenger pair to the plug-in and on to the framework, and its future completes only while the
 * virtual loop runs, so the helpers drive that loop themselves. The data folder and the secure
 * store outlive a restart, while the framework, messenger and plug-in are rebuilt on top of them.
 * Teardown also checks the captured logs.
 */
#include "tests/vpn_plugin/bridge_fixture.h"

#include "toolkit/channels/platform_exception.h"

namespace selvane::plexa::testing {

using channels::MissingPluginException;
using channels::PlatformException;

// get() rethrows a failed call's exception, and the two channel exceptions become comparable
// answers. Any other exception passes through and fails the test. The call should already be
// completed, which wait() checks first.
Answer answerOf(const async::Future<EncodableValue>& call) {
  try {
    return Answer::ok(call.get());
  } catch (const PlatformException& e) {
    return {Answer::Kind::error, {}, e.code(), e.message(), e.details()};
  } catch (const MissingPluginException&) {
    return Answer::notImplemented();
  }
}

// The main bundle is process-wide, so it is remembered before the test body can change it and put
// back in the destructor. The data folder is set before the framework is created on it.
BridgeTest::BridgeTest() : savedBundle_(netext::Bundle::main()) {
  platform::DataFolder::use(dir.path());
  loop.setRealTimeLimit(std::chrono::seconds(30));
  framework = std::make_unique<netext::VpnFramework>(options());
  registerPlugin();
}

BridgeTest::~BridgeTest() {
  if (framework) {
    // Tunnels are ended while the framework and the loop still exist, since the stop completes
    // only as the loop runs. The plug-in is forgotten next, before the framework it talks to is
    // destroyed.
    auto ended = framework->stopAllTunnels();
    loop.runUntil([&] { return ended.isCompleted(); }, std::chrono::seconds(30));
  }
  forgetPlugin();
  framework.reset();
  netext::Bundle::setMain(savedBundle_);
  // Every call got exactly one answer.
  EXPECT_FALSE(log.contains("a second answer")) << log.text();
  EXPECT_FALSE(log.contains("dropped without an answer")) << log.text();
  // The extension runs in its own process, so a sanitizer report from it would not fail this one.
  // Its log is searched for the report texts instead.
  const auto extensionLog = selvane::testing::readFile(dir.path() / "netext" / "run" / "extension.log");
  EXPECT_EQ(extensionLog.find("Sanitizer"), std::string::npos) << extensionLog;
  EXPECT_EQ(extensionLog.find("runtime error"), std::string::npos) << extensionLog;
}

// Used by both the constructor and restart(): the same folder and store let a new framework find
// what the previous one saved.
netext::VpnFramework::Options BridgeTest::options() {
  netext::VpnFramework::Options o;
  o.dataFolder = dir.path();
  o.secureStore = &secure;
  o.simulatedTunnels = true;
  return o;
}

void BridgeTest::registerPlugin() {
  pair = std::make_unique<channels::MessengerPair>();
  registrar = std::make_unique<channels::PluginRegistrar>(pair->platform());
  selvanevpn_plexa_register_with_registrar(registrar.get());
  app = std::make_unique<AppChannels>(pair->app());
}

// Dropping the parts in this order keeps each user of the messenger from outliving it. The
// listeners are held weakly, so one the test has already let go is skipped.
void BridgeTest::forgetPlugin() {
  // The sinks the plug-in keeps belong to this messenger: they go first.
  NativeSelvaneVPNPlexaPlugin::resetForTesting();
  WireGuardPlexaPlugin::resetForTesting();
  for (auto& weak : listeners_) {
    if (auto heard = weak.lock()) heard->subscription.cancel();
  }
  listeners_.clear();
  app.reset();
  registrar.reset();
  pair.reset();
}

void BridgeTest::restart() {
  forgetPlugin();
  framework.reset();
  framework = std::make_unique<netext::VpnFramework>(options());
  // The new framework must be ready before the plug-in registers, because the extension processes
  // and files from before the restart are still there.
  loop.run(framework->ready(), std::chrono::seconds(30));
  registerPlugin();
}

async::Future<EncodableValue> BridgeTest::send(const channels::MethodChannel& channel, const std::string& method,
                                               EncodableValue arguments) {
  return channel.invokeMethod(method, std::move(arguments));
}

Answer BridgeTest::wait(const async::Future<EncodableValue>& call) {
  EXPECT_TRUE(loop.runUntil([&] { return call.isCompleted(); }, std::chrono::seconds(60))) << "no answer";
  if (!call.isCompleted()) return Answer::error("<none>", "no answer");
  return answerOf(call);
}

Answer BridgeTest::call(const channels::MethodChannel& channel, const std::string& method, EncodableValue arguments) {
  return wait(send(channel, method, std::move(arguments)));
}

std::shared_ptr<Heard> BridgeTest::listen(const channels::EventChannel& channel) {
  auto heard = std::make_shared<Heard>();
  // The callback holds a plain pointer because the subscription is a member of Heard; a shared
  // pointer here would make the object own itself through its callback.
  Heard* raw = heard.get();
  heard->subscription = channel.receiveBroadcastStream().listen([raw](const EncodableValue& event) {
    // An event that is not text is kept in angle brackets, so it shows up in a failed comparison
    // and does not pass for a stage word.
    raw->words.push_back(event.text() ? *event.text() : "<" + channels::toDebugString(event) + ">");
  });
  // Lets the listen request reach the plug-in, so events raised after this function returns are
  // heard.
  loop.runUntilIdle(std::chrono::seconds(1));
  listeners_.push_back(heard);
  return heard;
}

bool BridgeTest::waitForWord(const Heard& heard, const std::string& word) {
  return waitFor([&] { return heard.heard(word); });
}

bool BridgeTest::waitFor(const std::function<bool()>& done) { return loop.runUntil(done, std::chrono::seconds(30)); }

EncodableMap openvpnInitialize() {
  return EncodableMap{{"providerBundleIdentifier", netext::kOpenVpnExtensionBundleId},
                      {"localizedDescription", kOpenVpnDescription},
                      {"groupIdentifier", netext::kOpenVpnAppGroup}};
}

EncodableMap openvpnConnect(std::optional<std::string> username, std::optional<std::string> password) {
  EncodableMap arguments{{"config", kOpenVpnConfig}};
  // An absent credential leaves its key out altogether; it is not sent as a null or an empty text.
  if (username) arguments["username"] = *username;
  if (password) arguments["password"] = *password;
  return arguments;
}

netext::NETunnelProviderManager::ManagerList BridgeTest::savedProfiles() {
  bool done = false;
  netext::NETunnelProviderManager::ManagerList managers;
  netext::NETunnelProviderManager::loadAllFromPreferences([&](const auto& list, const auto& error) {
    EXPECT_FALSE(error.has_value());
    if (list) managers = *list;
    done = true;
  });
  // The callback writes to locals of this function, so the loop has to run until it has been
  // called.
  EXPECT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(30)));
  return managers;
}

std::shared_ptr<netext::NETunnelProviderManager> BridgeTest::savedProfile(const std::string& bundleId) {
  for (auto& manager : savedProfiles()) {
    // Profiles with another kind of protocol, or none, are passed over. The first match wins, and
    // null means no saved profile has this bundle.
    if (auto protocol = protocolOf(*manager); protocol && protocol->providerBundleIdentifier == bundleId) {
      return manager;
    }
  }
  return nullptr;
}

std::shared_ptr<netext::NETunnelProviderProtocol> BridgeTest::protocolOf(const netext::NEVPNManager& manager) {
  return std::dynamic_pointer_cast<netext::NETunnelProviderProtocol>(manager.protocolConfiguration);
}

std::optional<std::string> BridgeTest::stored(const std::string& group, const std::string& key) {
  auto suite = netext::AppGroupStore::suite(group);
  // A missing group and a missing key look the same to the caller: no value.
  return suite ? suite->stringForKey(key) : std::nullopt;
}

void BridgeTest::store(const std::string& group, const std::string& key, const std::string& value) {
  ASSERT_TRUE(netext::AppGroupStore::suite(group)->set(key, value));
}

}  // namespace selvane::plexa::testing
