#include "host/desktop_settings.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace vornic::host {

namespace {

constexpr const char *portalName = "org.freedesktop.portal.Desktop";
constexpr const char *portalPath = "/org/freedesktop/portal/desktop";
constexpr const char *settingsInterface = "org.freedesktop.portal.Settings";
constexpr std::string_view appearanceSpace = "org.freedesktop.appearance";
constexpr std::string_view interfaceSpace = "org.gnome.desktop.interface";

// The session bus when one is known. Never autolaunched: a bus started for us would outlive us.
GObjectPtr<GDBusConnection> sessionBus() {
  const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char *runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code ignored;
  if ((!address || !*address) &&
      !(runtime && *runtime &&
        std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored))) {
    return nullptr;
  }
  return GObjectPtr<GDBusConnection>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
}

} // namespace

bool applyPortalSetting(PortalAppearance &appearance, std::string_view space, std::string_view key,
                        GVariant *value) {
  // Values may arrive wrapped in a variant once more (older portals' Read).
  GVariantPtr inner;
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    inner.reset(g_variant_get_variant(value));
    value = inner.get();
  }
  if (!value) {
    return false;
  }
  if (space == appearanceSpace && key == "color-scheme" &&
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(value);
    appearance.dark = scheme == 1   ? std::optional(true)
                      : scheme == 2 ? std::optional(false)
                                    : std::nullopt;
    return true;
  }
  if (space == appearanceSpace && key == "contrast" &&
      g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    appearance.highContrast = g_variant_get_uint32(value) == 1;
    return true;
  }
  if (space == interfaceSpace && key == "text-scaling-factor" &&
      g_variant_is_of_type(value, G_VARIANT_TYPE_DOUBLE)) {
    const double factor = g_variant_get_double(value);
    // A factor outside what any desktop offers is ignored rather than drawn unreadable.
    appearance.textScale = factor >= 0.5 && factor <= 4 ? std::optional(factor) : std::nullopt;
    return true;
  }
  return false;
}

DesktopSettings::DesktopSettings(std::function<void()> changed) : changed_(std::move(changed)) {
  bus_ = sessionBus();
  if (bus_) {
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_.get(), portalName, settingsInterface, "SettingChanged", portalPath, nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE, &DesktopSettings::onSettingChanged, this, nullptr);
    // Read once at start, before the first render, so widgets are not drawn twice. A portal that
    // does not answer within a second is taken as absent; its signals still count later.
    const char *spaces[] = {appearanceSpace.data(), interfaceSpace.data(), nullptr};
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus_.get(), portalName, portalPath, settingsInterface, "ReadAll",
        g_variant_new("(^as)", spaces), G_VARIANT_TYPE("(a{sa{sv}})"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
    if (reply) {
      portalAnswered_ = true;
      GVariantIter *spacesIter = nullptr;
      g_variant_get(reply.get(), "(a{sa{sv}})", &spacesIter);
      const char *space = nullptr;
      GVariantIter *values = nullptr;
      while (g_variant_iter_next(spacesIter, "{&sa{sv}}", &space, &values)) {
        const char *key = nullptr;
        GVariant *value = nullptr;
        while (g_variant_iter_next(values, "{&sv}", &key, &value)) {
          applyPortalSetting(portal_, space, key, value);
          g_variant_unref(value);
        }
        g_variant_iter_free(values);
      }
      g_variant_iter_free(spacesIter);
    }
  }
  if (GtkSettings *gtk = gtk_settings_get_default()) {
    for (const char *name : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name",
                             "notify::gtk-xft-dpi"}) {
      gtkHandlers_.push_back(
          g_signal_connect(gtk, name, G_CALLBACK(&DesktopSettings::onGtkSetting), this));
    }
  }
  last_ = look();
}

DesktopSettings::~DesktopSettings() {
  if (bus_ && subscription_ != 0) {
    g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
  }
  if (GtkSettings *gtk = gtk_settings_get_default()) {
    for (gulong handler : gtkHandlers_) {
      g_signal_handler_disconnect(gtk, handler);
    }
  }
}

DesktopLook DesktopSettings::look() const {
  DesktopLook look;
  GtkSettings *gtk = gtk_settings_get_default();
  gboolean preferDark = FALSE;
  gchar *theme = nullptr;
  gint dpi = -1;
  if (gtk) {
    g_object_get(gtk, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
                 "gtk-xft-dpi", &dpi, nullptr);
  }
  const std::string themeName = theme ? theme : "";
  g_free(theme);
  const bool darkTheme = themeName.ends_with("-dark") || themeName.ends_with(":dark");
  look.dark = portal_.dark.value_or(preferDark || darkTheme);
  look.highContrast = portal_.highContrast.value_or(themeName.starts_with("HighContrast"));
  // GTK's Xft resolution is 1024 × dots per inch; 96 is the unscaled size.
  const double gtkScale = dpi > 0 ? dpi / (96.0 * 1024) : 1;
  look.textScale = portal_.textScale.value_or(gtkScale >= 0.5 && gtkScale <= 4 ? gtkScale : 1);
  return look;
}

// Runs on the main loop.
void DesktopSettings::onSettingChanged(GDBusConnection *, const char *, const char *, const char *,
                                       const char *, GVariant *parameters, void *self) {
  auto *settings = static_cast<DesktopSettings *>(self);
  const char *space = nullptr, *key = nullptr;
  GVariant *value = nullptr;
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) {
    return;
  }
  g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
  const GVariantPtr owned(value);
  if (applyPortalSetting(settings->portal_, space, key, value)) {
    settings->notifyIfChanged();
  }
}

// Runs on the main loop.
void DesktopSettings::onGtkSetting(GObject *, GParamSpec *, void *self) {
  static_cast<DesktopSettings *>(self)->notifyIfChanged();
}

void DesktopSettings::notifyIfChanged() {
  const DesktopLook now = look();
  if (now != last_) {
    last_ = now;
    changed_();
  }
}

} // namespace vornic::host
