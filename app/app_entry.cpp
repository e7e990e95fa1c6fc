#include "app/app_entry.h"

extern "C" int selvane_app_main(int /*argc*/, char** /*argv*/) {
  // The app has nothing of its own to run on the loop yet.
  return 0;
}
