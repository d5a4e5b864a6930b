#pragma once
// One owner per C handle kind the desktop host holds: GObjects, GErrors, GVariants, cairo surfaces
// and GLib sources. Each takes over the reference it is given.

#include <cairo.h>
#include <glib-object.h>

#include <memory>
#include <utility>

namespace vornic::host {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GErrorFree {
  void operator()(GError *error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct GVariantUnref {
  void operator()(GVariant *variant) const { g_variant_unref(variant); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct CairoSurfaceDestroy {
  void operator()(cairo_surface_t *surface) const { cairo_surface_destroy(surface); }
};
using CairoSurfacePtr = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

struct CairoRegionDestroy {
  void operator()(cairo_region_t *region) const { cairo_region_destroy(region); }
};
using CairoRegionPtr = std::unique_ptr<cairo_region_t, CairoRegionDestroy>;

// A GLib source id on the default main context, removed when dropped or replaced.
class SourceId {
public:
  SourceId() = default;
  explicit SourceId(guint id) : id_(id) {}
  SourceId(const SourceId &) = delete;
  SourceId &operator=(const SourceId &) = delete;
  SourceId(SourceId &&other) noexcept : id_(other.release()) {}
  SourceId &operator=(SourceId &&other) noexcept {
    reset(other.release());
    return *this;
  }
  ~SourceId() { reset(); }
  void reset(guint id = 0) {
    if (id_ != 0) {
      g_source_remove(id_);
    }
    id_ = id;
  }
  // For a source that has just removed itself (its callback returned G_SOURCE_REMOVE).
  guint release() { return std::exchange(id_, 0u); }

private:
  guint id_ = 0;
};

} // namespace vornic::host
