// Stand-ins the desktop tests start beside the host:
//   desktop_test_helper portal   serves the XDG desktop portal's Settings interface on the session
//                                bus; each stdin line "NAMESPACE KEY u|d VALUE" changes a setting
//                                and signals it; prints "ready" once the name is owned.
//   desktop_test_helper window   an ordinary application window, filled red; prints "focused"
//                                when it gets the keyboard and "key NAME" for each key pressed.
#include <cstdio>
#include <cstring>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

namespace {

const char *introspection = R"(
<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="ReadAll">
      <arg type="as" name="namespaces" direction="in"/>
      <arg type="a{sa{sv}}" name="value" direction="out"/>
    </method>
    <method name="Read">
      <arg type="s" name="namespace" direction="in"/>
      <arg type="s" name="key" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <signal name="SettingChanged">
      <arg type="s" name="namespace"/>
      <arg type="s" name="key"/>
      <arg type="v" name="value"/>
    </signal>
    <property name="version" type="u" access="read"/>
  </interface>
</node>)";

struct Portal {
  GDBusConnection *bus = nullptr;
  std::map<std::pair<std::string, std::string>, GVariant *> values;
};

void onCall(GDBusConnection *, const char *, const char *, const char *, const char *method,
            GVariant *parameters, GDBusMethodInvocation *invocation, gpointer data) {
  auto *portal = static_cast<Portal *>(data);
  if (std::strcmp(method, "ReadAll") == 0) {
    GVariantBuilder spaces;
    g_variant_builder_init(&spaces, G_VARIANT_TYPE("a{sa{sv}}"));
    std::map<std::string, std::map<std::string, GVariant *>> grouped;
    for (auto &[key, value] : portal->values) {
      grouped[key.first][key.second] = value;
    }
    for (auto &[space, keys] : grouped) {
      GVariantBuilder entries;
      g_variant_builder_init(&entries, G_VARIANT_TYPE("a{sv}"));
      for (auto &[key, value] : keys) {
        g_variant_builder_add(&entries, "{sv}", key.c_str(), value);
      }
      g_variant_builder_add(&spaces, "{sa{sv}}", space.c_str(), &entries);
    }
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(a{sa{sv}})", &spaces));
    return;
  }
  const char *space = nullptr, *key = nullptr;
  g_variant_get(parameters, "(&s&s)", &space, &key);
  auto found = portal->values.find({space, key});
  if (found == portal->values.end()) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.NotFound",
                                               "no such setting");
    return;
  }
  g_dbus_method_invocation_return_value(invocation,
                                        g_variant_new("(v)", g_variant_new_variant(found->second)));
}

GVariant *onProperty(GDBusConnection *, const char *, const char *, const char *, const char *,
                     GError **, gpointer) {
  return g_variant_new_uint32(2);
}

gboolean onLine(GIOChannel *channel, GIOCondition, gpointer data) {
  auto *portal = static_cast<Portal *>(data);
  gchar *line = nullptr;
  if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    exit(0); // stdin closed: the test is over
  }
  std::istringstream words(line);
  g_free(line);
  std::string space, key, type, text;
  words >> space >> key >> type >> text;
  GVariant *value =
      type == "d" ? g_variant_new_double(std::stod(text)) : g_variant_new_uint32(std::stoul(text));
  g_variant_ref_sink(value);
  portal->values[{space, key}] = value;
  g_dbus_connection_emit_signal(portal->bus, nullptr, "/org/freedesktop/portal/desktop",
                                "org.freedesktop.portal.Settings", "SettingChanged",
                                g_variant_new("(ssv)", space.c_str(), key.c_str(), value), nullptr);
  g_dbus_connection_flush_sync(portal->bus, nullptr, nullptr);
  std::cout << "changed " << space << " " << key << std::endl;
  return G_SOURCE_CONTINUE;
}

int portal() {
  static Portal portal;
  portal.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!portal.bus) {
    std::cerr << "no session bus\n";
    return 1;
  }
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(introspection, nullptr);
  static const GDBusInterfaceVTable vtable{onCall, onProperty, nullptr, {}};
  g_dbus_connection_register_object(portal.bus, "/org/freedesktop/portal/desktop",
                                    node->interfaces[0], &vtable, &portal, nullptr, nullptr);
  g_bus_own_name_on_connection(
      portal.bus, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
      +[](GDBusConnection *, const char *, gpointer) { std::cout << "ready" << std::endl; },
      nullptr, nullptr, nullptr);
  GIOChannel *in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP), onLine, &portal);
  g_main_loop_run(g_main_loop_new(nullptr, FALSE));
  return 0;
}

int window() {
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << "no display\n";
    return 1;
  }
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "ordinary window");
  gtk_widget_set_app_paintable(window, TRUE);
  g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget *, cairo_t *cr, gpointer) {
                     cairo_set_source_rgb(cr, 1, 0, 0);
                     cairo_paint(cr);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "key-press-event",
                   G_CALLBACK(+[](GtkWidget *, GdkEventKey *event, gpointer) {
                     const char *name = gdk_keyval_name(event->keyval);
                     std::cout << "key " << (name ? name : "?") << std::endl;
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) {
                     std::cout << "focused" << std::endl;
                     return FALSE;
                   }),
                   nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget *, GdkEvent *, gpointer) {
                     std::cout << "ready" << std::endl;
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

} // namespace

int main(int argc, char **argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "portal") {
    return portal();
  }
  if (mode == "window") {
    return window();
  }
  std::cerr << "usage: desktop_test_helper portal|window\n";
  return 2;
}
