#pragma once
// The program's tray item as a StatusNotifier host sees it: found on the session bus by the
// program's process id or through a watcher of the tests' own, its menu read and clicked over
// com.canonical.dbusmenu, the icon clicked as a host passes the user's clicks on.
#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/result.hpp"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace vq::test {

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
  // What a host calls on the item for a click on the icon: "Activate" (usually the left
  // button), "SecondaryActivate" (usually the middle one), "ContextMenu" (the right one).
  Status call_item(const TrayItem& item, const char* method);
  // The item a watcher was given ("org.kde.StatusNotifierItem-..." or an object path of the
  // caller), found as a host would: by name and the standard path, or by path.
  std::optional<TrayItem> item_of(const std::string& sender, const std::string& service);
  // The process behind a bus name, or -1.
  pid_t pid_of(const std::string& name);

 private:
  std::vector<std::string> object_paths_with(const std::string& name, const std::string& path,
                                             const std::string& interface, int depth);
  GDBusConnection* connection_ = nullptr;
  std::string error_;
};

// A StatusNotifierWatcher, as a desktop panel provides one, on its own connection and thread;
// it keeps what items register.
class StatusNotifierWatcher {
 public:
  struct Options {
    bool host = true;  // a host registered from the start
    int refusals = 0;  // the first registrations it turns away with an error
  };
  explicit StatusNotifierWatcher(const std::string& address) : StatusNotifierWatcher(address, Options{}) {}
  StatusNotifierWatcher(const std::string& address, Options options);
  ~StatusNotifierWatcher();
  StatusNotifierWatcher(const StatusNotifierWatcher&) = delete;
  StatusNotifierWatcher& operator=(const StatusNotifierWatcher&) = delete;

  // Empty once the watcher's name is owned; the reason otherwise.
  const std::string& error() const { return error_; }

  struct Registration {
    std::string sender;   // the caller's unique name
    std::string service;  // the argument as given
  };
  std::vector<Registration> registrations();
  int refused();

  // A host registering late, as a panel started after the program does: the property turns
  // true, then StatusNotifierHostRegistered goes out.
  void announce_host();

  // Internal: the D-Bus callbacks. Answers whether the registration is accepted.
  bool registered(const std::string& sender, const std::string& service);
  bool host();

 private:
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<Registration> registrations_;
  Options options_;
  int refused_ = 0;
  std::string error_;
};

}  // namespace vq::test
