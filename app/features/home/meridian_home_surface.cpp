#include "app/features/home/meridian_home_surface.h"

#include "toolkit/ui/layout.h"

namespace selvane::app {
namespace {

class MeridianHomeSurfaceState final : public ui::State<MeridianHomeSurface> {
 public:
  ui::ViewPtr build(ui::BuildContext&) override { return ui::sizedBox(std::nullopt, std::nullopt); }
};

}  // namespace

std::unique_ptr<ui::StateBase> MeridianHomeSurface::createState() const {
  return std::make_unique<MeridianHomeSurfaceState>();
}

}  // namespace selvane::app
