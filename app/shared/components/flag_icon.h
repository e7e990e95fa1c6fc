#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/ui/core/view.h"

class QImage;

namespace selvane::app {

namespace detail {
// One flag of assets/flags, embedded at build time.
struct EmbeddedFlag {
  const char* code;  // upper case, two letters
  const char* svg;
};
extern const EmbeddedFlag kEmbeddedFlags[];
extern const std::size_t kEmbeddedFlagCount;
}  // namespace detail

// The key a flag is looked up by: the code trimmed of white space and
// upper-cased when it is then exactly two ASCII letters; none otherwise.
std::optional<std::string> flagKeyOf(std::string_view code);

// Whether a flag for this upper-case code is embedded. The table is fixed at
// build time: a code from the backend is only ever a key into it, never part
// of a path.
bool hasFlag(std::string_view upperCode);

// The flag of an upper-case code rasterised at `pixels` × `pixels`, drawn once
// per code and size and kept; a null image when the table has no such flag.
QImage flagImage(std::string_view upperCode, int pixels);
// How many rasterised flags are kept (for tests and the performance notes).
std::size_t flagCacheSize();

// A square country flag with corners of radius 4; a grey box with a globe
// for a code that is not two letters or has no embedded artwork.
class FlagIcon final : public ui::StatelessView {
 public:
  FlagIcon(std::string code, double size) : code(std::move(code)), size(size) {}
  std::string code;
  double size;  // callers use 16, 22 and 30
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

inline ui::ViewPtr flagIcon(std::string code, double size) { return ui::make<FlagIcon>(std::move(code), size); }

}  // namespace selvane::app
