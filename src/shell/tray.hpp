#pragma once
// The notification-area icon with its menu, the main window's close handling and the quit path.
#include <string>

#include "lib/result.hpp"
#include "platform/framework/app.hpp"
#include "shell/context.hpp"

namespace vq::shell {

// Builds the tray icon ("VelquorAI", menu "Show VelquorAI", separator, "Quit").
Status build_tray(framework::App& app);

void show_main_window(framework::App& app);
// A close request only hides the window.
void on_window_event(framework::Window& window, framework::WindowEvent& event);
void on_tray_icon_event(framework::App& app, const framework::TrayIconEvent& event);
void on_tray_menu_event(framework::App& app, const std::string& item_id);

}  // namespace vq::shell
