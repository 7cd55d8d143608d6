#pragma once
// The program's tray item as a StatusNotifier host sees it: found on the session bus by the
// program's process id, its menu read and clicked over com.canonical.dbusmenu.
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "lib/result.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace vq::e2e {

struct MenuEntry {
  int id = 0;
  std::string type;  // "standard" or "separator"
  std::string label;
  bool enabled = true;
  bool visible = true;
};

struct TrayItem {
  std::string bus_name;  // the program's unique connection name
  std::string path;      // the StatusNotifierItem object
  std::string menu_path;
  std::string title;
};

class SessionBus {
 public:
  explicit SessionBus(const std::string& address);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return connection_ != nullptr; }
  const std::string& error() const { return error_; }

  // The StatusNotifierItem that a connection of this process exports, if any.
  std::optional<TrayItem> find_tray_item(pid_t pid);
  // The top level of the item's menu, in order.
  Result<std::vector<MenuEntry>> menu(const TrayItem& item);
  // The "clicked" event a host sends when the user chooses an entry.
  Status click(const TrayItem& item, int entry_id);

 private:
  std::vector<std::string> object_paths_with(const std::string& name, const std::string& path,
                                             const std::string& interface, int depth);
  GDBusConnection* connection_ = nullptr;
  std::string error_;
};

}  // namespace vq::e2e
