#pragma once

#include <string>
#include <string_view>

namespace selvane::platform {

// What a masked secret is replaced with.
inline constexpr std::string_view kRedacted = "***";

// `text` with every secret value it carries replaced by "***", so that it can
// go to a log. Masked:
// - the credential of a bearer (or basic) authorization: "Bearer ***";
// - the value of a secret-named field in any of the usual written forms:
//   headers and printed maps ("Authorization: ...", "{password: ...}"), JSON
//   ("\"access_token\": \"...\"", also inside escaped JSON), assignments and
//   query parameters ("token=...&"). Secret names are those holding "token",
//   "password", "passwd", "secret", "authorization", "cookie", "api_key",
//   "apikey", "private_key", "privatekey", "preshared", "uuid", "payload",
//   and the VPN user names "vpn_username" and "oc_username";
// - the password of a URL's user part ("https://user:***@host");
// - anything shaped like a JSON web token.
// Other text is left as it was. A bare word before ": " in prose ("could not
// get ID token: ...") is not taken for a field; an assignment always is.
std::string redactSecrets(std::string_view text);

}  // namespace selvane::platform
