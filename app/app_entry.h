#pragma once

// What the app's entry point answers when it has started work on the loop and
// the host should run the loop until the app quits it.
inline constexpr int kSelvaneAppRunning = -1;

// The app library's entry point, called by the host on the loop's thread once
// the plug-ins are registered. Returns kSelvaneAppRunning, or an exit code
// when there is nothing to run.
extern "C" int selvane_app_main(int argc, char** argv);

class QWindow;

namespace selvane::app {

// The host's launch screen, shown from the first moment: the app's window
// opens where it is, at its size, and closes it once the app's first frame
// is drawn. Set before selvane_app_main; the window outlives the app's.
void setLaunchWindow(QWindow* window);

}  // namespace selvane::app
