#pragma once

namespace selvane::ui {

// The monospace face, for texts set in a fixed pitch (reports, key-value
// dumps): an alias of DejaVu Sans Mono (fonts-dejavu-core), with the CJK and
// colour-emoji faces after it. Use it as a TextStyle's fontFamily.
inline constexpr const char* kMonospaceFontFamily = "RaravO Mono";

}  // namespace selvane::ui
