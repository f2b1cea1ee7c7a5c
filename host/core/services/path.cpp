// path: POSIX path text, and the folders the interface may ask for by name.

#include <array>
#include <string_view>
#include <vector>

#include "host/core/app.hpp"
#include "host/core/paths.hpp"
#include "host/core/services/internal/tables.hpp"
#include "platform/env.hpp"
#include "platform/fs.hpp"

namespace nolvo::host::services {
namespace path_service {

// "." and empty parts dropped, ".." taking back a part; never above the root of an absolute path.
std::string normalize_text(std::string_view path) {
  // Splitting at '/' loses the leading slash, so it is remembered here and put back at the end.
  bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  // The pass with `start` equal to the size only sees an empty part, which is dropped; `start`
  // then moves past the end and the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      // A kept ".." cannot be taken back by another one, so "../../a" stays whole. "a/../../b"
      // becomes "../b", while "/a/../../b" becomes "/b" because an absolute path drops the surplus
      // "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  // Only a relative path can end up empty, as "a/.." does; it is answered as ".".
  return out.empty() ? "." : out;
}

// The last part of `path` without trailing slashes: "a/b/" gives "b", and "/" gives an empty view.
// The result points into the caller's text and must not outlive it.
std::string_view base_of(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

IpcReply normalize(const Call& call) {
  auto path = Args(call).text("path");
  return OrderedJson(normalize_text(path));
}

IpcReply join(const Call& call) {
  auto paths = Args(call).texts("paths");
  std::string joined;
  for (const auto& p : paths) {
    if (p.empty()) continue;
    // A later part with a leading slash does not start over, unlike in resolve: "/a" and "/b" join
    // to "/a/b". With no parts at all the answer is ".".
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return OrderedJson(normalize_text(joined));
}

IpcReply resolve(const Call& call) {
  auto paths = Args(call).texts("paths");
  // Starts from the working folder, or from the root if that cannot be found, so relative parts
  // still give an absolute path.
  std::string joined = platform::current_dir().value_or("/");
  for (const auto& p : paths) {
    if (p.empty()) continue;
    // An absolute part discards what came before: "x", "/y", "z" resolve to "/y/z".
    joined = p.front() == '/' ? p : joined + "/" + p;
  }
  return OrderedJson(normalize_text(joined));
}

IpcReply basename(const Call& call) {
  Args args(call);
  auto path = args.text("path");
  auto ext = args.optional_text("ext");
  std::string_view base = base_of(path);
  if (base.empty() || base == "/" || base == "." || base == "..") return fail("Couldn't get the basename");
  // `ext` is a plain suffix, dot included: "a.txt" with ".txt" gives "a". The strict size test
  // keeps a name that is nothing but the suffix, so the answer is never empty.
  if (ext && !ext->empty() && base.size() > ext->size() && base.ends_with(*ext)) {
    base.remove_suffix(ext->size());
  }
  return OrderedJson(std::string(base));
}

IpcReply dirname(const Call& call) {
  auto path = Args(call).text("path");
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  if (p.empty() || p == "/") return fail("Couldn't get the parent directory");
  // A bare name such as "a" lies in the current folder.
  if (slash == std::string_view::npos) return OrderedJson(".");
  std::string_view parent = p.substr(0, slash);
  while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
  // The parent of "/a" is cut down to nothing, which stands for the root.
  return OrderedJson(parent.empty() ? std::string("/") : std::string(parent));
}

IpcReply extname(const Call& call) {
  auto path = Args(call).text("path");
  std::string_view base = base_of(path);
  size_t dot = base.rfind('.');
  // No extension for a name without a dot, a leading-dot name like ".profile", or a trailing dot
  // like "a."; "a.tar.gz" gives just "gz".
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == base.size()) {
    return fail("Couldn't get the extension of the file");
  }
  return OrderedJson(std::string(base.substr(dot + 1)));
}

IpcReply is_absolute(const Call& call) {
  auto path = Args(call).text("path");
  return OrderedJson(!path.empty() && path.front() == '/');
}

// A folder of ~/.config/user-dirs.dirs ("XDG_DESKTOP_DIR"), or $HOME/`fallback`.
std::optional<std::string> user_dir(std::string_view key, std::string_view fallback) {
  auto home = platform::get_env("HOME");
  // Both the $HOME expansion and the fallback need the home folder, so without it there is no
  // answer.
  if (!home) return std::nullopt;
  auto config = platform::user_config_dir();
  // The file holds a few lines; it is read without waiting, since a pipe there would stall the
  // event loop.
  constexpr size_t kMaxUserDirsBytes = 64 << 10;
  // Without a config folder the text is empty but successful. That case, a failed read and a file
  // with no usable entry all end at the fallback.
  auto text = config ? platform::fs().read_file_prefix(*config + "/user-dirs.dirs", kMaxUserDirsBytes)
                     : platform::SysResult<std::string>(std::string());
  if (text) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      // The '=' must follow the key directly, so a longer key with the same beginning does not
      // match. The size test comes first and keeps the index inside the line.
      if (!line.starts_with(key) || line.size() <= key.size() + 2 || line[key.size()] != '=') continue;
      std::string value(line.substr(key.size() + 1));
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
      // 5 is the length of "$HOME": with a home of "/home/u", "$HOME/Docs" becomes "/home/u/Docs".
      if (value.starts_with("$HOME")) value = *home + value.substr(5);
      // A relative value is passed over and the search goes on, so the first absolute entry for
      // the key wins.
      if (!value.empty() && value.front() == '/') return value;
    }
  }
  return *home + "/" + std::string(fallback);
}

Result<std::string> directory(const Call& call, std::string_view name) {
  const auto& config = call.app.context().config;
  auto app_dir = [&](AppDirKind kind) { return resolve_app_dir(config, kind); };
  // Turns a folder the platform cannot name into an error, so callers never see an empty optional.
  auto base = [&](std::optional<std::string> dir) -> Result<std::string> {
    if (!dir) return fail("unknown path");
    return *dir;
  };
  if (name == "AppData") return app_dir(AppDirKind::kData);
  if (name == "AppConfig") return app_dir(AppDirKind::kConfig);
  if (name == "AppLocalData") return app_dir(AppDirKind::kLocalData);
  if (name == "AppCache") return app_dir(AppDirKind::kCache);
  if (name == "AppLog") return app_dir(AppDirKind::kLog);
  if (name == "Home") return base(platform::get_env("HOME"));
  if (name == "Temp") return base(platform::get_env("TMPDIR").value_or("/tmp"));
  if (name == "Config") return base(platform::user_config_dir());
  if (name == "Data" || name == "LocalData") return base(platform::user_data_dir());
  if (name == "Cache") return base(platform::user_cache_dir());
  if (name == "State") return base(platform::user_state_dir());
  if (name == "Runtime") return base(platform::get_env("XDG_RUNTIME_DIR"));
  if (name == "Resource" || name == "Executable") {
    auto exe = platform::current_executable_path();
    if (!exe) return fail("unknown path");
    // Cuts the program's file name off: "/opt/app/run" gives "/opt/app".
    return exe->substr(0, exe->rfind('/'));
  }
  // Each row holds the name the interface uses, the key in user-dirs.dirs and the folder under
  // home used as fallback.
  static constexpr std::array<std::array<std::string_view, 3>, 8> kUserDirs{{
      {"Desktop", "XDG_DESKTOP_DIR", "Desktop"},
      {"Document", "XDG_DOCUMENTS_DIR", "Documents"},
      {"Download", "XDG_DOWNLOAD_DIR", "Downloads"},
      {"Picture", "XDG_PICTURES_DIR", "Pictures"},
      {"Video", "XDG_VIDEOS_DIR", "Videos"},
      {"Audio", "XDG_MUSIC_DIR", "Music"},
      {"Public", "XDG_PUBLICSHARE_DIR", "Public"},
      {"Template", "XDG_TEMPLATES_DIR", "Templates"},
  }};
  for (const auto& [dir, key, fallback] : kUserDirs) {
    if (name == dir) return base(user_dir(key, fallback));
  }
  return fail("unknown directory " + std::string(name));
}

IpcReply resolve_directory(const Call& call) {
  Args args(call);
  auto name = args.text("directory");
  auto path = args.optional_text("path");
  auto dir = directory(call, name);
  if (!dir) return forward_error(dir);
  // Without a subpath the folder is returned as it was found, not normalized.
  if (!path || path->empty()) return OrderedJson(*dir);
  // Refused because joining would quietly place "/x" below the folder instead of at the root.
  if (path->front() == '/') return args.error("path", "invalid value: expected a relative path");
  return OrderedJson(normalize_text(*dir + "/" + *path));
}

constexpr std::array kCommands{
    Command{"basename", basename},       Command{"dirname", dirname}, Command{"extname", extname},
    Command{"is_absolute", is_absolute}, Command{"join", join},       Command{"normalize", normalize},
    Command{"resolve", resolve},         Command{"resolve_directory", resolve_directory},
};

}  // namespace path_service

std::span<const Command> path_commands() { return path_service::kCommands; }

}  // namespace nolvo::host::services
