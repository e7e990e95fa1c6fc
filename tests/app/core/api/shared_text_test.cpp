// Texts and protocol lists that a catalogue's records hold alike, held once:
// equal texts share one copy while any holder is left, on any thread, and
// the records read from a catalogue share theirs.
#include "app/core/api/shared_text.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "app/core/api/vpn_server.h"
#include "devserver/catalogue.h"

namespace selvane::app {
namespace {

TEST(SharedText, EqualTextsShareOneCopyHeldWhileAnyHolderIsLeft) {
  const std::size_t before = SharedText::heldCount();
  std::optional<SharedText> first(std::in_place, std::string("Atlantis, the sunken"));
  SharedText second = std::string_view("Atlantis, the sunken");
  EXPECT_EQ(&first->str(), &second.str());
  EXPECT_EQ(SharedText::heldCount(), before + 1);
  SharedText other = "Lemuria";
  EXPECT_EQ(SharedText::heldCount(), before + 2);
  first.reset();
  EXPECT_EQ(second, "Atlantis, the sunken");  // the other holder keeps it
  second = other;
  EXPECT_EQ(SharedText::heldCount(), before + 1);
  other = "";
  second = SharedText();
  EXPECT_EQ(SharedText::heldCount(), before);

  // Reads as the text it holds.
  const SharedText udp = "udp";
  const SharedText none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none, "");
  EXPECT_EQ(none.str(), std::string());
  EXPECT_EQ(udp, std::string("udp"));
  EXPECT_EQ(std::string_view(udp), "udp");
  EXPECT_NE(udp, "tcp");
  EXPECT_LT(udp, SharedText("v2ray"));
  EXPECT_EQ(udp + "/" + std::string("443"), "udp/443");
  EXPECT_EQ("proto " + udp, "proto udp");
  EXPECT_EQ(udp.size(), 3u);
}

TEST(SharedText, ThreadsMakingAndDroppingTheSameTextsLeaveNothingBehind) {
  const std::size_t before = SharedText::heldCount();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      const char* texts[] = {"Frankfurt", "Tokyo", "São Paulo", "Reykjavík"};
      for (int i = 0; i < 20000; ++i) {
        SharedText made = texts[(i + t) % 4];
        SharedText copy = made;
        made = texts[(i + t + 1) % 4];
        if (copy.size() == 0) std::abort();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(SharedText::heldCount(), before);
}

TEST(SharedText, RecordsReadFromACatalogueShareTheirRepeatedTextsAndLists) {
  const std::string text = devserver::Catalogue::generate(96).protocolRows().dump();
  const std::vector<VpnServer> servers = readServerListText(text, true);
  ASSERT_EQ(servers.size(), 96u);
  for (std::size_t i = 1; i < servers.size(); ++i) {
    const VpnServer& a = servers[0];
    const VpnServer& b = servers[i];
    if (a.country == b.country) EXPECT_EQ(&a.country.str(), &b.country.str());
    if (a.vpnProtocolType == b.vpnProtocolType) EXPECT_EQ(&a.vpnProtocolType.str(), &b.vpnProtocolType.str());
  }
  // A list equal to one read before is that one.
  int repeated = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    if (!servers[i].protocols) continue;
    for (std::size_t j = 0; j < i; ++j) {
      if (servers[j].protocols != servers[i].protocols) continue;
      EXPECT_TRUE(servers[j].protocols.sharesWith(servers[i].protocols)) << servers[i].id;
      ++repeated;
      break;
    }
  }
  EXPECT_GT(repeated, 48);
}

}  // namespace
}  // namespace selvane::app
