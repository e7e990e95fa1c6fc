#pragma once

// OpenVPN's configuration syntax, read as openvpn 2.6 reads it, for the
// filters that keep directives which run programs or load code out of a
// tunnel: the app's connection core (which drops them) and the tunnel
// extension (which refuses them). One reading for both, so a form one of
// them misses cannot slip through the other.
//
// What counts, as openvpn does it: words separated by blanks, "double" and
// 'single' quotes and backslash escapes; a comment begins with '#' or ';'
// where a word would begin; a leading "--" on the directive's name is
// dropped; "setenv opt NAME ..." is NAME (made optional, still in force);
// <tag> ... </tag> holds data (keys, certificates) except <connection>,
// whose lines are directives. Names are compared in any letter case (openvpn
// itself is strict; refusing "UP" too costs nothing).

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace selvane::platform::openvpn {

struct Directive {
  std::string name;  // lower case, without "--" and without a "setenv opt" before it
  std::vector<std::string> arguments;  // unquoted
  std::size_t begin = 0;  // the line in the text, its end included
  std::size_t end = 0;
  bool inConnectionBlock = false;
};

// Every directive of `config`, in order.
std::vector<Directive> directives(std::string_view config);

// Whether the directive `name` (lower case) runs a program or loads code on
// the device: up, down, route-up, route-pre-down, ipchange, tls-verify,
// auth-user-pass-verify, client-connect, client-disconnect, learn-address,
// tls-crypt-v2-verify, iproute, plugin, script-security, pkcs11-providers,
// providers, engine.
bool runsProgram(std::string_view name);

// The first directive that runs a program or loads code, or nothing.
std::optional<std::string> firstProgramDirective(std::string_view config);

// `config` without the lines of the directives `drop` picks (every other
// byte as it was); the names dropped, each once in the order met, in `dropped`.
std::string withoutDirectives(std::string_view config, const std::function<bool(const Directive&)>& drop,
                              std::vector<std::string>* dropped = nullptr);

}  // namespace selvane::platform::openvpn
