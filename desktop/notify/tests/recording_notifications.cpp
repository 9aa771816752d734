// A notification service for desktop tests: owns org.freedesktop.Notifications on the session bus
// and appends each notification to the file argv[1] as "<summary>|<body>|<urgency>" lines.
#include <gio/gio.h>

#include <cstdio>

namespace {

// GDBus checks incoming calls against this description, so OnCall can rely on the argument types.
// Notify's eight inputs, s u s s s as a{sv} i, must stay in step with the format string that
// unpacks them.
const char* kInterface =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// Borrowed from argv and set before the bus name is requested, since OnName and OnCall both open
// this path.
const char* gRecord = nullptr;

// Each branch answers the invocation exactly once; a caller waiting for the reply would otherwise
// hang until its time-out.
void OnCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    GVariant *actions, *hints;
    gint32 timeout;
    // "&s" borrows the strings from params, so they are not freed here and last only as long as
    // params. "@as" and "@a{sv}" hand over references, which are released below.
    g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    // 1 is normal urgency. The lookup leaves it untouched when the hints have no "urgency" entry
    // of type byte.
    guchar urgency = 1;
    g_variant_lookup(hints, "urgency", "y", &urgency);
    // Opening and closing the file for each notification puts the line on record before the sender
    // gets its reply.
    if (FILE* f = std::fopen(gRecord, "a")) {
      std::fprintf(f, "%s|%s|%u\n", summary, body, urgency);
      std::fclose(f);
    }
    g_variant_unref(actions);
    g_variant_unref(hints);
    // Each notification gets the same id 1, as no branch here looks an id up again.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
  } else if (g_strcmp0(method, "GetCapabilities") == 0) {
    const char* caps[] = {"body", nullptr};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "recorder", "test", "1", "1.2"));
  } else {
    // CloseNotification ends here; null sends an empty reply, which fits a method declared without
    // outputs.
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }
}

// GDBus calls this once connected but before it requests the name, so the object is already
// registered when clients can find the service by name.
void OnBus(GDBusConnection* connection, const char*, gpointer) {
  static const GDBusInterfaceVTable vtable = {OnCall, nullptr, nullptr, {}};
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kInterface, nullptr);
  g_dbus_connection_register_object(connection, "/org/freedesktop/Notifications", info->interfaces[0], &vtable,
                                    nullptr, nullptr, nullptr);
  g_dbus_node_info_unref(info);
}

void OnName(GDBusConnection*, const char*, gpointer) {
  // Append mode creates a missing file but keeps lines that are already there.
  if (FILE* f = std::fopen(gRecord, "a")) std::fclose(f);  // the file's presence says "ready"
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gRecord = argv[1];
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, OnBus, OnName,
                 nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
