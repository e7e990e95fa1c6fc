#include "platform/logging/redaction.h"

#include <gtest/gtest.h>

#include <string>

using selvane::platform::redactSecrets;

namespace {

struct RedactionCase {
  const char* name;
  std::string input;
  std::string expected;
};

// Each secret below is "s3cr3t"-like so a leak is easy to spot in a failure.
const RedactionCase kCases[] = {
    // Authorization and token headers, as written by a request log or a printed map.
    {"bearer header", "Authorization: Bearer abc.DEF-123_x", "Authorization: Bearer ***"},
    {"basic header", "authorization: Basic dXNlcjpwYXNz", "authorization: Basic ***"},
    {"header without scheme", "Authorization: s3cr3t", "Authorization: ***"},
    {"api token header", "X-API-Token: s3cr3t-token", "X-API-Token: ***"},
    {"printed header map", "headers: {Accept: application/json, Authorization: Bearer s3cr3t, X-API-Token: k3y}",
     "headers: {Accept: application/json, Authorization: Bearer ***, X-API-Token: ***}"},
    {"header lines", "GET /x\nAuthorization: Bearer s3cr3t\nAccept: */*",
     "GET /x\nAuthorization: Bearer ***\nAccept: */*"},
    {"cookie runs to the end of its entry", "Cookie: sid=s3cr3t; theme=dark\nHost: a", "Cookie: ***\nHost: a"},
    {"bearer in free text", "sent bearer   s3cr3t.tok to the server", "sent bearer   *** to the server"},

    // JSON fields, plain and escaped inside another JSON text.
    {"json token", R"({"token":"s3cr3t","device_id":"d1"})", R"({"token":"***","device_id":"d1"})"},
    {"json fields with blanks", R"({"email": "a@b.c", "password" : "p@ss \"w0rd\""})",
     R"({"email": "a@b.c", "password" : "***"})"},
    {"json access and refresh", R"({"access_token":"a1","refresh_token":"r1","api_key":"k1","expires":3})",
     R"({"access_token":"***","refresh_token":"***","api_key":"***","expires":3})"},
    {"json number value", R"({"apiKey": 123456, "n": 1})", R"({"apiKey": ***, "n": 1})"},
    {"json object value", R"({"provider_payload": {"k": "s3cr3t", "n": [1, 2]}, "id": 7})",
     R"({"provider_payload": ***, "id": 7})"},
    {"node credentials", R"({"vpn_username":"u1","vpn_password":"p1","v2ray_uuid":"0f-aa","oc_password":"p2"})",
     R"({"vpn_username":"***","vpn_password":"***","v2ray_uuid":"***","oc_password":"***"})"},
    {"escaped json", R"(body: "{\"token\":\"s3cr3t\",\"x\":1}")", R"(body: "{\"token\":\"***\",\"x\":1}")"},
    {"single quotes", "{'password': 's3cr3t'}", "{'password': '***'}"},

    // Assignments and query parameters.
    {"query parameter", "GET https://h/api/v1/x?token=s3cr3t&page=2", "GET https://h/api/v1/x?token=***&page=2"},
    {"query parameter last", "https://h/cb?code=1&access_token=s3cr3t", "https://h/cb?code=1&access_token=***"},
    {"assignment", "API_TOKEN_MOBILE=s3cr3t", "API_TOKEN_MOBILE=***"},
    {"command-line option", "--password=s3cr3t --verbose", "--password=*** --verbose"},
    {"map in its key: value text form", "{token: s3cr3t, user: bob}", "{token: ***, user: bob}"},
    {"url user part", "proxy https://bob:s3cr3t@relay.example:8443/path",
     "proxy https://bob:***@relay.example:8443/path"},
    {"web token anywhere", "id eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_value-1 end", "id *** end"},

    // Text that carries no secret stays as it was.
    {"prose with a secret word", "⚠️ Could not get ID token: network down",
     "⚠️ Could not get ID token: network down"},
    {"prose token registration", "⚠️ FCM token registration failed: 500",
     "⚠️ FCM token registration failed: 500"},
    {"empty value", "token=&page=1", "token=&page=1"},
    {"comparison is not an assignment", "if token==other", "if token==other"},
    {"unrelated fields", R"({"server_id":"12","ip":"1.2.3.4"})", R"({"server_id":"12","ip":"1.2.3.4"})"},
    {"url without password", "https://bob@relay.example/x", "https://bob@relay.example/x"},
    {"status signs", "✅ Successfully loaded 12 servers", "✅ Successfully loaded 12 servers"},
};

TEST(RedactSecrets, MasksSecretsInEveryWrittenFormAndLeavesOtherTextAlone) {
  for (const RedactionCase& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(redactSecrets(c.input), c.expected);
  }
}

TEST(RedactSecrets, HostileInputNeverCrashesNorLeaks) {
  const std::string hostile[] = {"token=",
                                 "\"token\":",
                                 "\"token\": \"unterminated s3cr3t",
                                 "{\"password\": {\"a\": \"s3cr3t\"",
                                 "--",
                                 "Bearer",
                                 "Bearer ",
                                 "https://:@",
                                 "eyJ.eyJ.",
                                 "password:\\",
                                 std::string(1, '\0') + "token=s3cr3t",
                                 "\\\\\\\"token\\\\\\\":\\\\\\\"s3cr3t"};
  for (const auto& text : hostile) {
    SCOPED_TRACE(text);
    EXPECT_EQ(redactSecrets(text).find("s3cr3t"), std::string::npos);
  }
}

}  // namespace
