#pragma once
// Our stand-in for shell context menus (IContextMenu filling a popup menu), the properties sheet
// and packaged COM Explorer commands. The shapes follow Win32 so callers walk them as Windows
// code would. The Linux backend builds an "Open" / "Open With" menu from GIO's applications and
// shows properties through org.freedesktop.FileManager1; it has no packaged handlers.

#include <array>
#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com_error.hpp"
#include "platform/icon_resources.hpp"
#include "platform/shell_namespace.hpp"

namespace nolvo::platform {

inline constexpr size_t kMenuTextUnits = 256;  // the text buffer of GetMenuItemInfoW
inline constexpr size_t kVerbBytes = 256;      // the buffer of GetCommandString (GCS_VERBA)

struct PopupMenu;

// One position of a popup menu, as GetMenuItemInfoW reports it.
struct MenuPosition {
  uint32_t id = 0;
  std::u16string text;                       // empty for a separator; may hold a NUL
  std::optional<GdiBitmap> bitmap;           // hbmpItem; nothing for null and predefined values
  std::shared_ptr<const PopupMenu> submenu;  // null for a command entry
};

struct PopupMenu {
  std::vector<MenuPosition> positions;
};

// The narrow verb as GetCommandString leaves it in a zeroed 256-byte buffer (not always NUL-ended).
using VerbBuffer = std::array<char, kVerbBytes>;
VerbBuffer verb_buffer(std::string_view verb);

// IContextMenu of one or more items.
class ContextMenu {
 public:
  virtual ~ContextMenu() = default;
  // QueryContextMenu into a new popup (CMF_EXPLORE), identifiers from `first` to `last`.
  virtual ComResult<PopupMenu> query(uint32_t first, uint32_t last) = 0;
  // GetCommandString(offset, GCS_VERBA): identifier minus `first` of the last query.
  virtual ComResult<VerbBuffer> command_string(uint32_t offset) = 0;
  // InvokeCommand with the offset in the integer-resource form.
  virtual ComResult<void> invoke(uint16_t offset) = 0;
  // InvokeCommand with a narrow verb (no NUL inside).
  virtual ComResult<void> invoke_verb(std::string_view verb) = 0;
};

class ShellMenus {
 public:
  virtual ~ShellMenus() = default;
  // GetUIObjectOf(IID_IContextMenu) for `items`, children of one folder (SHBindToParent for one).
  virtual ComResult<std::unique_ptr<ContextMenu>> context_menu(std::span<const ItemId> items) = 0;
  // BindToHandler(BHID_SFObject) on `folder`, then ParseDisplayName of `name` in it.
  virtual ComResult<ItemId> parse_child(const ItemId& folder, std::string_view name) = 0;
  // ShellExecuteExW "properties" with SEE_MASK_INVOKEIDLIST on `item`.
  virtual ComResult<void> show_properties(const ItemId& item) = 0;
};

// A COM class identifier.
struct Clsid {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  std::array<uint8_t, 8> data4{};

  // Exactly 32 hexadecimal digits (either case) in a GUID's textual order; nothing otherwise.
  static std::optional<Clsid> from_hex(std::string_view digits);
  // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
  std::string text() const;

  friend bool operator==(const Clsid&, const Clsid&) = default;
  friend auto operator<=>(const Clsid&, const Clsid&) = default;
};

inline constexpr uint32_t kCommandStateHidden = 0x2;     // ECS_HIDDEN
inline constexpr uint32_t kCommandHasSubcommands = 0x1;  // ECF_HASSUBCOMMANDS

// IExplorerCommand (with IObjectWithSelection where the object has it).
class ExplorerCommand {
 public:
  virtual ~ExplorerCommand() = default;
  // SetSelection; nothing when the object has no IObjectWithSelection.
  virtual std::optional<ComResult<void>> set_selection(std::span<const ItemId> items) = 0;
  virtual ComResult<uint32_t> state(std::span<const ItemId> items, bool ok_to_be_slow) = 0;
  // GetTitle and GetIcon: nothing for a null text.
  virtual ComResult<std::optional<std::u16string>> title(std::span<const ItemId> items) = 0;
  virtual ComResult<std::optional<std::u16string>> icon(std::span<const ItemId> items) = 0;
  virtual ComResult<uint32_t> flags() = 0;
  // EnumSubCommands: every slot Next returns, in order, null slots included.
  virtual ComResult<std::vector<std::shared_ptr<ExplorerCommand>>> sub_commands() = 0;
  virtual ComResult<void> invoke(std::span<const ItemId> items) = 0;
};

// Registered packaged COM servers and their objects.
class PackagedComCatalog {
 public:
  virtual ~PackagedComCatalog() = default;
  // Subkey names of HKEY_CLASSES_ROOT\PackagedCom\Package: package full names.
  virtual std::vector<std::string> packages() = 0;
  // GetPackagePathByFullName; nothing when it fails.
  virtual std::optional<std::string> package_folder(std::string_view full_name) = 0;
  // CoCreateInstance(clsid, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IExplorerCommand).
  virtual ComResult<std::unique_ptr<ExplorerCommand>> create(const Clsid& clsid) = 0;
};

// The Linux menus: for one existing item "Open" (verb "open", the default application of its
// content type) and a submenu "Open With" of the other applications for the type, recommended
// first (verb "openwith:{desktop id}", 16 px icons from the icon theme, '&' doubled). Verbs
// "open" and "openwith:{id}" launch through g_app_info_launch; "properties" asks
// org.freedesktop.FileManager1 over the session bus.
ShellMenus& real_shell_menus();

// The Linux catalog: empty.
PackagedComCatalog& real_packaged_com_catalog();

// org.freedesktop.FileManager1.ShowItemProperties for the file URIs of `paths`; E_FAIL with the
// D-Bus message when there is no bus or no such service.
ComResult<void> show_item_properties(std::span<const std::string> paths);

// The shell layer the commands use.
struct ShellBackend {
  ShellNamespace& names;
  ShellMenus& menus;
  PackagedComCatalog& packages;
  IconResources& icons;
};

// The scripted shell of $NOLVO_SHELL_FIXTURE when set (read once; see shell_fixture.hpp), else the
// real backends.
ShellBackend shell_backend();

}  // namespace nolvo::platform
