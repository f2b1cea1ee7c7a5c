/*
 * Hands an item to another program in one of three ways: by its default action, through the
 * system's chooser dialog, or with a given program. Each entry point checks that the path exists,
 * normalizes it, tries the shell or an association handler, and starts a detached process if that
 * fails. An error from the first attempt is dropped, so the caller sees only that of the second.
 */
#include "src/open_with/opening.hpp"

#include "base/unicode.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "platform/shell_menus.hpp"
#include "src/open_with/assoc_types.hpp"
#include "src/open_with/internal/shell_paths.hpp"

namespace nolvo::open_with {
namespace {

using platform::PathPolicy;

constexpr std::string_view kPlaceholder = "%1";
// Has to be looked for before the bare form, which it contains.
constexpr std::string_view kQuotedPlaceholder = "\"%1\"";

platform::SysResult<platform::FileMetadata> stat_path(std::string_view path) {
  return platform::fs().metadata(path, platform::Follow::kYes);
}

// A path whose metadata cannot be read counts as not a folder.
bool is_dir(std::string_view path) {
  platform::SysResult<platform::FileMetadata> meta = stat_path(path);
  return meta && meta->is_dir();
}

// The search resumes after the inserted text, so an item whose own name contains "%1" is not
// expanded again. `from` must not be empty, or the loop would never end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The process-start failure text: the system's message and the code.
std::string start_failure(const platform::SysError& error) { return error.to_string(); }

}  // namespace

// OpeningEnv holds references, so both objects must outlive its use.
OpeningEnv shared_opening_env() { return OpeningEnv{platform::shell_backend().names, platform::real_associations()}; }

Result<void> open_with_default(const OpeningEnv& env, std::string_view file_path) {
  if (!stat_path(file_path)) return fail("Path not found: " + std::string(file_path));
  std::string item = normalize_shell_path(PathPolicy::Posix, file_path);
  bool folder = is_dir(file_path);
  // Stays unset when the path has no parent or an empty one; the fallback below then leaves out
  // /D.
  std::optional<std::string> directory;
  if (folder) {
    directory = item;
  } else if (std::optional<std::string> parent = parent_of_path(PathPolicy::Posix, file_path);
             parent && !parent->empty()) {
    directory = normalize_shell_path(PathPolicy::Posix, *parent);
  }
  platform::ShellExecuteRequest request{folder ? "explore" : "", item, "", directory.value_or("")};
  // Any failure here leads on to cmd, whatever its cause.
  if (env.shell.shell_execute(request)) return {};

  std::vector<std::string> args{"/C", "start", ""};
  if (directory) {
    args.push_back("/D");
    args.push_back(*directory);
  }
  args.push_back(item);
  platform::SysResult<void> started = platform::spawn_detached("cmd", args);
  if (!started) return fail("Failed to open path: " + start_failure(started.error()));
  return {};
}

// Checks the path first, so that a missing file is reported as such and not as a dialog that
// failed to open.
Result<void> open_native_open_with_dialog(const OpeningEnv& env, std::string_view file_path) {
  if (!stat_path(file_path)) return fail("File not found: " + std::string(file_path));
  std::string item = normalize_shell_path(PathPolicy::Posix, file_path);
  if (env.shell.shell_execute(platform::ShellExecuteRequest{"openas", item, "", ""})) return {};
  platform::SysResult<void> started = platform::spawn_detached("rundll32.exe", {"shell32.dll,OpenAs_RunDLL", item});
  if (!started) return fail("Failed to open dialog: " + start_failure(started.error()));
  return {};
}

// Each argument stays one argument even if the item contains spaces, since the result is a list
// and not a command line.
std::vector<std::string> program_arguments(std::span<const std::string> arguments, std::string_view item) {
  if (arguments.empty()) return {std::string(item)};
  std::vector<std::string> out;
  bool placed = false;
  for (const std::string& argument : arguments) {
    // The quotes go together with the placeholder: --open="%1" becomes --open=/d/a b.txt. Testing
    // for the bare form first would leave them around the path.
    if (argument.find(kQuotedPlaceholder) != std::string::npos) {
      out.push_back(replace_all(argument, kQuotedPlaceholder, item));
      placed = true;
    } else if (argument.find(kPlaceholder) != std::string::npos) {
      out.push_back(replace_all(argument, kPlaceholder, item));
      placed = true;
    } else {
      out.push_back(argument);
    }
  }
  // Without a placeholder the item comes last: {"-n"} becomes {"-n", "/d/a.txt"}.
  if (!placed) out.emplace_back(item);
  return out;
}

Result<void> open_with_program(const OpeningEnv& env, std::string_view file_path, std::string_view program_path,
                               std::span<const std::string> arguments) {
  if (!stat_path(file_path)) return fail("File not found: " + std::string(file_path));
  std::string item = normalize_shell_path(PathPolicy::Posix, file_path);
  // `program_path` may be a handler's name here, which is why its existence is checked only
  // afterwards. Given arguments rule this way out, as a handler is invoked with the item alone.
  if (arguments.empty() && invoke_assoc_handler(env, program_path, item)) return {};
  if (!stat_path(program_path)) return fail("Program not found: " + std::string(program_path));

  std::optional<std::string> directory;
  // The parent is used only if it is a folder now; otherwise the program starts without a chosen
  // working folder.
  if (std::optional<std::string> parent = parent_of_path(PathPolicy::Posix, item); parent && is_dir(*parent)) {
    directory = *parent;
  }
  // The working folder is entered before the program is looked up: a relative program path is
  // made absolute first so it still names the file that was checked.
  std::string program(program_path);
  if (!program.starts_with('/')) {
    // If the path cannot be resolved, the program is started under the name as given.
    if (platform::SysResult<std::string> absolute = platform::fs().canonical_path(program)) program = *absolute;
  }
  platform::SysResult<void> started =
      platform::spawn_program_detached(program, program_arguments(arguments, item), directory);
  if (!started) return fail("Failed to start program: " + start_failure(started.error()));
  return {};
}

Result<void> invoke_assoc_handler(const OpeningEnv& env, std::string_view program, std::string_view item) {
  // Lives until the function returns, so it covers the handlers and the parsed item.
  platform::ShellApartment apartment(env.shell);
  std::optional<std::vector<std::string>> types = association_types(item);
  if (!types) return fail("File has no extension");
  std::string wanted = unicode::to_lower(program);
  for (const std::string& type : *types) {
    // Both filters are tried for one type before the next type, so an ordinary handler of the
    // first type comes before a recommended one of the second.
    for (platform::AssocFilter filter : {platform::AssocFilter::kRecommended, platform::AssocFilter::kNone}) {
      auto handlers = env.associations.enum_handlers(type, filter);
      if (!handlers) continue;
      for (const auto& handler : *handlers) {
        if (!handler) continue;
        std::optional<std::string> ui_name = take_handler_text(handler->ui_name());
        // The display name is kept only if it matches; otherwise the handler's other name is
        // fetched and gets its chance.
        std::optional<std::string> name = ui_name && unicode::to_lower(*ui_name) == wanted
                                              ? ui_name
                                              : take_handler_text(handler->name());
        if (!name || unicode::to_lower(*name) != wanted) continue;
        platform::ComResult<platform::ItemId> id = env.shell.parse(item);
        if (!id) continue;
        platform::ComResult<void> invoked = handler->invoke(*id);
        // The first matching handler whose item parses decides the outcome: if it fails, no
        // further handler is tried.
        if (!invoked) return fail("Failed to invoke handler: " + invoked.error().cause());
        return {};
      }
    }
  }
  return fail("Handler '" + std::string(program) + "' not found");
}

}  // namespace nolvo::open_with
