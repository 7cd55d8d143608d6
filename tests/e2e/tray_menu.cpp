/*
 * Drives a program's tray icon over D-Bus for tests. SessionBus connects to a bus address and
 * finds a process's StatusNotifierItem by matching each unique name's process ID and then
 * introspecting it. It reads the item's dbusmenu layout and sends clicks or item method calls.
 * StatusNotifierWatcher claims the watcher name on its own connection, answers registrations on a
 * private GLib main loop thread, and can refuse a set number of registrations before it accepts
 * any. Its registration list, refusal count and host flag sit behind a mutex because the loop
 * thread writes them while the test thread reads them.
 */
#include "e2e/tray_menu.hpp"

#include <gio/gio.h>

namespace vq::test {

namespace {

// Every synchronous call made through call() waits at most this long for its reply.
constexpr int kCallTimeoutMs = 2000;
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";

// Takes ownership of the GError and frees it. A null error yields "unknown error".
std::string take_error(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

// A method call answering the reply tuple, or the error text.
Result<GVariant*> call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                       const char* method, GVariant* args, const char* reply_type) {
  // On success the caller owns the reply and must unref it. A floating args value is consumed by
  // the call. A null reply_type accepts a reply of any type.
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args,
                                                reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &error);
  if (!reply) return fail(take_error(error));
  return reply;
}

// Reads a property of the item interface. Any failure, or a value that is neither a string nor an
// object path, gives an empty string, and callers treat an empty Menu as "not a usable item".
std::string string_property(GDBusConnection* bus, const std::string& name, const std::string& path,
                            const char* property) {
  auto reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                    g_variant_new("(ss)", kItemInterface, property), "(v)");
  if (!reply) return {};
  GVariant* value = nullptr;
  // "(v)" hands out a new reference to the unboxed value, which is why it is unreffed separately
  // from the reply.
  g_variant_get(*reply, "(v)", &value);
  std::string text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH))
    text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  g_variant_unref(*reply);
  return text;
}

// Converts one layout node. Its children are taken only so they can be released, so submenus are
// never walked.
MenuEntry entry_of(GVariant* layout) {
  MenuEntry entry;
  gint32 id = 0;
  GVariant* properties = nullptr;
  GVariant* children = nullptr;
  g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
  entry.id = id;
  entry.type = "standard";
  const char* text = nullptr;
  // "&s" borrows a string owned by properties, so the label is copied before properties is
  // unreffed.
  if (g_variant_lookup(properties, "label", "&s", &text)) entry.label = text;
  if (g_variant_lookup(properties, "type", "&s", &text)) entry.type = text;
  gboolean flag = TRUE;
  // A missing "enabled" or "visible" key leaves the matching MenuEntry field unchanged.
  if (g_variant_lookup(properties, "enabled", "b", &flag)) entry.enabled = flag;
  flag = TRUE;
  if (g_variant_lookup(properties, "visible", "b", &flag)) entry.visible = flag;
  g_variant_unref(properties);
  g_variant_unref(children);
  return entry;
}

}  // namespace

SessionBus::SessionBus(const std::string& address) {
  GError* error = nullptr;
  // The message-bus flag makes the connection register with the bus and receive a unique name. On
  // failure connection_ stays null and error_ holds the reason.
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!connection_) error_ = take_error(error);
}

SessionBus::~SessionBus() {
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
}

// Introspects recursively down to `depth` levels. Paths are joined so that "/" plus "Item" gives
// "/Item" and "/a" plus "b" gives "/a/b". Child nodes without a name are skipped.
std::vector<std::string> SessionBus::object_paths_with(const std::string& name, const std::string& path,
                                                       const std::string& interface, int depth) {
  std::vector<std::string> found;
  auto reply = call(connection_, name, path, "org.freedesktop.DBus.Introspectable", "Introspect", nullptr, "(s)");
  if (!reply) return found;
  const char* xml = nullptr;
  g_variant_get(*reply, "(&s)", &xml);
  // The XML is borrowed from the reply, so it is parsed before the reply is released.
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
  g_variant_unref(*reply);
  if (!node) return found;
  for (GDBusInterfaceInfo** i = node->interfaces; i && *i; ++i)
    if (interface == (*i)->name) found.push_back(path);
  if (depth > 0)
    for (GDBusNodeInfo** child = node->nodes; child && *child; ++child) {
      if (!(*child)->path) continue;
      std::string child_path = (path == "/" ? "" : path) + "/" + (*child)->path;
      for (auto& p : object_paths_with(name, child_path, interface, depth - 1)) found.push_back(std::move(p));
    }
  g_dbus_node_info_unref(node);
  return found;
}

std::optional<TrayItem> SessionBus::find_tray_item(pid_t pid) {
  auto names = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                    nullptr, "(as)");
  if (!names) return std::nullopt;
  std::vector<std::string> candidates;
  GVariantIter* iter = nullptr;
  const char* name = nullptr;
  g_variant_get(*names, "(as)", &iter);
  while (g_variant_iter_loop(iter, "&s", &name))
    if (name[0] == ':') candidates.emplace_back(name);
  g_variant_iter_free(iter);
  g_variant_unref(*names);

  for (const auto& candidate : candidates) {
    auto owner = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                      "GetConnectionUnixProcessID", g_variant_new("(s)", candidate.c_str()), "(u)");
    // Names whose process ID cannot be read are skipped rather than ending the search.
    if (!owner) continue;
    guint32 owner_pid = 0;
    g_variant_get(*owner, "(u)", &owner_pid);
    g_variant_unref(*owner);
    if (static_cast<pid_t>(owner_pid) != pid) continue;
    // Objects are searched up to 8 levels deep. The first one whose Menu property is non-empty is
    // returned.
    for (const auto& path : object_paths_with(candidate, "/", kItemInterface, 8)) {
      TrayItem item{candidate, path, string_property(connection_, candidate, path, "Menu"),
                    string_property(connection_, candidate, path, "Title")};
      if (!item.menu_path.empty()) return item;
    }
  }
  return std::nullopt;
}

Result<std::vector<MenuEntry>> SessionBus::menu(const TrayItem& item) {
  const char* no_properties[] = {nullptr};
  auto reply = call(connection_, item.bus_name, item.menu_path, kMenuInterface, "GetLayout",
                    g_variant_new("(ii^as)", 0, -1, no_properties), "(u(ia{sv}av))");
  if (!reply) return fail(reply.error());
  guint32 revision = 0;
  GVariant* root = nullptr;
  g_variant_get(*reply, "(u@(ia{sv}av))", &revision, &root);
  // Child index 2 of the root tuple is its array of children.
  GVariant* children = g_variant_get_child_value(root, 2);
  std::vector<MenuEntry> entries;
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    // Each child is a variant that boxes an (ia{sv}av) node.
    GVariant* layout = g_variant_get_variant(boxed);
    entries.push_back(entry_of(layout));
    g_variant_unref(layout);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(*reply);
  return entries;
}

Status SessionBus::call_item(const TrayItem& item, const char* method) {
  // Sends two int32 zeros as the method arguments and accepts a reply of any type.
  auto reply = call(connection_, item.bus_name, item.path, kItemInterface, method, g_variant_new("(ii)", 0, 0),
                    nullptr);
  if (!reply) return fail(reply.error());
  g_variant_unref(*reply);
  return {};
}

std::optional<TrayItem> SessionBus::item_of(const std::string& sender, const std::string& service) {
  bool by_path = service.starts_with("/");
  // A service that starts with "/" is an object path on the sender's connection. Otherwise it is a
  // bus name with the default path. For example, sender ":1.42" with service "/Item" gives bus
  // ":1.42" and path "/Item".
  TrayItem item{by_path ? sender : service, by_path ? service : "/StatusNotifierItem", {}, {}};
  item.menu_path = string_property(connection_, item.bus_name, item.path, "Menu");
  item.title = string_property(connection_, item.bus_name, item.path, "Title");
  if (item.menu_path.empty()) return std::nullopt;
  return item;
}

pid_t SessionBus::pid_of(const std::string& name) {
  auto owner = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  // Returns -1 when the bus cannot report the process ID.
  if (!owner) return -1;
  guint32 pid = 0;
  g_variant_get(*owner, "(u)", &pid);
  g_variant_unref(*owner);
  return static_cast<pid_t>(pid);
}

Status SessionBus::click(const TrayItem& item, int entry_id) {
  auto reply = call(connection_, item.bus_name, item.menu_path, kMenuInterface, "Event",
                    g_variant_new("(isvu)", entry_id, "clicked", g_variant_new_int32(0), 0u), nullptr);
  if (!reply) return fail(reply.error());
  g_variant_unref(*reply);
  return {};
}

// ---------------------------------------------------------------- the watcher

namespace {

// Introspection data for the exported watcher. Of the declared signals, only
// StatusNotifierHostRegistered is emitted, from announce_host().
constexpr const char* kWatcherXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)XML";

// Runs on the watcher's loop thread. A refused item registration gets a Failed error. Every other
// call, including RegisterStatusNotifierHost, succeeds with an empty reply.
void on_watcher_method(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                       GVariant* args, GDBusMethodInvocation* invocation, gpointer data) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(args, "(&s)", &service);
    if (!static_cast<StatusNotifierWatcher*>(data)->registered(sender ? sender : "", service)) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                 "the item is turned away");
      return;
    }
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

// Any property other than the first two falls through to the list of registered services.
GVariant* on_watcher_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name, GError**,
                              gpointer data) {
  auto* watcher = static_cast<StatusNotifierWatcher*>(data);
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(watcher->host());
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& r : watcher->registrations()) g_variant_builder_add(&items, "s", r.service.c_str());
  return g_variant_builder_end(&items);
}

}  // namespace

StatusNotifierWatcher::StatusNotifierWatcher(const std::string& address, Options options) : options_(options) {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  // The connection and the object answer on the watcher's own thread.
  g_main_context_push_thread_default(context_);
  GError* error = nullptr;
  connection_ = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection_) {
    // Parsed once and shared by every watcher. interfaces[0] is the only interface it declares.
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    static const GDBusInterfaceVTable vtable{on_watcher_method, on_watcher_property, nullptr, {}};
    if (!g_dbus_connection_register_object(connection_, "/StatusNotifierWatcher", node->interfaces[0], &vtable, this,
                                           nullptr, &error))
      error_ = take_error(error);
  } else {
    error_ = take_error(error);
  }
  g_main_context_pop_thread_default(context_);
  if (!error_.empty()) return;
  // The name is requested only after the object is exported, so a client that finds the name also
  // finds the object.
  auto owned = call(connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                    g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), "(u)");
  if (!owned) {
    error_ = owned.error();
    return;
  }
  guint32 answer = 0;
  g_variant_get(*owned, "(u)", &answer);
  g_variant_unref(*owned);
  // Any reply other than 1 is treated as not owning the name.
  if (answer != 1) {
    error_ = "org.kde.StatusNotifierWatcher is owned by another connection";
    return;
  }
  // The loop thread starts only if every earlier step succeeded. Each error path leaves thread_
  // unjoinable, so the destructor skips the quit.
  thread_ = std::thread([this] {
    g_main_context_push_thread_default(context_);
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
}

StatusNotifierWatcher::~StatusNotifierWatcher() {
  if (thread_.joinable()) {
    // The quit is queued on the loop's context so that it runs on the loop thread itself. The join
    // then waits for the loop to finish.
    g_main_context_invoke(
        context_,
        [](gpointer loop) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_);
    thread_.join();
  }
  // The connection is closed only after the loop thread has stopped, so no callback can run during
  // teardown.
  if (connection_) {
    g_dbus_connection_close_sync(connection_, nullptr, nullptr);
    g_object_unref(connection_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

std::vector<StatusNotifierWatcher::Registration> StatusNotifierWatcher::registrations() {
  std::lock_guard lock(mutex_);
  return registrations_;
}

int StatusNotifierWatcher::refused() {
  std::lock_guard lock(mutex_);
  return refused_;
}

bool StatusNotifierWatcher::host() {
  std::lock_guard lock(mutex_);
  return options_.host;
}

// The flag is set before the signal is sent, so a host that reacts by reading
// IsStatusNotifierHostRegistered already sees true.
void StatusNotifierWatcher::announce_host() {
  {
    std::lock_guard lock(mutex_);
    options_.host = true;
  }
  g_dbus_connection_emit_signal(connection_, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                "StatusNotifierHostRegistered", nullptr, nullptr);
}

// The first options_.refusals calls are turned away. With a refusals value of 2, calls one and two
// fail and the third is recorded. A repeated registration is recorded again.
bool StatusNotifierWatcher::registered(const std::string& sender, const std::string& service) {
  std::lock_guard lock(mutex_);
  if (refused_ < options_.refusals) {
    ++refused_;
    return false;
  }
  registrations_.push_back({sender, service});
  return true;
}

}  // namespace vq::test
