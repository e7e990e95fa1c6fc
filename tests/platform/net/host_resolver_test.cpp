#include "platform/net/host_resolver.h"

#include <gtest/gtest.h>

#include "platform/net/fake_host_resolver.h"
#include "toolkit/async/virtual_scheduler.h"

using namespace selvane::platform;
using namespace std::chrono_literals;
using selvane::async::TimeoutException;
using selvane::async::VirtualScheduler;

TEST(HostResolver, IpLiteralsAreRecognisedStrictly) {
  const std::vector<std::pair<const char*, std::optional<std::string>>> cases = {
      {"192.0.2.1", "192.0.2.1"},
      {"127.0.0.1", "127.0.0.1"},
      {"2001:db8::2", "2001:db8::2"},
      {"[2001:db8::2]", "2001:db8::2"},
      {"::1", "::1"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"[192.0.2.1]", std::nullopt},
      {"1.2.3", std::nullopt},
      {"01.2.3.4", std::nullopt},
      {"256.1.1.1", std::nullopt},
      {"192.0.2.1 ", std::nullopt},
      {"192.0.2.1\n", std::nullopt},
      {"[2001:db8::2", std::nullopt},
      {"[]", std::nullopt},
      {"", std::nullopt},
      {"node.example.test", std::nullopt},
      {"localhost", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(HostResolver::ipLiteral(text), expected) << text;
  }
  EXPECT_EQ(HostResolver::ipLiteral(std::string_view("1.2.3.4\0x", 9)), std::nullopt);
}

// The same contract holds for the system's resolver and the scripted one.
class HostResolverContract : public ::testing::TestWithParam<bool> {
 protected:
  VirtualScheduler loop;
  std::unique_ptr<HostResolver> resolver;

  void SetUp() override {
    if (GetParam()) {
      resolver = std::make_unique<QtHostResolver>();
    } else {
      auto fake = std::make_unique<FakeHostResolver>();
      fake->answer("localhost", {"127.0.0.1"});
      resolver = std::move(fake);
    }
  }
};

TEST_P(HostResolverContract, LocalhostResolvesToALoopbackAddress) {
  // "localhost" comes from the hosts file; no outside resolver is asked.
  const auto addresses = loop.run(resolver->lookup("localhost", 5s));
  ASSERT_FALSE(addresses.empty());
  for (const auto& address : addresses) {
    EXPECT_TRUE(address == "::1" || address.rfind("127.", 0) == 0) << address;
    EXPECT_TRUE(HostResolver::ipLiteral(address)) << address;
  }
}

TEST_P(HostResolverContract, AnEmptyNameFailsAsAFailedLookup) {
  auto lookup = resolver->lookup("", 5s);
  try {
    loop.run(lookup);
    ADD_FAILURE() << "resolved an empty name";
  } catch (const HostLookupException& e) {
    EXPECT_STREQ(e.what(), "SocketException: Failed host lookup: ''");
  }
  EXPECT_EQ(loop.ioInFlight(), 0);
}

INSTANTIATE_TEST_SUITE_P(SystemAndFake, HostResolverContract, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "System" : "Fake"; });

TEST(FakeHostResolver, ASilentNameEndsOnlyWithTheCallersTimeoutInVirtualTime) {
  VirtualScheduler loop;
  FakeHostResolver resolver;
  resolver.silent("slow.example.test");
  auto lookup = resolver.lookup("slow.example.test", HostResolver::kDefaultTimeout);
  loop.advance(4999ms);
  EXPECT_FALSE(lookup.isCompleted());
  loop.advance(1ms);
  ASSERT_TRUE(lookup.isCompleted());
  EXPECT_THROW(lookup.get(), TimeoutException);
  EXPECT_EQ(resolver.lookups(), std::vector<std::string>{"slow.example.test"});
}

TEST(HostResolver, TheProcessResolverCanBeReplacedAndRestored) {
  auto fake = std::make_unique<FakeHostResolver>();
  FakeHostResolver* raw = fake.get();
  HostResolver::overrideInstance(std::move(fake));
  EXPECT_EQ(&HostResolver::instance(), raw);
  HostResolver::overrideInstance(nullptr);
  EXPECT_NE(dynamic_cast<QtHostResolver*>(&HostResolver::instance()), nullptr);
}
