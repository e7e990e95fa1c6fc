#pragma once

#include <functional>
#include <string>
#include <vector>

#include "toolkit/ui/core/view.h"

namespace selvane::app::meridian {

// The 66-pixel rail down the left of the desktop shell: the brand tile, one
// button per page and the avatar at the bottom, highlighted while the
// settings page shows. A tap on a page reports its index; the avatar calls
// `onProfile`.
class MeridianIconRail final : public ui::StatelessView {
 public:
  MeridianIconRail(int index, std::function<void(int)> onTap, std::vector<std::string> labels, std::string userName,
                   std::string avatarText, std::function<void()> onProfile)
      : index(index),
        onTap(std::move(onTap)),
        labels(std::move(labels)),
        userName(std::move(userName)),
        avatarText(std::move(avatarText)),
        onProfile(std::move(onProfile)) {}
  int index;
  std::function<void(int)> onTap;
  std::vector<std::string> labels;  // by page index
  std::string userName;             // the avatar's tooltip (and spoken hint)
  std::string avatarText;
  // The avatar's spoken name, what a press does ("Menu"); empty: the user name.
  std::string profileLabel;
  std::function<void()> onProfile;
  ui::ViewPtr build(ui::BuildContext& context) const override;
};

}  // namespace selvane::app::meridian
