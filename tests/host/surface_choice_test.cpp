#include "host/surface_choice.h"

#include <gtest/gtest.h>

namespace vornic::host {
namespace {

TEST(ChooseSurface, LayerShellFirstThenXThenAPlainWaylandWindow) {
  struct Row {
    SessionOffer offer;
    Surface surface;
    std::optional<std::string> backend;
  };
  const Row rows[] = {
      // wlroots and KDE: layer-shell, even with XWayland beside it.
      {{true, true, true}, Surface::layerShell, "wayland"},
      {{true, true, false}, Surface::layerShell, "wayland"},
      // GNOME: no layer-shell; its XWayland places and stacks the widgets.
      {{true, false, true}, Surface::x11, "x11"},
      // An X session.
      {{false, false, true}, Surface::x11, "x11"},
      // A compositor without layer-shell and without XWayland.
      {{true, false, false}, Surface::plainWayland, "wayland"},
      // Nothing answers: GDK tries in its own order and says what failed.
      {{false, false, false}, Surface::none, std::nullopt},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(::testing::Message()
                 << row.offer.wayland << row.offer.layerShell << row.offer.x11);
    EXPECT_EQ(chooseSurface(row.offer), row.surface);
    EXPECT_EQ(backendFor(row.surface), row.backend);
  }
}

} // namespace
} // namespace vornic::host
