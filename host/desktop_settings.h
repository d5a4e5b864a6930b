#pragma once
// How the desktop wants widgets to look: light or dark, standard or high contrast, and the text
// size factor. Read from the XDG desktop portal's Settings over the session bus (namespace
// org.freedesktop.appearance: "color-scheme", "contrast"; the text scaling factor where the
// desktop publishes one, org.gnome.desktop.interface "text-scaling-factor") and watched through
// its SettingChanged signal. Whatever the portal does not say comes from GTK's own settings
// (prefer-dark, a theme named as dark, the Xft resolution), watched through their notifications.

#include "host/glib_handles.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <functional>
#include <optional>

namespace vornic::host {

struct DesktopLook {
  bool dark = false;
  bool highContrast = false;
  double textScale = 1;

  bool operator==(const DesktopLook &) const = default;
};

// What the portal said, one optional value per setting.
struct PortalAppearance {
  std::optional<bool> dark; // color-scheme 1 dark, 2 light; 0 (no preference) says nothing
  std::optional<bool> highContrast;
  std::optional<double> textScale;

  bool operator==(const PortalAppearance &) const = default;
};

// Applies one portal setting (namespace, key, value) to `appearance`; false when it is not one of
// ours or its value is not of the documented type.
bool applyPortalSetting(PortalAppearance &appearance, std::string_view space, std::string_view key,
                        GVariant *value);

class DesktopSettings {
public:
  // `changed` runs on the main loop whenever look() changes.
  explicit DesktopSettings(std::function<void()> changed);
  DesktopSettings(const DesktopSettings &) = delete;
  DesktopSettings &operator=(const DesktopSettings &) = delete;
  ~DesktopSettings();

  DesktopLook look() const;
  // Whether a portal answered (for the log).
  bool portalAnswered() const { return portalAnswered_; }

private:
  static void onSettingChanged(GDBusConnection *, const char *, const char *, const char *,
                               const char *, GVariant *parameters, void *self);
  static void onGtkSetting(GObject *, GParamSpec *, void *self);
  void notifyIfChanged();

  std::function<void()> changed_;
  GObjectPtr<GDBusConnection> bus_;
  guint subscription_ = 0;
  PortalAppearance portal_;
  bool portalAnswered_ = false;
  std::vector<gulong> gtkHandlers_;
  DesktopLook last_;
};

} // namespace vornic::host
