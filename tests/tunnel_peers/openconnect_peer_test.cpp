// What the openconnect peer hands the engine, and its answer when the app
// may not create a tunnel device.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/storage/data_folder.h"
#include "tests/support/temp_dir.h"
#include "toolkit/async/virtual_scheduler.h"
#include "toolkit/channels/binary_messenger.h"
#include "toolkit/channels/method_channel.h"
#include "tunnel_peers/openconnect_peer.h"

namespace selvane::peers {
namespace {

using channels::EncodableList;
using channels::EncodableMap;
using channels::EncodableValue;

// A valid request that the tests alter one key at a time. An empty EncodableValue is a null: the
// key is present but carries no value, which must count as "not given".
EncodableMap appArguments() {
  // What the app's engine sends for a node.
  return EncodableMap{{"server_url", "https://127.10.0.4:4443"},
                      {"name", "Tokyo OpenConnect"},
                      {"username", "oc-dev-user-4"},
                      {"password", "oc-pass Kite-77"},
                      {"cert_path", EncodableValue()},
                      {"cert_password", EncodableValue()},
                      {"ca_path", EncodableValue()},
                      {"auth_group", "default"},
                      {"servercert", "pin-sha256:AAAAbbbbCCCC="},
                      {"auth_method", "password"},
                      {"bypass_packages", EncodableList{}}};
}

TEST(OpenConnectRequest, ThePasswordGoesOnInputAndEverythingElseOnTheCommandLine) {
  const OpenConnectRequest request = readOpenConnectRequest(appArguments());
  const auto arguments = openConnectArguments(request, "selvoc0", std::nullopt);
  // The comparison is exact, order included. Each value is joined to its option by "=", so it
  // cannot be taken as a separate argument, and "--" ends the options before the server address.
  // No CA path was passed, so no --cafile appears.
  const std::vector<std::string> expected = {"--non-inter",          "--protocol=anyconnect",
                                             "--interface=selvoc0",  "--passwd-on-stdin",
                                             "--user=oc-dev-user-4", "--authgroup=default",
                                             "--servercert=pin-sha256:AAAAbbbbCCCC=", "--",
                                             "https://127.10.0.4:4443"};
  EXPECT_EQ(arguments, expected);
  // "Kite" is part of the password, so finding it in an argument would mean the secret is readable
  // in the process list.
  for (const auto& a : arguments) EXPECT_EQ(a.find("Kite"), std::string::npos) << a;
  // The newline ends the line that the engine reads as the password.
  EXPECT_EQ(openConnectInput(request), "oc-pass Kite-77\n");

  // Nulling the optional fields must remove their options altogether, not leave them with empty
  // values.
  EncodableMap bare = appArguments();
  bare["username"] = EncodableValue();
  bare["password"] = EncodableValue();
  bare["auth_group"] = EncodableValue();
  bare["servercert"] = EncodableValue();
  const OpenConnectRequest plain = readOpenConnectRequest(bare);
  const auto few = openConnectArguments(plain, "selvoc1", std::filesystem::path("/run/ca.pem"));
  // Without a password the flag has to go too, or the engine would wait for a line that
  // openConnectInput does not supply.
  EXPECT_EQ(std::count(few.begin(), few.end(), "--passwd-on-stdin"), 0);
  EXPECT_EQ(std::count(few.begin(), few.end(), "--cafile=/run/ca.pem"), 1);
  EXPECT_EQ(openConnectInput(plain), "");
}

// Two kinds of value are dangerous. One starts with a dash and could be read as an option. The
// other holds a line break: the password goes to the engine as a line, so "pw\nyes" would become
// two lines, the second ready to answer a later question. The other rows are kinds of request the
// peer does not take.
TEST(OpenConnectRequest, ValuesThatCouldSteerTheEngineAreRefused) {
  const struct {
    const char* what;
    const char* key;
    EncodableValue value;
  } cases[] = {
      {"a second line in the password", "password", "pw\nyes"},
      {"an option as user name", "username", "--script=/tmp/x"},
      {"an option as group", "auth_group", "-s/tmp/x"},
      {"plain HTTP", "server_url", "http://127.10.0.4"},
      {"an option as server", "server_url", "--script=x"},
      {"no server", "server_url", EncodableValue()},
      {"a number as password", "password", std::int32_t(7)},
      {"a client certificate", "cert_path", "/etc/ssl/private/key.pem"},
      {"another sign-in", "auth_method", "certificate"},
  };
  for (const auto& c : cases) {
    EncodableMap arguments = appArguments();
    // Starts from a fresh valid map each time, so a refusal can only come from this one value.
    arguments[c.key] = c.value;
    try {
      readOpenConnectRequest(arguments);
      // Records the failure without leaving the loop, so the remaining rows still run.
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const std::invalid_argument& e) {
      // "Kite" comes from the default password, present in most rows; "yes" is the second line of
      // the altered one. The message may name the field but not quote the secret.
      EXPECT_EQ(std::string(e.what()).find("Kite"), std::string::npos) << "no secret in the message";
      EXPECT_EQ(std::string(e.what()).find("yes"), std::string::npos) << "no secret in the message";
    }
  }
}

TEST(OpenConnectPeer, WithoutThePrivilegeTheConnectSaysWhichIsMissing) {
  async::VirtualScheduler loop;
  selvane::testing::TempDir dir;
  // Set before the peer exists, so whatever it stores goes to the temporary folder.
  platform::DataFolder::use(dir.path());
  channels::MessengerPair pair;
  OpenConnectPeer::Options options;
  // Replaces the check of the process's real privileges, so the result is the same whether or not
  // the tests run as root.
  options.missingPrivilege = [] { return std::optional<std::string>("CAP_NET_ADMIN"); };
  auto peer = std::make_shared<OpenConnectPeer>(options);
  peer->registerWith(pair.platform());
  const channels::MethodChannel control(pair.app(), OpenConnectPeer::kControlChannel);

  auto connect = control.invokeMethod("connect", appArguments());
  loop.runUntil([&] { return connect.isCompleted(); });
  // Guards the checks in the catch clause, which would be skipped if get() returned normally.
  ASSERT_TRUE(connect.hasError());
  try {
    connect.get();
  } catch (const channels::PlatformException& e) {
    EXPECT_EQ(e.code(), "PERMISSION_DENIED");
    EXPECT_NE(e.message().value_or("").find("CAP_NET_ADMIN"), std::string::npos) << e.message().value_or("");
    // The details carry the bare name, so the app can act on it without parsing the message.
    EXPECT_EQ(channels::getText(e.details(), "missing"), "CAP_NET_ADMIN");
  }
  EXPECT_FALSE(peer->engineRunning()) << "nothing was started";
  EXPECT_EQ(*loop.run(control.invokeMethod("isRunning")).getIf<bool>(), false);
  // The reason has to outlast the failed call: a later status request still names the missing
  // privilege.
  const std::string status = *loop.run(control.invokeMethod("status")).text();
  EXPECT_NE(status.find("CAP_NET_ADMIN"), std::string::npos) << status;
}

}  // namespace
}  // namespace selvane::peers
