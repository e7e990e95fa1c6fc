/*
 * Decides the layout by platform first and by width second. Height plays no part, and a desktop
 * window exactly 1000 wide already qualifies.
 */
#include "app/shared/meridian/ui/use_desktop_shell.h"

namespace selvane::app::meridian {

bool useDesktopShell(QSizeF size, ui::TargetPlatform platform) {
  switch (platform) {
    case ui::TargetPlatform::linux:
    case ui::TargetPlatform::macOS:
    case ui::TargetPlatform::windows:
      return size.width() >= kDesktopShellMinWidth;
    case ui::TargetPlatform::android:
    case ui::TargetPlatform::fuchsia:
    case ui::TargetPlatform::iOS:
      return false;
  }
  return false;
}

}  // namespace selvane::app::meridian
