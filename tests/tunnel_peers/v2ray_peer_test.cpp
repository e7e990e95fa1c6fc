// The v2ray peer's proving request: where it may go, and a connect with
// nowhere to send it, which starts nothing.
#include <gtest/gtest.h>

#include "platform/config/config_file.h"
#include "platform/storage/data_folder.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/v2ray_peer.h"

namespace selvane::peers {
namespace {

using channels::EncodableMap;

TEST(V2RayProbe, OnlyAPlainHttpOrHttpsAddressIsAProbeTarget) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://127.0.0.1:8443", true},
      {"https://api.selvane.test/v1", true},
      {"http://127.0.0.1:8080/", true},
      {"ftp://127.0.0.1/", false},
      {"file:///etc/passwd", false},
      {"-K/etc/passwd", false},
      {"https://", false},
      {"https://host name/", false},
      {"https://host\n--next", false},
      {"", false},
  };
  // Only the presence of a result is compared, not its content. The rows cover an option-like
  // text, a scheme with no host, and a host broken by a space or a newline.
  for (const auto& c : cases) {
    EXPECT_EQ(V2RayPeer::acceptableProbeUrl(c.url).has_value(), c.accepted) << c.url;
  }
}

TEST(V2RayProbe, WithoutAnApiAddressNothingIsStarted) {
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  platform::DataFolder::use(dir.path());
  // Drops any configuration that an earlier test in this process may have loaded; an API address
  // left over from it could give the connect somewhere to probe.
  platform::ConfigFile::unload();
  channels::MessengerPair pair;
  auto peer = std::make_shared<V2RayPeer>(V2RayPeer::Options{});
  peer->registerWith(pair.platform());
  const channels::MethodChannel control(pair.app(), V2RayPeer::kControlChannel);
  // The document has a socks inbound and a complete vmess outbound, so the expected refusal is
  // about the missing probe target and not about an unreadable configuration.
  const std::string document =
      R"({"inbounds":[{"port":10808,"protocol":"socks","settings":{"auth":"noauth"}}],)"
      R"("outbounds":[{"protocol":"vmess","settings":{"vnext":[{"address":"127.10.0.7","port":10086,)"
      R"("users":[{"id":"0f6a5b2e-1111-4222-8333-444455556666","alterId":0,"security":"auto"}]}]}}]})";
  auto connect = control.invokeMethod("connect", EncodableMap{{"config_json", document}, {"name", "VMess"}});
  loop.runUntil([&] { return connect.isCompleted(); });
  // This has to be fatal: if get() returned normally, the try block would end quietly and the
  // checks of code and message would never run.
  ASSERT_TRUE(connect.hasError());
  try {
    connect.get();
  } catch (const channels::PlatformException& e) {
    EXPECT_EQ(e.code(), "NO_PROBE_TARGET");
    EXPECT_NE(e.message().value_or("").find("API_BASE_URL"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(peer->engineRunning());
  // The stage is asked over the channel as the app would ask it, so the peer must still answer
  // calls after a refused connect.
  EXPECT_EQ(*loop.run(control.invokeMethod("stage")).text(), "disconnected") << "never connecting, never connected";
  peer->shutdown();
}

}  // namespace
}  // namespace selvane::peers
