// The tray icon: a StatusNotifierItem of our own on the session bus with its menu over
// dbusmenu, and an XEmbed icon in the X system tray while no StatusNotifier host shows the item.
// Both report clicks on the icon itself, which the host's activation stands for.
#include <fmt/format.h>
#include <gio/gio.h>
#include <libdbusmenu-glib/client.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <unistd.h>

#include <utility>

#include "lib/log.hpp"
#include "platform/framework/runtime.hpp"

namespace vq::framework {

namespace {

constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kWatcherInterface = "org.kde.StatusNotifierWatcher";
// Bounds each call to the watcher, both the registration and the host query. A call that times out
// is handled like a refusal or like having no host, so the X system tray keeps the icon.
constexpr int kWatcherCallTimeoutMs = 5000;

// Introspection data for the exported item: every property is read-only and answered through
// property(). Scroll is declared, but on_method gives it only the empty reply.
constexpr const char* kItemXml = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="OverlayIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="AttentionIconPixmap" type="a(iiay)" access="read"/>
    <property name="AttentionMovieName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewAttentionIcon"/>
    <signal name="NewOverlayIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// Parsed once, on first use, and kept for the whole program; the item's interface is the only one
// in the node.
GDBusInterfaceInfo* item_interface() {
  static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
  return node ? node->interfaces[0] : nullptr;
}

// Every asynchronous watcher callback checks this first. The destructor cancels the shared
// cancellable, and a cancelled call must return before touching the tray its user data points to.
bool cancelled(GError* error) { return error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED); }

using Error = UniqueCPtr<GError, g_error_free>;
using Variant = UniqueCPtr<GVariant, g_variant_unref>;

std::string error_text(const Error& error) { return error ? error->message : "unknown error"; }

// One tray icon. build exports it on the session bus and starts watching for the StatusNotifier
// watcher; from then on the watcher callbacks decide through use_host whether a host or the XEmbed
// status icon shows it. Choices from either menu end in choose, and clicks end in icon_event; both
// call the configured handlers with the runtime's app.
class StatusNotifierTray : public Tray {
 public:
  StatusNotifierTray(Runtime& runtime, TrayConfig config) : runtime_(runtime), config_(std::move(config)) {}

  // Cancelling comes first, so pending watcher calls finish as cancelled and their callbacks leave
  // the tray alone. The name watch, signal subscription, exported object and owned name all carry
  // this tray as user data, and all are dropped before the connection.
  ~StatusNotifierTray() override {
    g_cancellable_cancel(cancellable_.get());
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    if (bus_) {
      if (host_signal_) g_dbus_connection_signal_unsubscribe(bus_.get(), host_signal_);
      if (object_id_) g_dbus_connection_unregister_object(bus_.get(), object_id_);
    }
    if (name_id_) g_bus_unown_name(name_id_);
    // Let go in this order, the menu widget last but for the cancellable.
    server_.reset();
    bus_.reset();
    status_icon_.reset();
    if (menu_) gtk_widget_destroy(menu_);
    cancellable_.reset();
  }

  // Runs once, right after construction in create_tray_impl. The counter is shared by all trays
  // and advances even when build then fails. The icon must hold exactly width × height × 4 bytes,
  // so a 16 × 16 icon needs 1024.
  Status build() {
    static int counter = 0;
    const int number = counter++;
    const auto& id_base = runtime_.context.config.identifier;
    id_ = fmt::format("{}-tray-{}", id_base.empty() ? "app" : id_base, number);
    if (config_.icon.width == 0 || config_.icon.height == 0 ||
        config_.icon.rgba.size() != std::size_t{config_.icon.width} * config_.icon.height * 4)
      return fail("the tray icon is not a valid RGBA image");

    // Built before the bus is tried, because the X system tray fallback needs the GTK menu too.
    build_gtk_menu();

    Error error;
    bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    // Without a session bus the icon goes to the X system tray at once, and build still succeeds.
    // No object, menu server or watch exists then, and mode_ stays none.
    if (!bus_) {
      VQ_INFO(kLogTarget, "No session bus ({}): the tray icon goes to the X system tray", error_text(error));
      show_status_icon(true);
      return {};
    }
    // The host finds the object under the standard path when the item registers by bus name.
    item_path_ = number == 0 ? "/StatusNotifierItem" : fmt::format("/StatusNotifierItem{}", number);
    menu_path_ = number == 0 ? "/MenuBar" : fmt::format("/MenuBar{}", number);
    // Only the tray numbered 0 uses the standard paths. With process id 4242 it gets path
    // "/StatusNotifierItem" and name "org.kde.StatusNotifierItem-4242-1", while the tray numbered
    // 1 gets "/StatusNotifierItem1". Owning the name is neither awaited nor checked.
    bus_name_ = fmt::format("org.kde.StatusNotifierItem-{}-{}", ::getpid(), number + 1);

    // Static so the table outlives the registration; it has no set_property entry, as all
    // properties are read-only.
    static const GDBusInterfaceVTable vtable{on_method, on_get_property, nullptr, {}};
    object_id_ = g_dbus_connection_register_object(bus_.get(), item_path_.c_str(), item_interface(), &vtable, this,
                                                   nullptr, out_ptr(error));
    if (!object_id_) return fail(fmt::format("the tray item could not be exported: {}", error_text(error)));
    build_dbus_menu();
    name_id_ = g_bus_own_name_on_connection(bus_.get(), bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, nullptr,
                                            nullptr, nullptr, nullptr);
    // Takes every signal the watcher sends from its path, whatever the member; on_watcher_signal
    // picks out host arrivals and departures.
    host_signal_ = g_dbus_connection_signal_subscribe(bus_.get(), kWatcherName, kWatcherInterface, nullptr,
                                                      kWatcherPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                      on_watcher_signal, this, nullptr);
    // Called at once with the watcher's current state, and again whenever a panel comes or goes.
    watch_id_ = g_bus_watch_name_on_connection(bus_.get(), kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                               on_watcher_appeared, on_watcher_vanished, this, nullptr);
    return {};
  }

  const std::string& id() const override { return id_; }

  // Title and ToolTip are built from config_ at each read, so the NewToolTip signal alone lets the
  // host fetch them again. Without an exported object, only the status icon changes.
  Status set_tooltip(const std::string& text) override {
    config_.tooltip = text;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) gtk_status_icon_set_tooltip_text(status_icon_.get(), text.c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (bus_ && object_id_)
      g_dbus_connection_emit_signal(bus_.get(), nullptr, item_path_.c_str(), kItemInterface, "NewToolTip", nullptr,
                                    nullptr);
    return {};
  }

  // Runs the menu handler as if the item had been chosen. Separators, and ids the menu does not
  // contain, answer false and call nothing.
  bool activate_item(const std::string& item_id) override {
    for (const auto& entry : config_.menu)
      if (!entry.separator && entry.id == item_id) {
        choose(item_id);
        return true;
      }
    return false;
  }

 private:
  void choose(const std::string& item_id) {
    if (config_.on_menu) config_.on_menu(runtime_.app, item_id);
  }

  void icon_event(TrayIconEventKind kind, MouseButton button, bool up) {
    if (config_.on_icon) config_.on_icon(runtime_.app, TrayIconEvent{kind, button, up});
  }

  // ---- the menu: GTK for the X system tray and a host's ContextMenu, dbusmenu for the host

  void build_gtk_menu() {
    menu_ = gtk_menu_new();
    // The tray holds the menu through this reference until the destructor destroys it.
    g_object_ref_sink(menu_);
    for (const auto& entry : config_.menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new()
                                        : gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        // The id travels with the widget and is freed with it; on_gtk_item reads it back on
        // activation.
        g_object_set_data_full(G_OBJECT(item), "vq-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_gtk_item), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);
  }

  void build_dbus_menu() {
    UniqueCPtr<DbusmenuMenuitem, g_object_unref> root(dbusmenu_menuitem_new());
    for (const auto& entry : config_.menu) {
      UniqueCPtr<DbusmenuMenuitem, g_object_unref> owned(dbusmenu_menuitem_new());
      DbusmenuMenuitem* item = owned.get();
      if (entry.separator) {
        // Separators get neither an id nor a handler, so they never reach choose.
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, DBUSMENU_CLIENT_TYPES_SEPARATOR);
      } else {
        dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, entry.text.c_str());
        g_object_set_data_full(G_OBJECT(item), "vq-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_dbus_item), this);
      }
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, entry.enabled);
      dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE, TRUE);
      dbusmenu_menuitem_child_append(root.get(), item);  // takes its own reference
    }
    server_.reset(dbusmenu_server_new(menu_path_.c_str()));
    dbusmenu_server_set_root(server_.get(), root.get());
  }

  static void on_gtk_item(GtkMenuItem* item, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vq-item-id"));
    if (id) static_cast<StatusNotifierTray*>(data)->choose(id);
  }

  static void on_dbus_item(DbusmenuMenuitem* item, guint, gpointer data) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vq-item-id"));
    if (id) static_cast<StatusNotifierTray*>(data)->choose(id);
  }

  // Used only when the host gave a point, putting the menu's origin there.
  static void place_menu(GtkMenu*, gint* x, gint* y, gboolean* push_in, gpointer data) {
    auto* at = static_cast<std::pair<int, int>*>(data);
    *x = at->first;
    *y = at->second;
    *push_in = TRUE;
  }

  // The host asks for the menu at a screen point (0, 0: it does not know; the pointer then).
  void pop_up_menu(int x, int y, guint button, guint32 time) {
    // Kept in the tray rather than on the stack, since GTK receives a pointer to it as
    // place_menu's data.
    menu_at_ = {x, y};
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_menu_popup(GTK_MENU(menu_), nullptr, nullptr, x || y ? place_menu : nullptr, &menu_at_, button, time);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  // ---- the StatusNotifierItem object

  GVariant* icon_pixmap() const {
    // ARGB32 in network byte order, from the configuration's RGBA bytes.
    const auto& icon = config_.icon;
    // Each RGBA pixel becomes ARGB, so opaque red FF 00 00 FF turns into FF FF 00 00. The size
    // check in build makes rgba a whole number of pixels.
    std::string argb(icon.rgba.size(), '\0');
    for (std::size_t i = 0; i + 3 < icon.rgba.size(); i += 4) {
      argb[i] = static_cast<char>(icon.rgba[i + 3]);
      argb[i + 1] = static_cast<char>(icon.rgba[i]);
      argb[i + 2] = static_cast<char>(icon.rgba[i + 1]);
      argb[i + 3] = static_cast<char>(icon.rgba[i + 2]);
    }
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a(iiay)"));
    g_variant_builder_add(&builder, "(ii@ay)", static_cast<gint32>(icon.width), static_cast<gint32>(icon.height),
                          bytes);
    return g_variant_builder_end(&builder);
  }

  static GVariant* no_pixmap() { return g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0); }

  // Makes a new variant for each read, so tooltip changes show at the next request; an unknown
  // name gives null, which on_get_property turns into an unknown-property error.
  GVariant* property(const char* name) const {
    std::string_view p(name);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(id_.c_str());
    if (p == "Title") return g_variant_new_string(config_.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconPixmap") return icon_pixmap();
    if (p == "OverlayIconPixmap" || p == "AttentionIconPixmap") return no_pixmap();
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName" || p == "AttentionMovieName")
      return g_variant_new_string("");
    // The tooltip text goes in the third field; the icon name, the pixmaps and the fourth field
    // stay empty.
    if (p == "ToolTip") return g_variant_new("(s@a(iiay)ss)", "", no_pixmap(), config_.tooltip.c_str(), "");
    // A click on the icon is an activation of its own, not the menu.
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(menu_path_.c_str());
    return nullptr;
  }

  static GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                                   GError** error, gpointer data) {
    GVariant* value = static_cast<StatusNotifierTray*>(data)->property(name);
    if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return value;
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* args,
                        GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    std::string_view m(method);
    // Answered first: a handler may show a window or end the program.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    if (m == "Activate") {
      // Host activation reports a released left click, matching what the X tray icon reports at a
      // left release.
      self->icon_event(TrayIconEventKind::click, MouseButton::left, true);
    } else if (m == "SecondaryActivate") {
      self->icon_event(TrayIconEventKind::click, MouseButton::middle, true);
      // SecondaryActivate is reported as a middle click. It also runs the configured menu item,
      // when one is set and the menu has it.
      if (!self->config_.secondary_activate_item.empty()) self->activate_item(self->config_.secondary_activate_item);
    } else if (m == "ContextMenu") {
      gint32 x = 0, y = 0;
      g_variant_get(args, "(ii)", &x, &y);
      // A host's request carries no button or event time; a point of 0, 0 opens the menu at the
      // pointer.
      self->pop_up_menu(x, y, 0, GDK_CURRENT_TIME);
    }
  }

  // ---- the watcher: StatusNotifier while a host is there, the X system tray otherwise

  static void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // A watcher that just appeared knows nothing of this item, so the item must register anew
    // before any host can show it.
    self->registered_ = false;
    self->register_item();
  }

  static void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Without a watcher no host can show the item, so the X system tray takes over. With no
    // watcher at start, this is the call that first shows the status icon.
    self->registered_ = false;
    self->use_host(false, "no StatusNotifier watcher on the session bus");
  }

  // One registration at a time; asked for again meanwhile, it is made again once the answer is in,
  // since that answer may be from before the watcher or its host changed.
  void register_item() {
    if (registering_) {
      register_again_ = true;
      return;
    }
    registering_ = true;
    // Registered by bus name, the host looks for the item under the standard path.
    std::string service = item_path_ == "/StatusNotifierItem" ? bus_name_ : item_path_;
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, kWatcherInterface, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", service.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE,
                           kWatcherCallTimeoutMs, cancellable_.get(), on_registered, this);
  }

  // A refusal or timeout moves the icon to the X system tray. A success marks the item registered
  // and asks for a host, unless a newer registration is due, whose answer then asks instead.
  // Either way, a registration asked for meanwhile is made now.
  static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
    Error error;
    Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
    if (cancelled(error.get())) return;
    auto* self = static_cast<StatusNotifierTray*>(data);
    self->registering_ = false;
    if (!reply) {
      self->use_host(false, fmt::format("the StatusNotifier watcher refused the item: {}", error_text(error)));
    } else {
      self->registered_ = true;
      if (!self->register_again_) self->ask_for_host();
    }
    if (std::exchange(self->register_again_, false)) self->register_item();
  }

  void ask_for_host() {
    // Reads the watcher's IsStatusNotifierHostRegistered property; a reply not shaped (v) fails
    // the call and so counts as no host.
    g_dbus_connection_call(bus_.get(), kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", kWatcherInterface, "IsStatusNotifierHostRegistered"),
                           G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kWatcherCallTimeoutMs, cancellable_.get(),
                           on_host_answer, this);
  }

  static void on_host_answer(GObject* source, GAsyncResult* result, gpointer data) {
    Error error;
    Variant reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
    if (cancelled(error.get())) return;
    auto* self = static_cast<StatusNotifierTray*>(data);
    bool host = false;
    if (reply) {
      GVariant* raw = nullptr;
      g_variant_get(reply.get(), "(v)", &raw);
      Variant value(raw);
      // Only a true boolean means a host; a failed call or a value of another type counts as none.
      host = g_variant_is_of_type(value.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value.get());
    }
    // A host shows only registered items: until then the X system tray keeps the icon.
    self->use_host(host && self->registered_, "no StatusNotifier host on the session bus");
  }

  static void on_watcher_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                                GVariant*, gpointer data) {
    // Other host arrivals and departures re-read whether a host is registered; any other watcher
    // signal is ignored.
    auto* self = static_cast<StatusNotifierTray*>(data);
    std::string_view s(signal);
    // An item the watcher turned away asks again: a host that comes later may be what it lacked.
    if (s == "StatusNotifierHostRegistered" && !self->registered_)
      self->register_item();
    else if (s == "StatusNotifierHostRegistered" || s == "StatusNotifierHostUnregistered")
      self->ask_for_host();
  }

  // Acts only on a change of mode, so each switch logs once and the status icon is shown or hidden
  // only then.
  void use_host(bool host, const std::string& why) {
    if (mode_ == (host ? Mode::host : Mode::x_tray)) return;
    mode_ = host ? Mode::host : Mode::x_tray;
    if (host)
      VQ_INFO(kLogTarget, "Tray icon shown by the StatusNotifier host");
    else
      VQ_INFO(kLogTarget, "Tray icon in the X system tray: {}", why);
    show_status_icon(!host);
  }

  // ---- the XEmbed icon

  void show_status_icon(bool shown) {
    // The status icon is made at its first showing and afterwards only hidden or shown, never
    // rebuilt, so its signals stay connected just once.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (!status_icon_ && shown) {
      // icon_pixbuf hands over a new reference, released at the end of this block.
      UniqueCPtr<GdkPixbuf, g_object_unref> pixbuf(icon_pixbuf(config_.icon));
      status_icon_.reset(gtk_status_icon_new_from_pixbuf(pixbuf.get()));
      GtkStatusIcon* icon = status_icon_.get();
      gtk_status_icon_set_tooltip_text(icon, config_.tooltip.c_str());
      gtk_status_icon_set_title(icon, config_.tooltip.c_str());
      gtk_status_icon_set_name(icon, id_.c_str());
      g_signal_connect(icon, "button-press-event", G_CALLBACK(on_icon_press), this);
      g_signal_connect(icon, "button-release-event", G_CALLBACK(on_icon_release), this);
      g_signal_connect(icon, "popup-menu", G_CALLBACK(on_icon_menu_key), this);
    }
    if (status_icon_) gtk_status_icon_set_visible(status_icon_.get(), shown);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static MouseButton button_of(guint button) {
    return button == 3 ? MouseButton::right : button == 2 ? MouseButton::middle : MouseButton::left;
  }

  // The menu opens at the right button's press only: a menu opened at the left press would
  // take the release, and the left release is what shows the window.
  static gboolean on_icon_press(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    auto* self = static_cast<StatusNotifierTray*>(data);
    // Buttons above 3 are not handled here and go on to other handlers.
    if (event->button > 3) return FALSE;
    // GTK sends a plain press for each click before the double press, so a double click reports
    // two click presses and then the double_click.
    if (event->type == GDK_2BUTTON_PRESS) {
      self->icon_event(TrayIconEventKind::double_click, button_of(event->button), false);
      return TRUE;
    }
    if (event->type != GDK_BUTTON_PRESS) return TRUE;
    self->icon_event(TrayIconEventKind::click, button_of(event->button), false);
    if (event->button == 3) self->pop_up_menu(0, 0, event->button, event->time);
    return TRUE;
  }

  static gboolean on_icon_release(GtkStatusIcon*, GdkEventButton* event, gpointer data) {
    // Each release of buttons 1 to 3 reports an up click, including the release that ends a double
    // click.
    if (event->button > 3) return FALSE;
    static_cast<StatusNotifierTray*>(data)->icon_event(TrayIconEventKind::click, button_of(event->button), true);
    return TRUE;
  }

  static void on_icon_menu_key(GtkStatusIcon*, guint button, guint time, gpointer data) {
    static_cast<StatusNotifierTray*>(data)->pop_up_menu(0, 0, button, time);
  }

  // none lasts only until the first use_host call, which therefore always switches and shows or
  // hides the status icon.
  enum class Mode { none, host, x_tray };

  Runtime& runtime_;
  TrayConfig config_;
  std::string id_;
  std::string item_path_;
  std::string menu_path_;
  std::string bus_name_;
  UniqueCPtr<GCancellable, g_object_unref> cancellable_{g_cancellable_new()};
  UniqueCPtr<GDBusConnection, g_object_unref> bus_;
  // Ids of the exported object, owned name, name watch and signal subscription; 0 means not set
  // up, and the destructor skips those.
  guint object_id_ = 0;
  guint name_id_ = 0;
  guint watch_id_ = 0;
  guint host_signal_ = 0;
  UniqueCPtr<DbusmenuServer, g_object_unref> server_;
  GtkWidget* menu_ = nullptr;
  std::pair<int, int> menu_at_{0, 0};
  UniqueCPtr<GtkStatusIcon, g_object_unref> status_icon_;
  Mode mode_ = Mode::none;
  bool registered_ = false;  // the watcher took the item
  // A RegisterStatusNotifierItem call is waiting for its answer.
  bool registering_ = false;
  // Another registration was asked for while one was waiting.
  bool register_again_ = false;
};

}  // namespace

// A failed build leaves its status in error and returns nullptr, dropping the partly built tray; a
// successful build returns the tray.
std::shared_ptr<Tray> create_tray_impl(Runtime& runtime, TrayConfig config, Status& error) {
  auto tray = std::make_shared<StatusNotifierTray>(runtime, std::move(config));
  error = tray->build();
  if (!error) return nullptr;
  return tray;
}

}  // namespace vq::framework
