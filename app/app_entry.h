#pragma once

// What the app's entry point answers when it has started work on the loop and
// the host should run the loop until the app quits it.
inline constexpr int kSelvaneAppRunning = -1;

// The app library's entry point, called by the host on the loop's thread once
// the plug-ins are registered. Returns kSelvaneAppRunning, or an exit code
// when there is nothing to run.
extern "C" int selvane_app_main(int argc, char** argv);
