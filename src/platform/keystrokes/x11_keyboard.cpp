#include "platform/keystrokes/x11_keyboard.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
// Xlib names its status type with a macro that would hide vq::Status.
#undef Status
#include <fmt/format.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <chrono>
#include <cstdlib>
#include <map>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/c_handle.hpp"
#include "lib/log.hpp"
#include "platform/hotkey_service/own_grabs.hpp"
#include "platform/keystrokes/control_characters.hpp"
#include "platform/unicode/unicode.hpp"

namespace vq::keystrokes {
namespace {

using Clock = std::chrono::steady_clock;

// How long a focused window that answers pings may take to read the typed keys. The key codes
// borrowed for characters off the keyboard keep those characters until then, since the window
// looks a code up only when it reads the key. Window managers call a window that has not
// answered a ping for about 5 s "not responding"; a slow but working application (loading a
// document, swapping) answers within a few such periods. One that does not read its keys for
// longer is taken for hung, and the typing fails rather than holding the program's typing
// (and the dictations waiting for it) any longer.
constexpr auto kReadLimit = std::chrono::seconds(15);
// For windows without the ping protocol: time for the client to read the keys before the
// key codes they use change again.
constexpr auto kSettleWithoutPing = std::chrono::milliseconds(100);
// How long a modifier key (or a key of the program's own hotkey) that is down before a run
// of keys may take to come up before it is released for the typing. Fingers leave a key
// combination within a few hundred milliseconds; the wait is spent only while keys are held,
// and what is still held afterwards is released safely, so waiting longer would only delay
// the text.
constexpr auto kHeldKeyWait = std::chrono::milliseconds(500);
constexpr auto kHeldKeyPoll = std::chrono::milliseconds(5);
// How often the waits look at the stop flag: "Quit" must not wait for a busy window.
constexpr auto kStopPoll = std::chrono::milliseconds(20);

using grabs_t = std::vector<hotkey_service::GrabbedKey>;

struct Stroke {
  KeyCode code = 0;
  bool shift = false;
};

// Spare key codes lent to characters: code -> (plain, shifted).
using Borrowed = std::map<KeyCode, std::array<KeySym, 2>>;

// One run of keys typed under one temporary mapping of the spare key codes.
struct Segment {
  std::vector<Stroke> strokes;
  std::vector<std::pair<KeyCode, std::array<KeySym, 2>>> mapping;  // spare code -> (plain, shifted)
};

KeySym keysym_of(char32_t cp) {
  if (cp == U'\n') return XK_Return;
  if (cp == U'\t') return XK_Tab;
  if ((cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xff)) return cp;
  return 0x01000000 + cp;
}

// The level a key of this type shows while exactly `mods` are active.
int level_for(const XkbKeyTypeRec* type, unsigned mods) {
  unsigned relevant = mods & type->mods.mask;
  for (int i = 0; i < type->map_count; ++i) {
    const auto& entry = type->map[i];
    if (entry.active && entry.mods.mask == relevant) return entry.level;
  }
  return 0;
}

using DisplayHandle = UniqueCPtr<Display, XCloseDisplay>;
using ModifierMap = UniqueCPtr<XModifierKeymap, XFreeModifiermap>;

void free_keyboard_description(XkbDescPtr xkb) { XkbFreeKeyboard(xkb, 0, True); }

class X11Keyboard final : public Keyboard {
 public:
  X11Keyboard(DisplayHandle display, const X11KeyboardOptions& options)
      : connection_(std::move(display)), display_(connection_.get()) {
    ping_atom_ = XInternAtom(display_, "_NET_WM_PING", False);
    protocols_atom_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    // Raw key events reach every client that asks for them, even while another client holds
    // the keyboard grabbed (from version 2.1 on), and so show a key that went down and up
    // again between two looks. Without them only keys still down are seen.
    int event_base = 0, error_base = 0, major = 2, minor = 2;
    if (!options.raw_key_events ||
        !XQueryExtension(display_, "XInputExtension", &xi_opcode_, &event_base, &error_base) ||
        XIQueryVersion(display_, &major, &minor) != Success || major < 2 || (major == 2 && minor < 1))
      xi_opcode_ = 0;
  }

  ~X11Keyboard() override {
    if (!kept_.empty()) restore(kept_);
  }

  TypeResult type(std::string_view text, const std::atomic<bool>& stop) override {
    if (text.find('\0') != std::string_view::npos) return type_failed(std::string(kNullByteError));
    const std::u32string chars = typable_characters(unicode::decode(text));
    if (chars.empty()) return Typed{};
    // Codes left with their characters for a late reader: this typing may need them.
    if (!kept_.empty()) {
      restore(kept_);
      kept_.clear();
    }
    const grabs_t grabs = hotkey_service::grabbed_keys();
    watch_keys(grabs);
    keys_sent_ = false;
    auto typed = type_watched(chars, grabs, stop);
    unwatch_keys();
    drain_events();
    if (!typed) return type_failed(std::move(typed.error()), keys_sent_);
    return *typed;
  }

 private:
  // Keys whose being down changes what a typed key means or where it goes: the modifier
  // keys (Caps Lock and Num Lock keep their own handling as locks) and the keys of this
  // process's own hotkeys, whose grab takes every key while one of them is down.
  std::unordered_set<KeyCode> watched_keys(const grabs_t& grabs) {
    std::unordered_set<KeyCode> watched;
    ModifierMap owned(XGetModifierMapping(display_));
    const XModifierKeymap* map = owned.get();
    for (int row = 0; row < 8; ++row) {
      if (row == LockMapIndex) continue;
      for (int k = 0; k < map->max_keypermod; ++k) {
        const KeyCode code = map->modifiermap[row * map->max_keypermod + k];
        if (code == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
        if (sym == XK_Num_Lock || sym == XK_Caps_Lock || sym == XK_Shift_Lock || sym == XK_Scroll_Lock) continue;
        watched.insert(code);
      }
    }
    for (const auto& grab : grabs) watched.insert(grab.keycode);
    return watched;
  }

  std::string key_names(const std::vector<KeyCode>& codes) {
    std::string names;
    for (KeyCode code : codes) {
      const char* name = XKeysymToString(XkbKeycodeToKeysym(display_, code, 0, 0));
      if (!names.empty()) names += ", ";
      names += name ? std::string(name) : fmt::format("key {}", static_cast<int>(code));
    }
    return names;
  }

  // Starts counting the presses of the watched keys (see take_events).
  void watch_keys(const grabs_t& grabs) {
    watched_.reset();
    for (KeyCode code : watched_keys(grabs)) watched_.set(code);
    own_presses_ = seen_presses_ = 0;
    if (xi_opcode_ != 0) select_raw_key_presses(true);
  }

  void unwatch_keys() {
    if (xi_opcode_ != 0) select_raw_key_presses(false);
    XSync(display_, False);
  }

  void select_raw_key_presses(bool on) {
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) XISetMask(bits, XI_RawKeyPress);
    XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
    XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
  }

  // Keys held before the typing are the end of the user's own key combination (the hotkey
  // that stopped the dictation): they are waited for and released without a word.
  Result<Typed> type_watched(const std::u32string& chars, const grabs_t& grabs, const std::atomic<bool>& stop) {
    if (auto settled = settle_keys(stop); !settled) return fail(settled.error());
    // Caps Lock would turn letters into capitals (and some clients capitalise borrowed keys
    // on their own), so it is off while typing and comes back afterwards.
    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    const bool caps_locked = (state.locked_mods & LockMask) != 0;
    if (caps_locked) XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, 0);
    auto typed = type_unlocked(chars, grabs, stop);
    if (caps_locked) {
      XkbLockModifiers(display_, XkbUseCoreKbd, LockMask, LockMask);
      XSync(display_, False);
    }
    return typed;
  }

  // The watched keys that are down once the display has taken every key sent so far, and
  // whether one of them went down since the last look.
  struct Look {
    std::vector<KeyCode> held;
    bool pressed = false;
  };

  Look look() {
    char keys[32] = {};
    // Its answer comes after the raw events of every key the display has taken before.
    XQueryKeymap(display_, keys);
    take_events();
    Look seen;
    for (int code = 0; code < 256; ++code)
      if (watched_[code] && (keys[code / 8] & (1 << (code % 8)))) seen.held.push_back(static_cast<KeyCode>(code));
    // Without raw events the display reports no presses, and the keyboard's own would look like
    // someone else's: only the keys held decide then.
    seen.pressed = !seen.held.empty() || (xi_opcode_ != 0 && seen_presses_ != own_presses_);
    own_presses_ = seen_presses_;
    return seen;
  }

  // Waits a bounded time for held keys to come up, then releases what is still down. Nothing
  // is pressed again afterwards: a key the user let go of meanwhile would stay down for good.
  // Answers whether a watched key went down since the last look.
  Result<bool> settle_keys(const std::atomic<bool>& stop) {
    Look seen = look();
    for (const auto deadline = Clock::now() + kHeldKeyWait;
         !seen.held.empty() && Clock::now() < deadline && !stop.load();) {
      std::this_thread::sleep_for(kHeldKeyPoll);
      seen.held = look().held;
    }
    if (seen.held.empty() || stop.load()) return seen.pressed;
    const std::string names = key_names(seen.held);
    for (KeyCode code : seen.held) XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XSync(display_, False);
    VQ_INFO(log::kTextInput, "Released keys still held down for typing: {}", names);
    if (auto still = look().held; !still.empty())
      return fail(fmt::format("keys held down could not be released for typing: {}", key_names(still)));
    return true;
  }

  enum class Read { confirmed, unconfirmable, timed_out, stopped };

  Result<Typed> type_unlocked(const std::u32string& chars, const grabs_t& grabs, const std::atomic<bool>& stop) {
    auto segments = plan(chars, grabs);
    if (!segments) return fail(segments.error());

    Typed typed;
    Borrowed borrowed;
    const Window focus = input_focus();
    bool in_flight = false;    // keys went out since the last look
    bool check_focus = false;  // a key went down since then: it may have been a shortcut that moved it
    // A key that went down while keys went out may have changed them: the text may be incomplete.
    auto note = [&](bool pressed) {
      if (pressed && in_flight) typed.keys_pressed = true;
      check_focus = check_focus || pressed;
      in_flight = false;
    };
    bool cut = false;
    for (const auto& segment : *segments) {
      if (cut) break;
      if (!segment.mapping.empty()) {
        if (!borrowed.empty()) {
          note(look().pressed);
          // The focused client looks the key codes up only when it reads the keys; it must
          // have done so for the previous runs before those codes mean something else.
          const Read read = wait_for_client(stop);
          if (read == Read::stopped) return give_back(borrowed);
          if (read == Read::timed_out) {
            // The window may still read what it was sent; the codes keep their characters for it.
            kept_ = std::move(borrowed);
            return fail(fmt::format(
                "the focused window did not read the typed keys within {} s, so the rest of the text was not typed",
                kReadLimit.count()));
          }
        }
        for (const auto& [code, syms] : segment.mapping) {
          KeySym pair[2] = {syms[0], syms[1]};
          XChangeKeyboardMapping(display_, code, 2, pair, 1);
          borrowed[code] = syms;
        }
      }
      const std::span<const Stroke> strokes(segment.strokes);
      for (std::size_t at = 0; at < strokes.size(); at += kCharactersPerRun) {
        auto settled = settle_keys(stop);
        if (stop.load()) return give_back(borrowed);
        if (!settled) {
          // The rest of the text would arrive with the key held: it is left out.
          VQ_WARN(log::kTextInput, "Typing stopped: {}", settled.error());
          typed.keys_pressed = true;
          cut = true;
          break;
        }
        note(*settled);
        if (check_focus) {
          check_focus = false;
          if (input_focus() != focus) {
            // A shortcut closed the window or switched to another: the rest of the text must
            // not follow the focus.
            VQ_WARN(log::kTextInput, "Typing stopped: the keyboard focus moved after keys were pressed");
            typed.keys_pressed = true;
            cut = true;
            break;
          }
        }
        send(strokes.subspan(at, std::min(kCharactersPerRun, strokes.size() - at)));
        in_flight = true;
      }
    }
    note(look().pressed);
    if (typed.keys_pressed)
      VQ_WARN(log::kTextInput, "Keys went down while the text was typed; it may have arrived incomplete");
    if (borrowed.empty()) return typed;
    const Read read = wait_for_client(stop);
    switch (read) {
      case Read::confirmed: restore(borrowed); return typed;
      case Read::stopped: return give_back(borrowed);
      case Read::unconfirmable:
      case Read::timed_out:
        // Nothing has told that the window read its keys. The borrowed codes belong to no key
        // of the keyboard, so they keep their characters for a late reader until the next
        // typing needs them (or the keyboard is closed).
        kept_ = std::move(borrowed);
        if (read == Read::unconfirmable) return typed;
        return fail(fmt::format(
            "the focused window did not read the typed keys within {} s; it may still show the text once it responds",
            kReadLimit.count()));
    }
    return typed;
  }

  // Gives the borrowed codes back when "Quit" ends the typing.
  Result<Typed> give_back(const Borrowed& borrowed) {
    restore(borrowed);
    return fail("the typing was stopped");
  }

  // Maps every character to a key of the current layout group, or to a spare key code
  // that gets the character's keysym for the time of typing. A key and level that form one of
  // the program's own hotkeys is not used: its grab would take the key.
  Result<std::vector<Segment>> plan(const std::u32string& chars, const grabs_t& grabs) {
    const auto grabbed = [&grabs](int code, bool shift) {
      for (const auto& grab : grabs)
        if (grab.keycode == code && grab.modifiers == (shift ? ShiftMask : 0u)) return true;
      return false;
    };
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);

    ModifierMap owned_modmap(XGetModifierMapping(display_));
    const XModifierKeymap* modmap = owned_modmap.get();
    std::unordered_set<KeyCode> modifier_codes;
    KeyCode shift_code = 0;
    for (int i = 0; i < 8 * modmap->max_keypermod; ++i) {
      KeyCode code = modmap->modifiermap[i];
      if (code == 0) continue;
      modifier_codes.insert(code);
      if (i / modmap->max_keypermod == ShiftMapIndex && shift_code == 0) shift_code = code;
    }
    owned_modmap.reset();

    XkbStateRec state{};
    XkbGetState(display_, XkbUseCoreKbd, &state);
    const unsigned locked = state.locked_mods;

    std::unordered_map<KeySym, Stroke> on_keymap;
    if (UniqueCPtr<XkbDescRec, free_keyboard_description> owned_xkb{
            XkbGetMap(display_, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd)}) {
      XkbDescPtr xkb = owned_xkb.get();
      for (int code = min_code; code <= max_code; ++code) {
        if (modifier_codes.contains(code)) continue;
        int groups = XkbKeyNumGroups(xkb, code);
        if (groups == 0) continue;
        int group = state.group < groups ? state.group : state.group % groups;
        const XkbKeyTypeRec* key_type = XkbKeyKeyType(xkb, code, group);
        int width = XkbKeyGroupWidth(xkb, code, group);
        int plain = level_for(key_type, locked);
        int shifted = level_for(key_type, locked | ShiftMask);
        if (plain < width && !grabbed(code, false)) {
          KeySym sym = XkbKeySymEntry(xkb, code, plain, group);
          auto it = on_keymap.find(sym);
          if (sym != NoSymbol && (it == on_keymap.end() || it->second.shift))
            on_keymap[sym] = Stroke{static_cast<KeyCode>(code), false};
        }
        if (shift_code != 0 && shifted != plain && shifted < width && !grabbed(code, true)) {
          KeySym sym = XkbKeySymEntry(xkb, code, shifted, group);
          if (sym != NoSymbol && !on_keymap.contains(sym)) on_keymap[sym] = Stroke{static_cast<KeyCode>(code), true};
        }
      }
    }

    // Spare key codes: no keysym at all, so nobody loses a key while they are borrowed.
    int per_code = 0;
    UniqueCPtr<KeySym, XFree> owned_core(XGetKeyboardMapping(display_, min_code, max_code - min_code + 1, &per_code));
    const KeySym* core = owned_core.get();
    std::vector<KeyCode> spare;
    for (int code = min_code; code <= max_code && core; ++code) {
      if (modifier_codes.contains(code)) continue;
      bool empty = true;
      for (int i = 0; i < per_code; ++i) empty = empty && core[(code - min_code) * per_code + i] == NoSymbol;
      if (empty) spare.push_back(static_cast<KeyCode>(code));
    }
    owned_core.reset();
    shift_code_ = shift_code;

    const std::size_t slots = spare.size() * (shift_code != 0 ? 2 : 1);
    std::vector<Segment> segments(1);
    std::unordered_map<KeySym, Stroke> borrowed;
    std::size_t used = 0;
    auto close_mapping = [&](Segment& segment) {
      // A lone keysym would make the server invent a shifted case form; (K, K) keeps K.
      for (auto& [code, syms] : segment.mapping)
        if (syms[1] == NoSymbol) syms[1] = syms[0];
    };
    for (char32_t cp : chars) {
      KeySym sym = keysym_of(cp);
      if (auto it = on_keymap.find(sym); it != on_keymap.end()) {
        segments.back().strokes.push_back(it->second);
        continue;
      }
      if (auto it = borrowed.find(sym); it != borrowed.end()) {
        segments.back().strokes.push_back(it->second);
        continue;
      }
      if (slots == 0)
        return fail(
            fmt::format("no free key code is available to type the character U+{:04X}", static_cast<unsigned>(cp)));
      if (used == slots) {
        close_mapping(segments.back());
        segments.emplace_back();
        borrowed.clear();
        used = 0;
      }
      std::size_t index = shift_code != 0 ? used / 2 : used;
      bool shift = shift_code != 0 && used % 2 == 1;
      KeyCode code = spare[index];
      auto& mapping = segments.back().mapping;
      if (!shift)
        mapping.push_back({code, {sym, NoSymbol}});
      else
        mapping.back().second[1] = sym;
      Stroke stroke{code, shift};
      borrowed[sym] = stroke;
      segments.back().strokes.push_back(stroke);
      ++used;
    }
    close_mapping(segments.back());
    return segments;
  }

  // Queues the key events of one run and hands them to the server in one go.
  void send(std::span<const Stroke> strokes) {
    bool shift_down = false;
    for (const auto& stroke : strokes) {
      if (stroke.shift != shift_down) {
        if (stroke.shift)
          press(shift_code_);
        else
          XTestFakeKeyEvent(display_, shift_code_, False, CurrentTime);
        shift_down = stroke.shift;
      }
      press(stroke.code);
      XTestFakeKeyEvent(display_, stroke.code, False, CurrentTime);
    }
    if (shift_down) XTestFakeKeyEvent(display_, shift_code_, False, CurrentTime);
    XFlush(display_);
  }

  void press(KeyCode code) {
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    keys_sent_ = true;
    if (watched_[code]) ++own_presses_;
  }

  // Empties the borrowed codes again, but only those that still hold what the typing put there:
  // a layout loaded meanwhile (setxkbmap, a keyboard plugged in) may have given one to a real
  // key, which emptying it would disable.
  void restore(const Borrowed& borrowed) {
    if (borrowed.empty()) return;
    int min_code = 0, max_code = 0, per_code = 0;
    XDisplayKeycodes(display_, &min_code, &max_code);
    UniqueCPtr<KeySym, XFree> owned(XGetKeyboardMapping(display_, min_code, max_code - min_code + 1, &per_code));
    const KeySym* core = owned.get();
    if (core == nullptr || per_code < 1) return;
    std::vector<KeySym> none(static_cast<std::size_t>(per_code), NoSymbol);
    for (const auto& [code, syms] : borrowed) {
      if (code < min_code || code > max_code) continue;
      const KeySym* row = core + static_cast<std::ptrdiff_t>(code - min_code) * per_code;
      // The server may drop a shifted keysym that equals the plain one.
      const bool ours = row[0] == syms[0] && (per_code < 2 || row[1] == syms[1] || row[1] == NoSymbol);
      if (ours) XChangeKeyboardMapping(display_, code, per_code, none.data(), 1);
    }
    XSync(display_, False);
  }

  Window input_focus() {
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display_, &focus, &revert);
    return focus;
  }

  // The top-level window of the focused client that declares WM_PROTOCOLS, or None.
  Window focused_client() {
    const Window focus = input_focus();
    Window root = DefaultRootWindow(display_);
    for (Window w = focus; w != None && w != PointerRoot && w != root;) {
      UniqueCPtr<Atom, XFree> protocols;
      int count = 0;
      if (XGetWMProtocols(display_, w, out_ptr(protocols), &count)) {
        bool ping = false;
        for (int i = 0; i < count; ++i) ping = ping || protocols.get()[i] == ping_atom_;
        return ping ? w : None;
      }
      Window parent = None, tree_root = None;
      UniqueCPtr<Window, XFree> children;
      unsigned n = 0;
      if (!XQueryTree(display_, w, &tree_root, &parent, out_ptr(children), &n)) break;
      w = parent;
    }
    return None;
  }

  // Returns once the focused client has read every key sent so far: a ping it answers
  // travels behind those keys in its queue. Clients without pings get a fixed pause.
  Read wait_for_client(const std::atomic<bool>& stop) {
    XSync(display_, False);
    Window target = focused_client();
    if (target == None) {
      for (const auto until = Clock::now() + kSettleWithoutPing; Clock::now() < until;) {
        if (stop.load()) return Read::stopped;
        std::this_thread::sleep_for(std::min<Clock::duration>(kStopPoll, until - Clock::now()));
      }
      return Read::unconfirmable;
    }
    Window root = DefaultRootWindow(display_);
    XSelectInput(display_, root, SubstructureNotifyMask);
    const long token = static_cast<long>(++ping_serial_ & 0x7fffffff) | 1;
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = target;
    ping.xclient.message_type = protocols_atom_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(ping_atom_);
    ping.xclient.data.l[1] = token;
    ping.xclient.data.l[2] = static_cast<long>(target);
    XSendEvent(display_, target, False, NoEventMask, &ping);
    XFlush(display_);

    const auto deadline = Clock::now() + kReadLimit;
    Read read = Read::timed_out;
    for (;;) {
      if (take_events(token)) {
        read = Read::confirmed;
        break;
      }
      if (stop.load()) {
        read = Read::stopped;
        break;
      }
      const auto left = deadline - Clock::now();
      if (left <= Clock::duration::zero()) break;
      const auto slice = std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(left, kStopPoll));
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      poll(&fd, 1, static_cast<int>(slice.count()));
    }
    XSelectInput(display_, root, NoEventMask);
    XSync(display_, False);
    if (read == Read::timed_out)
      VQ_WARN(log::kTextInput, "The focused window did not read the typed keys within {} s", kReadLimit.count());
    return read;
  }

  // Takes the events that have come in: counts the presses of watched keys and answers whether
  // the answer to the ping `token` (0: none) was among them.
  bool take_events(long token = 0) {
    bool answered = false;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (xi_opcode_ != 0 && event.type == GenericEvent && event.xcookie.extension == xi_opcode_) {
        if (XGetEventData(display_, &event.xcookie)) {
          if (event.xcookie.evtype == XI_RawKeyPress) {
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            if (raw->detail > 0 && raw->detail < 256 && watched_[static_cast<std::size_t>(raw->detail)])
              ++seen_presses_;
          }
          XFreeEventData(display_, &event.xcookie);
        }
        continue;
      }
      answered = answered ||
                 (token != 0 && event.type == ClientMessage && event.xclient.message_type == protocols_atom_ &&
                  static_cast<Atom>(event.xclient.data.l[0]) == ping_atom_ && event.xclient.data.l[1] == token);
    }
    return answered;
  }

  void drain_events() {
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  DisplayHandle connection_;
  Display* display_;  // connection_'s, for the many Xlib calls
  Atom ping_atom_ = None;
  Atom protocols_atom_ = None;
  int xi_opcode_ = 0;  // 0: the display sends no raw key events
  KeyCode shift_code_ = 0;
  unsigned long ping_serial_ = 0;
  bool keys_sent_ = false;  // a key of the current typing went out
  // The modifier keys and the keys of the program's own hotkeys, and how many presses of them
  // this keyboard sent and the display reported: more reported means someone else pressed one.
  std::bitset<256> watched_;
  unsigned long own_presses_ = 0;
  unsigned long seen_presses_ = 0;
  Borrowed kept_;  // borrowed codes left with their characters for a late reader
};

}  // namespace

Result<std::unique_ptr<Keyboard>> open_x11_keyboard(const X11KeyboardOptions& options) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    return fail("no X display is available: the DISPLAY environment variable is not set (is an X11 session running?)");
  DisplayHandle display(XOpenDisplay(name));
  if (display == nullptr)
    return fail(fmt::format(
        "cannot connect to the X display \"{}\" named by DISPLAY (is the X server running and may this user use it?)",
        name));
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(display.get(), &event_base, &error_base, &major, &minor))
    return fail(fmt::format("the X display \"{}\" does not offer the XTEST extension needed to type", name));
  int opcode = 0;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(display.get(), &opcode, &event_base, &error_base, &major, &minor))
    return fail(fmt::format("the X display \"{}\" does not offer the XKEYBOARD extension needed to type", name));
  return std::unique_ptr<Keyboard>(std::make_unique<X11Keyboard>(std::move(display), options));
}

}  // namespace vq::keystrokes
