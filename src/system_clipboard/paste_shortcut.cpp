/*
 * Passes the whole key sequence to the injector in one call and compares the returned count with
 * its length.
 */
#include "src/system_clipboard/paste_shortcut.hpp"

namespace nolvo::system_clipboard {

Result<void> send_paste_shortcut_input(platform::InputInjector& injector) {
  if (injector.send(kPasteShortcut) != kPasteShortcut.size()) return fail("Failed to simulate paste shortcut");
  return {};
}

}  // namespace nolvo::system_clipboard
