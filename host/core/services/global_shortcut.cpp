/*
 * Lets pages claim key combinations for the whole desktop and hear when they are pressed. Text
 * from a page is parsed into a Shortcut, whose text() form is the key of a registry shared through
 * the app state. Registering grabs the combination from the window system and records the window
 * and channel to notify; shortcut_event later looks the entry up and sends the press or release
 * there. The registry mutex covers lookups, changes and the grabs that go with them, so the
 * registry and the window system change together.
 */
#include "host/core/services/global_shortcut.hpp"

#include <array>
#include <map>
#include <mutex>

#include "host/core/app.hpp"
#include "host/core/services/internal/resources.hpp"
#include "host/core/services/internal/tables.hpp"
#include "host/core/shell_services.hpp"

namespace nolvo::host::services {
namespace global_shortcut_service {

struct Registration {
  // Kept in parsed form so that unregister_all can release the grab without parsing the key again.
  Shortcut shortcut;
  std::string window;
  OrderedJson channel;
};

struct ShortcutRegistry {
  std::mutex mutex;
  // Keyed by Shortcut::text(), not by what the page typed, so "ctrl+shift+k" and
  // "Shift+Control+KeyK" are the same entry.
  std::map<std::string, Registration, std::less<>> by_text;
};

// Changes ASCII letters only, whatever the locale; other bytes pass through and fail to match a
// key later.
std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// The key's canonical name, empty when it is not a key.
std::string key_name(std::string_view token) {
  std::string key = upper(token);
  // Accepts the names browsers use for key codes: "KeyA" becomes A and "Digit1" becomes 1. The
  // length test leaves longer words whole.
  if (key.starts_with("KEY") && key.size() == 4) key = key.substr(3);
  if (key.starts_with("DIGIT") && key.size() == 6) key = key.substr(5);
  if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9'))) return key;
  // Function keys run from F1 to F24: F12 gives n = 12 and is kept, F25 gives an empty name. A
  // lone F was already taken as a letter above. No named key of two or three characters starts
  // with F, so leaving early on a non-digit loses none.
  if (key.size() >= 2 && key.size() <= 3 && key[0] == 'F') {
    int n = 0;
    for (size_t i = 1; i < key.size(); ++i) {
      if (key[i] < '0' || key[i] > '9') return {};
      n = n * 10 + (key[i] - '0');
    }
    return n >= 1 && n <= 24 ? key : std::string();
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 20> kNamed{{
      {"SPACE", "Space"},         {"ENTER", "Enter"},       {"RETURN", "Enter"},      {"TAB", "Tab"},
      {"ESCAPE", "Escape"},       {"ESC", "Escape"},        {"BACKSPACE", "Backspace"}, {"DELETE", "Delete"},
      {"INSERT", "Insert"},       {"HOME", "Home"},         {"END", "End"},           {"PAGEUP", "PageUp"},
      {"PAGEDOWN", "PageDown"},   {"ARROWUP", "Up"},        {"UP", "Up"},             {"ARROWDOWN", "Down"},
      {"DOWN", "Down"},           {"ARROWLEFT", "Left"},    {"LEFT", "Left"},         {"ARROWRIGHT", "Right"},
  }};
  // The table's 20 places are taken, so this last alias is matched on its own.
  if (key == "RIGHT") return "Right";
  for (const auto& [name, canonical] : kNamed) {
    if (key == name) return std::string(canonical);
  }
  return {};
}

// All or nothing: every text is parsed, then every shortcut is checked against the registry, and
// only then does grabbing begin. A bad text or a taken shortcut therefore fails before anything
// has changed.
IpcReply register_shortcuts(const Call& call) {
  Args args(call);
  auto texts = args.texts("shortcuts");
  const OrderedJson& handler = args.any("handler");
  std::vector<Shortcut> shortcuts;
  for (const auto& text : texts) {
    auto shortcut = parse_shortcut(text);
    if (!shortcut) return fail("invalid shortcut " + text);
    shortcuts.push_back(*shortcut);
  }
  auto registry = shared_state<ShortcutRegistry>(call.app);
  // Held through the grabs, so no other call can claim a shortcut between the check and the
  // insert. The mutex is not recursive: nothing called from here may enter shortcut_event on the
  // same thread.
  std::lock_guard lock(registry->mutex);
  for (const auto& s : shortcuts) {
    if (registry->by_text.contains(s.text())) return fail("shortcut " + s.text() + " is already registered");
  }
  WindowSystem& ws = call.app.window_system();
  for (size_t i = 0; i < shortcuts.size(); ++i) {
    if (auto grabbed = ws.grab_shortcut(shortcuts[i]); !grabbed) {
      // Undoes the grabs made so far: if the third shortcut fails, the first two are released and
      // forgotten. The page gets the error of the failed grab; results of the releases are
      // ignored.
      for (size_t j = 0; j < i; ++j) {
        (void)ws.ungrab_shortcut(shortcuts[j]);
        registry->by_text.erase(shortcuts[j].text());
      }
      return forward_error(grabbed);
    }
    registry->by_text[shortcuts[i].text()] = Registration{shortcuts[i], call.caller(), channel_id(handler)};
  }
  return OrderedJson(nullptr);
}

// Texts are handled one at a time, without rollback: an error on the second leaves the first
// already released.
IpcReply unregister(const Call& call) {
  auto texts = Args(call).texts("shortcuts");
  auto registry = shared_state<ShortcutRegistry>(call.app);
  std::lock_guard lock(registry->mutex);
  for (const auto& text : texts) {
    auto shortcut = parse_shortcut(text);
    if (!shortcut) return fail("invalid shortcut " + text);
    // Looking up the parsed form lets a page release a shortcut under another spelling than it
    // registered.
    auto it = registry->by_text.find(shortcut->text());
    if (it == registry->by_text.end()) return fail("shortcut " + shortcut->text() + " is not registered");
    (void)call.app.window_system().ungrab_shortcut(*shortcut);
    registry->by_text.erase(it);
  }
  return OrderedJson(nullptr);
}

IpcReply unregister_all(const Call& call) {
  auto registry = shared_state<ShortcutRegistry>(call.app);
  std::lock_guard lock(registry->mutex);
  // The grabs are released before the map is cleared, because the map holds the shortcuts to
  // release.
  for (const auto& [text, r] : registry->by_text) (void)call.app.window_system().ungrab_shortcut(r.shortcut);
  registry->by_text.clear();
  return OrderedJson(nullptr);
}

IpcReply is_registered(const Call& call) {
  auto text = Args(call).text("shortcut");
  auto shortcut = parse_shortcut(text);
  // Text that is no shortcut is an error, not a plain false.
  if (!shortcut) return fail("invalid shortcut " + text);
  auto registry = shared_state<ShortcutRegistry>(call.app);
  std::lock_guard lock(registry->mutex);
  return OrderedJson(registry->by_text.contains(shortcut->text()));
}

// "register" is a C++ keyword, so its function has another name than the command.
constexpr std::array kCommands{
    Command{"is_registered", is_registered},
    Command{"register", register_shortcuts},
    Command{"unregister", unregister},
    Command{"unregister_all", unregister_all},
};

}  // namespace global_shortcut_service

// Splits at each plus sign; modifiers may come in any order, before or after the key, and
// repeating one changes nothing. "Digit1+Ctrl" gives ctrl with key 1.
std::optional<Shortcut> parse_shortcut(std::string_view text) {
  Shortcut s;
  size_t start = 0;
  // The comparison includes text.size() so that a trailing plus yields one more, empty token. That
  // token is no key, so "Ctrl+" and "Ctrl++" are refused, as is empty text.
  while (start <= text.size()) {
    size_t end = text.find('+', start);
    if (end == std::string_view::npos) end = text.size();
    std::string token = global_shortcut_service::upper(text.substr(start, end - start));
    start = end + 1;
    // CmdOrCtrl and its variants mean ctrl here, while Cmd alone means super.
    if (token == "CTRL" || token == "CONTROL" || token == "CMDORCTRL" || token == "COMMANDORCONTROL" ||
        token == "CMDORCONTROL" || token == "COMMANDORCTRL") {
      s.ctrl = true;
    } else if (token == "ALT" || token == "OPTION") {
      s.alt = true;
    } else if (token == "SHIFT") {
      s.shift = true;
    } else if (token == "SUPER" || token == "META" || token == "CMD" || token == "COMMAND") {
      s.super = true;
    } else {
      // A second key, as in "A+B", is refused.
      if (!s.key.empty()) return std::nullopt;
      s.key = global_shortcut_service::key_name(token);
      if (s.key.empty()) return std::nullopt;
    }
  }
  // Modifiers alone, as in "Ctrl+Shift", are no shortcut.
  if (s.key.empty()) return std::nullopt;
  return s;
}

bool shortcut_event(const AppHandle& app, const Shortcut& shortcut, bool pressed) {
  auto registry = app.state<global_shortcut_service::ShortcutRegistry>();
  if (!registry) return false;
  // The entry is copied under the lock and sent after it is released, so sending never holds up
  // the registry and a concurrent unregister cannot pull the entry away.
  global_shortcut_service::Registration r;
  {
    std::lock_guard lock(registry->mutex);
    auto it = registry->by_text.find(shortcut.text());
    if (it == registry->by_text.end()) return false;
    r = it->second;
  }
  app.send_channel(r.window, r.channel,
                   OrderedJson{{"shortcut", shortcut.text()}, {"state", pressed ? "Pressed" : "Released"}});
  return true;
}

std::span<const Command> global_shortcut_commands() { return global_shortcut_service::kCommands; }

}  // namespace nolvo::host::services
