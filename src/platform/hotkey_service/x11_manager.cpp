// The hotkey service over X11: passive key grabs on the root window, one connection and one
// thread per manager.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#undef Status  // Xlib's macro would hide vq::Status
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/c_handle.hpp"
#include "lib/threads.hpp"
#include "platform/hotkey_service/event_queue.hpp"
#include "platform/hotkey_service/manager.hpp"
#include "platform/hotkey_service/own_grabs.hpp"

namespace vq::hotkey_service {

namespace {

// --- X errors --------------------------------------------------------------------------
// Xlib reports errors through one process-wide handler. Errors on the managers' own
// connections are recorded here (never fatal); errors on any other connection (the GUI
// toolkit's, for instance) go on to the handler that was installed before ours.

std::mutex g_error_mutex;
// A key exists only for a watched connection. Its value holds the first error since the last
// reset, and later errors are dropped until trapped() reads it.
std::unordered_map<Display*, int> g_first_error;  // our connections -> first error code, 0 = none
XErrorHandler g_previous_handler = nullptr;

// The previous handler is called only after our lock is released, so our mutex is never held while
// foreign code runs.
int on_x_error(Display* display, XErrorEvent* event) {
  XErrorHandler previous = nullptr;
  {
    std::lock_guard lock(g_error_mutex);
    auto it = g_first_error.find(display);
    if (it != g_first_error.end()) {
      // Only the first error of a batch is kept. If two grabs in one request fail, the code of the
      // first one is reported.
      if (it->second == 0) it->second = event->error_code;
      return 0;
    }
    previous = g_previous_handler;
  }
  // Errors on foreign connections are dropped when no handler was installed before ours.
  return previous ? previous(display, event) : 0;
}

// (Re)installs our handler; a toolkit opened after us may have replaced it.
void install_error_handler() {
  std::lock_guard lock(g_error_mutex);
  XErrorHandler previous = XSetErrorHandler(on_x_error);
  // The comparison keeps repeated installs from recording on_x_error as its own predecessor.
  // Otherwise an error on a foreign connection would call on_x_error again without end.
  if (previous != on_x_error) g_previous_handler = previous;
}

void watch_errors(Display* display, bool on) {
  std::lock_guard lock(g_error_mutex);
  if (on)
    g_first_error[display] = 0;
  else
    g_first_error.erase(display);
}

// Runs `request`, waits until the server has processed it and answers the first X error
// code it caused (0 = none).
int trapped(Display* display, const std::function<void()>& request) {
  // Reinstalling before each request puts our handler back in place if a toolkit replaced it since
  // the last one.
  install_error_handler();
  {
    std::lock_guard lock(g_error_mutex);
    // Reset so that an error left over from earlier is not charged to this request.
    g_first_error[display] = 0;
  }
  request();
  // XSync waits for the server's round trip, so every error the request caused has passed through
  // on_x_error before the value is read.
  XSync(display, False);
  std::lock_guard lock(g_error_mutex);
  // Reads and zeroes the value in one step; the display stays watched.
  return std::exchange(g_first_error[display], 0);
}

// Xlib's text for the error code, with the grab-refusal prefix.
std::string x_error_text(Display* display, int code) {
  char buffer[256] = {};
  XGetErrorText(display, code, buffer, sizeof buffer);
  return fmt::format("X server refused the key grab: {}", buffer);
}

// --- keys ------------------------------------------------------------------------------

std::vector<KeySym> keysyms_of(Code code) {
  // The letter, digit, keypad-digit and F-key keysyms are consecutive, so an offset maps each
  // range. For example, KeyC is 21, and 21 - 19 = 2 gives XK_a + 2, which is XK_c.
  const auto n = static_cast<std::uint32_t>(code);
  const auto offset = [n](Code first) { return n - static_cast<std::uint32_t>(first); };
  if (code >= Code::KeyA && code <= Code::KeyZ) return {XK_a + offset(Code::KeyA)};
  if (code >= Code::Digit0 && code <= Code::Digit9) return {XK_0 + offset(Code::Digit0)};
  if (code >= Code::Numpad0 && code <= Code::Numpad9) return {XK_KP_0 + offset(Code::Numpad0)};
  if (code >= Code::F1 && code <= Code::F12) return {XK_F1 + offset(Code::F1)};
  switch (code) {
    case Code::Backquote: return {XK_grave};
    case Code::Backslash: return {XK_backslash};
    case Code::BracketLeft: return {XK_bracketleft};
    case Code::BracketRight: return {XK_bracketright};
    case Code::Comma: return {XK_comma};
    case Code::Equal: return {XK_equal};
    case Code::Minus: return {XK_minus};
    case Code::Period: return {XK_period};
    case Code::Quote: return {XK_apostrophe};
    case Code::Semicolon: return {XK_semicolon};
    case Code::Slash: return {XK_slash};
    case Code::Backspace: return {XK_BackSpace};
    case Code::CapsLock: return {XK_Caps_Lock};
    // One key to the program: either name stands for both Enter keys.
    case Code::Enter:
    // Both keysyms are returned, so register_now() grabs every keycode they map to.
    case Code::NumpadEnter: return {XK_Return, XK_KP_Enter};
    case Code::Space: return {XK_space};
    case Code::Tab: return {XK_Tab};
    case Code::Delete: return {XK_Delete};
    case Code::End: return {XK_End};
    case Code::Home: return {XK_Home};
    case Code::Insert: return {XK_Insert};
    case Code::PageDown: return {XK_Next};
    case Code::PageUp: return {XK_Prior};
    case Code::ArrowDown: return {XK_Down};
    case Code::ArrowLeft: return {XK_Left};
    case Code::ArrowRight: return {XK_Right};
    case Code::ArrowUp: return {XK_Up};
    case Code::NumLock: return {XK_Num_Lock};
    case Code::NumpadAdd: return {XK_KP_Add};
    case Code::NumpadDecimal: return {XK_KP_Decimal};
    case Code::NumpadDivide: return {XK_KP_Divide};
    case Code::NumpadMultiply: return {XK_KP_Multiply};
    case Code::NumpadSubtract: return {XK_KP_Subtract};
    case Code::Escape: return {XK_Escape};
    case Code::PrintScreen: return {XK_Print};
    case Code::ScrollLock: return {XK_Scroll_Lock};
    case Code::Pause: return {XK_Pause};
    // An empty list makes register_now() fail with "the keyboard map has no key for …".
    default: return {};
  }
}

// Translates the service's bits into X masks; Alt becomes Mod1.
unsigned x_modifiers(std::uint32_t modifiers) {
  unsigned mask = 0;
  if (modifiers & kAlt) mask |= Mod1Mask;
  if (modifiers & kControl) mask |= ControlMask;
  if (modifiers & kShift) mask |= ShiftMask;
  return mask;
}

// Only these bits are compared on a key press, so lock states such as CapsLock and NumLock are
// ignored.
constexpr unsigned kMatchedModifiers = ShiftMask | ControlMask | Mod1Mask;

// The modifier bit that NumLock sets on this server (usually Mod2).
unsigned num_lock_mask(Display* display) {
  unsigned mask = 0;
  // Keycode 0 means no key carries the NumLock keysym, and the mask then stays 0.
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  UniqueCPtr<XModifierKeymap, XFreeModifiermap> map(XGetModifierMapping(display));
  if (map && num_lock != 0) {
    // The map has eight rows (Shift, Lock, Control, Mod1 to Mod5) of max_keypermod keycodes each.
    // The row that holds NumLock gives the bit: row 4 gives 1 << 4, which is Mod2Mask.
    for (int index = 0; index < 8; ++index)
      for (int k = 0; k < map->max_keypermod; ++k)
        if (map->modifiermap[index * map->max_keypermod + k] == num_lock) mask = 1u << index;
  }
  return mask;
}

// The keyboard must type around these (see own_grabs.hpp).
std::vector<GrabbedKey> grabbed_keys_of(const std::vector<KeyCode>& codes, unsigned modifiers) {
  // One entry per keycode, with only the base modifiers and no lock variants.
  std::vector<GrabbedKey> keys;
  for (KeyCode code : codes) keys.push_back({code, modifiers});
  return keys;
}

}  // namespace

// --- the manager -----------------------------------------------------------------------

struct GlobalHotkeyManager::Impl {
  // One registered hotkey with its X modifier mask and the keycodes its keysyms resolved to.
  struct Entry {
    Hotkey hotkey;
    unsigned modifiers = 0;
    std::vector<KeyCode> codes;
    std::optional<KeyCode> down;  // the key that pressed it, until its release
  };

  UniqueCPtr<Display, XCloseDisplay> connection;
  // The raw pointer outlives the connection, so the destructor can still unwatch it after closing.
  Display* display = nullptr;  // connection's
  // An eventfd that wakes the service thread's poll() when a task or a stop request is queued.
  int wake_fd = -1;
  std::thread thread;

  // Guards tasks and stopping, which are shared between callers and the service thread.
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;
  bool stopping = false;

  // Only the service thread touches these.
  std::vector<Entry> entries;
  // Every keycode is grabbed once per variant, so a hotkey fires with or without CapsLock or
  // NumLock on.
  std::vector<unsigned> lock_variants;  // extra bits grabbed too, so CapsLock/NumLock do not matter
  // True when the server suppresses the releases between auto-repeats.
  bool detectable_repeat = false;

  // Stopping and joining come first. run() still runs the tasks queued before the stop flag, so a
  // pending call() gets its answer.
  ~Impl() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake();
    // Not joinable when create() failed before it started the thread.
    if (thread.joinable()) thread.join();
    // Drops this manager's records, so the keyboard no longer types around its keys.
    for (const auto& entry : entries) remove_grabbed_keys(grabbed_keys_of(entry.codes, entry.modifiers));
    if (display) {
      // The display stays watched until it is closed, so an error that arrives while closing is
      // still treated as ours.
      connection.reset();
      watch_errors(display, false);
    }
    if (wake_fd >= 0) close(wake_fd);
  }

  // Adds 1 to the eventfd counter; poll() then reports it readable until run() reads it.
  void wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = write(wake_fd, &one, sizeof one);
  }

  // Runs `task` on the service thread and waits for its answer.
  Status call(std::function<Status()> task) {
    // The queued lambda holds `answer` and `task` by reference. This is valid only because call()
    // does not return until the task has run. Calling call() from the service thread itself would
    // wait forever.
    std::promise<Status> answer;
    auto future = answer.get_future();
    {
      std::lock_guard lock(mutex);
      tasks.emplace_back([&] { answer.set_value(task()); });
    }
    wake();
    return future.get();
  }

  void run() {
    const int x_fd = ConnectionNumber(display);
    for (;;) {
      std::deque<std::function<void()>> batch;
      bool stop = false;
      {
        std::lock_guard lock(mutex);
        // Takes the whole queue at once and runs it without the lock, so callers are not blocked
        // while X requests run.
        batch.swap(tasks);
        stop = stopping;
      }
      for (auto& task : batch) task();
      // The stop flag is checked after the batch, so tasks queued before the stop are not lost.
      if (stop) return;
      // Events that Xlib has already read into its own queue do not make the socket readable. They
      // are drained here before poll() blocks.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        handle(event);
      }
      pollfd fds[2] = {{x_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
      // A timeout of -1 means the loop sleeps until an X event or a wake-up arrives.
      if (poll(fds, 2, -1) < 0) continue;  // EINTR; nothing else can happen with these fds
      if (fds[1].revents & POLLIN) {
        std::uint64_t count = 0;
        // Reading resets the counter to 0, so the next poll() blocks again.
        [[maybe_unused]] auto got = read(wake_fd, &count, sizeof count);
      }
    }
  }

  void handle(XEvent& event) {
    if (event.type == MappingNotify) {
      // Updates Xlib's cached key map after the keyboard mapping changes.
      XRefreshKeyboardMapping(&event.xmapping);
      return;
    }
    if (event.type == KeyPress) {
      const KeyCode code = static_cast<KeyCode>(event.xkey.keycode);
      const unsigned modifiers = event.xkey.state & kMatchedModifiers;
      for (auto& entry : entries) {
        if (entry.modifiers != modifiers) continue;
        if (std::find(entry.codes.begin(), entry.codes.end(), code) == entry.codes.end()) continue;
        // A held key repeats its KeyPress. Without this check, each repeat would post another
        // pressed event.
        if (entry.down) return;  // auto-repeat while held
        // Recording the keycode lets the release be matched to the key that started the press,
        // e.g. one of the two Enter keys.
        entry.down = code;
        post_event({entry.hotkey.id, HotkeyState::pressed, std::chrono::steady_clock::now()});
        return;
      }
      return;
    }
    if (event.type == KeyRelease) {
      const KeyCode code = static_cast<KeyCode>(event.xkey.keycode);
      // QueuedAfterReading also reads what is waiting on the socket, so a press sent right after
      // the release is already visible.
      if (!detectable_repeat && XEventsQueued(display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat the server sends release+press pairs with one
        // timestamp while the key is held: that release is not the key going up.
        XEvent next;
        XPeekEvent(display, &next);
        if (next.type == KeyPress && next.xkey.keycode == event.xkey.keycode && next.xkey.time == event.xkey.time)
          return;
      }
      for (auto& entry : entries) {
        // A release is matched by keycode alone, so letting go of Ctrl before the key still ends
        // the hotkey.
        if (entry.down != code) continue;
        entry.down.reset();
        post_event({entry.hotkey.id, HotkeyState::released, std::chrono::steady_clock::now()});
        return;
      }
    }
  }

  // Undoes partial grabs; any errors are ignored.
  void ungrab(const std::vector<std::pair<KeyCode, unsigned>>& grabs) {
    const Window root = DefaultRootWindow(display);
    trapped(display, [&] {
      for (const auto& [code, mask] : grabs) XUngrabKey(display, code, mask, root);
    });
  }

  Status register_now(const Hotkey& hotkey) {
    const auto already = [&] { return fail(fmt::format("HotKey already registered: {}", describe(hotkey))); };
    std::vector<KeyCode> codes;
    for (KeySym sym : keysyms_of(hotkey.key)) {
      const KeyCode code = XKeysymToKeycode(display, sym);
      // Keycode 0 (no key for the keysym) and duplicates are skipped, e.g. when both Enter keysyms
      // map to the same key.
      if (code != 0 && std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
    if (codes.empty()) {
      const auto name = code_name(hotkey.key);
      return fail(fmt::format(
          "the keyboard map has no key for {}",
          name.empty() ? fmt::format("key {}", static_cast<std::uint32_t>(hotkey.key)) : std::string(name)));
    }
    const unsigned modifiers = x_modifiers(hotkey.modifiers);
    // The server lets a client grab its own combination again, so this connection's
    // grabs are checked here.
    for (const auto& entry : entries) {
      if (entry.modifiers != modifiers) continue;
      for (KeyCode code : codes)
        if (std::find(entry.codes.begin(), entry.codes.end(), code) != entry.codes.end()) return already();
    }
    const Window root = DefaultRootWindow(display);
    std::vector<std::pair<KeyCode, unsigned>> made;
    for (KeyCode code : codes) {
      // Each keycode is grabbed once per variant. Two keycodes with four variants make eight
      // grabs.
      for (unsigned variant : lock_variants) {
        const unsigned mask = modifiers | variant;
        const int error = trapped(display,
                                  [&] { XGrabKey(display, code, mask, root, False, GrabModeAsync, GrabModeAsync); });
        if (error != 0) {
          // A failure undoes the grabs already made, so a refused hotkey leaves nothing grabbed.
          ungrab(made);
          // BadAccess is the server's answer when another client already holds the grab.
          if (error == BadAccess) return already();
          return fail(x_error_text(display, error));
        }
        made.emplace_back(code, mask);
      }
    }
    // The records are added only after every grab has succeeded.
    add_grabbed_keys(grabbed_keys_of(codes, modifiers));
    entries.push_back(Entry{hotkey, modifiers, std::move(codes), std::nullopt});
    return {};
  }

  Status unregister_now(const Hotkey& hotkey) {
    // Matches the whole Hotkey (modifiers, key and id), not only the combination.
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.hotkey == hotkey; });
    if (it == entries.end()) return fail(fmt::format("Hotkey not registered: {}", describe(hotkey)));
    std::vector<std::pair<KeyCode, unsigned>> grabs;
    for (KeyCode code : it->codes)
      for (unsigned variant : lock_variants) grabs.emplace_back(code, it->modifiers | variant);
    // The records and the entry are removed before the ungrab, so the entry is gone even when the
    // server reports an error.
    remove_grabbed_keys(grabbed_keys_of(it->codes, it->modifiers));
    entries.erase(it);
    const Window root = DefaultRootWindow(display);
    const int error = trapped(display, [&] {
      for (const auto& [code, mask] : grabs) XUngrabKey(display, code, mask, root);
    });
    if (error != 0) return fail(fmt::format("X server refused to release the key grab: error {}", error));
    return {};
  }
};

Result<std::unique_ptr<GlobalHotkeyManager>> GlobalHotkeyManager::create() {
  const char* name = std::getenv("DISPLAY");
  // The variable is checked first only to give a clearer message; XOpenDisplay(nullptr) reads it
  // too.
  if (name == nullptr || *name == '\0')
    return fail("no X display to grab keys on: the DISPLAY environment variable is not set");
  UniqueCPtr<Display, XCloseDisplay> connection(XOpenDisplay(nullptr));
  if (connection == nullptr) return fail(fmt::format("cannot open the X display \"{}\"", name));

  auto impl = std::make_unique<Impl>();
  Display* display = connection.get();
  impl->connection = std::move(connection);
  impl->display = display;
  // Watching starts before any request, so errors during setup count as this connection's and
  // never reach another handler.
  watch_errors(display, true);
  install_error_handler();
  // Non-blocking, so the read() in run() never blocks.
  impl->wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake_fd < 0)
    return fail(fmt::format("cannot create the service's wake-up channel: {}", std::strerror(errno)));

  Bool supported = False;
  // Asks the server to suppress the releases sent during auto-repeat; `supported` says whether it
  // agreed.
  XkbSetDetectableAutoRepeat(display, True, &supported);
  impl->detectable_repeat = supported == True;
  const unsigned num_lock = num_lock_mask(display);
  // Always no lock bit and CapsLock. When NumLock has its own bit, NumLock and NumLock plus
  // CapsLock are added, for four variants in all.
  impl->lock_variants = {0u, static_cast<unsigned>(LockMask)};
  if (num_lock != 0 && num_lock != LockMask) {
    impl->lock_variants.push_back(num_lock);
    impl->lock_variants.push_back(num_lock | LockMask);
  }
  // Sends the setup requests before the thread takes over the connection.
  XSync(display, False);

  Impl* raw = impl.get();
  // The thread uses a raw pointer; ~Impl joins it before any member is destroyed.
  impl->thread = start_named_thread("vq-hotkey", [raw] { raw->run(); });
  return std::unique_ptr<GlobalHotkeyManager>(new GlobalHotkeyManager(std::move(impl)));
}

GlobalHotkeyManager::GlobalHotkeyManager(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalHotkeyManager::~GlobalHotkeyManager() = default;

Status GlobalHotkeyManager::register_hotkey(const Hotkey& hotkey) {
  // Capturing `hotkey` by reference is valid because call() waits for the task to finish.
  return impl_->call([this, &hotkey] { return impl_->register_now(hotkey); });
}

Status GlobalHotkeyManager::unregister_hotkey(const Hotkey& hotkey) {
  return impl_->call([this, &hotkey] { return impl_->unregister_now(hotkey); });
}

}  // namespace vq::hotkey_service
