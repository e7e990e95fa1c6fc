#pragma once

#include <functional>

namespace selvane::plexa::detail {

// The plug-in answers calls and sends stage words on the loop's thread only.
// The thread that registers the plug-in is the loop's; work that arrives on
// another thread (a notification posted elsewhere) is handed to the loop.
void rememberLoopThread();

// Runs `task` now when called on the loop's thread (or before registration),
// otherwise in a later turn of the loop.
void runOnLoop(std::function<void()> task);

}  // namespace selvane::plexa::detail
