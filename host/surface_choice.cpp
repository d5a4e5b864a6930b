/*
 * Ranks what the session offers to pick one surface, then names the GDK backend that surface
 * needs.
 */
#include "host/surface_choice.h"

namespace vornic::host {

Surface chooseSurface(const SessionOffer &offer) {
  // Layer-shell counts only together with Wayland; alone it is ignored.
  if (offer.wayland && offer.layerShell) {
    return Surface::layerShell;
  }
  if (offer.x11) {
    return Surface::x11;
  }
  return offer.wayland ? Surface::plainWayland : Surface::none;
}

std::optional<std::string> backendFor(Surface surface) {
  switch (surface) {
  case Surface::x11:
    return "x11";
  case Surface::layerShell:
  case Surface::plainWayland:
    return "wayland";
  case Surface::none:
    break;
  }
  return std::nullopt;
}

} // namespace vornic::host
