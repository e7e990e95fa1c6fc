#pragma once

#include <string>
#include <string_view>

namespace selvane::app {

// Texts that come from the backend or a push message (node names and places,
// notification titles and bodies, messages of failed requests) pass through
// here once, where they enter the app's models, before any screen shows them.
//
// What goes: directional overrides, embeddings and isolates (U+202A–U+202E,
// U+2066–U+2069), the directional marks (U+200E, U+200F, U+061C) and the other
// invisible formatting characters (zero-width space, word joiner, BOM, ...), so
// "\u202eNPVnepO Evil\u202c" reads as it is stored and nothing hides in a name.
// Joiners (U+200C, U+200D) and emoji tag characters stay: emoji sequences and
// scripts need them. Control characters become U+FFFD, visibly; a line break
// becomes a space in a one-line text and stays in a `multiline` one (CR LF and
// CR as LF; tabs become spaces). Bytes that are not UTF-8 become U+FFFD.
//
// The length is kept: the full text serves search and copy; the text layer
// bounds what it shapes (see ui::text).
std::string cleanUntrustedText(std::string_view text, bool multiline = false);

}  // namespace selvane::app
