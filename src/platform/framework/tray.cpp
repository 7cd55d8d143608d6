#include <fmt/format.h>
#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <map>

#include "platform/framework/runtime.hpp"

namespace vq::framework {

namespace {

class IndicatorTray : public Tray {
 public:
  IndicatorTray(Runtime& runtime, TrayConfig config) : runtime_(runtime), config_(std::move(config)) {}
  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) gtk_widget_destroy(menu_);
    if (!icon_file_.empty()) std::filesystem::remove(icon_file_, ignored_);
  }

  Status build() {
    static int counter = 0;
    const auto& id_base = runtime_.context.config.identifier;
    id_ = fmt::format("{}-tray-{}", id_base.empty() ? "app" : id_base, counter++);

    // The indicator takes its icon from a file in a theme folder, so the pixels go to a
    // PNG in the per-user runtime folder.
    GdkPixbuf* pixbuf = icon_pixbuf(config_.icon);
    if (!pixbuf) return fail("the tray icon is not a valid RGBA image");
    std::filesystem::path dir = std::filesystem::path(g_get_user_runtime_dir()) / (id_base.empty() ? "app" : id_base);
    std::filesystem::create_directories(dir, ignored_);
    icon_file_ = dir / (id_ + ".png");
    GError* error = nullptr;
    gboolean saved = gdk_pixbuf_save(pixbuf, icon_file_.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
      std::string text = fmt::format("cannot write the tray icon: {}", error ? error->message : "unknown error");
      if (error) g_error_free(error);
      icon_file_.clear();
      return fail(text);
    }

    menu_ = gtk_menu_new();
    g_object_ref_sink(menu_);
    for (const auto& entry : config_.menu) {
      GtkWidget* item = entry.separator ? gtk_separator_menu_item_new() : gtk_menu_item_new_with_label(entry.text.c_str());
      gtk_widget_set_sensitive(item, entry.enabled);
      if (!entry.separator) {
        items_[entry.id] = item;
        g_object_set_data_full(G_OBJECT(item), "vq-item-id", g_strdup(entry.id.c_str()), g_free);
        g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
      }
      gtk_menu_shell_append(GTK_MENU_SHELL(menu_), item);
    }
    gtk_widget_show_all(menu_);

    add_icon_search_path(dir.c_str());
    indicator_ = app_indicator_new_with_path(id_.c_str(), icon_file_.stem().c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, dir.c_str());
    if (!indicator_) return fail("the tray indicator could not be created");
    app_indicator_set_title(indicator_, config_.tooltip.c_str());
    app_indicator_set_icon_full(indicator_, icon_file_.stem().c_str(), config_.tooltip.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    if (auto it = items_.find(config_.secondary_activate_item); it != items_.end())
      app_indicator_set_secondary_activate_target(indicator_, it->second);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  const std::string& id() const override { return id_; }

  Status set_tooltip(const std::string& text) override {
    config_.tooltip = text;
    app_indicator_set_title(indicator_, text.c_str());
    return {};
  }

  bool activate_item(const std::string& item_id) override {
    auto it = items_.find(item_id);
    if (it == items_.end()) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(it->second));
    return true;
  }

 private:
  // The indicator's fallback status icon looks for its icon folder in the default icon
  // theme's search path and, when the folder is missing, reads past the end of that list
  // (a crash under AddressSanitizer). With the folder already listed it stops in bounds.
  static void add_icon_search_path(const char* dir) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool listed = false;
    for (gint i = 0; i < count && !listed; ++i) listed = g_strcmp0(paths[i], dir) == 0;
    g_strfreev(paths);
    if (!listed) gtk_icon_theme_append_search_path(theme, dir);
  }

  static void on_activate(GtkMenuItem* item, gpointer data) {
    auto* self = static_cast<IndicatorTray*>(data);
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vq-item-id"));
    if (self->config_.on_menu && id) self->config_.on_menu(self->runtime_.app, id);
  }

  Runtime& runtime_;
  TrayConfig config_;
  std::string id_;
  std::filesystem::path icon_file_;
  std::error_code ignored_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  std::map<std::string, GtkWidget*> items_;
};

}  // namespace

std::shared_ptr<Tray> create_tray_impl(Runtime& runtime, TrayConfig config, Status& error) {
  auto tray = std::make_shared<IndicatorTray>(runtime, std::move(config));
  error = tray->build();
  if (!error) return nullptr;
  return tray;
}

}  // namespace vq::framework
