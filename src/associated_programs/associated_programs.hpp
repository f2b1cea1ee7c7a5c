#pragma once
// The programs that can open a file or folder: the default program of its type, the handlers
// the shell recommends and the other registered ones, each with a display name, a path (which
// open_with_program takes back) and an icon.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/associations.hpp"
#include "platform/icon_resources.hpp"

namespace nolvo::associated_programs {

struct AssociatedProgram {
  std::string name;
  std::string path;  // the executable, else the handler's name (packaged apps, desktop ids)
  std::optional<std::string> icon;
  bool is_default = false;

  friend bool operator==(const AssociatedProgram&, const AssociatedProgram&) = default;
};

struct AssociatedProgramsResult {
  bool success = true;
  std::vector<AssociatedProgram> recommended_programs;
  std::vector<AssociatedProgram> other_programs;
  std::optional<AssociatedProgram> default_program;
  std::optional<std::string> error;
};

nlohmann::ordered_json to_json(const AssociatedProgram& program);
nlohmann::ordered_json to_json(const AssociatedProgramsResult& result);

// What the command uses of the rest of the system.
struct ProgramsEnv {
  platform::Associations& associations;
  platform::IconResources& icons;
  // The file icon of a path at a pixel size as a data URL (nothing on failure).
  std::function<std::optional<std::string>(std::string_view path, uint16_t size)> load_icon;
  // Whether this program is the system's default file manager.
  std::function<bool()> is_default_file_manager;
};

// "%NAME%" references replaced by the variable's value; unknown names and a lone '%' are kept.
std::optional<std::string> expand_environment_strings(std::string_view text);

// The body of get_associated_programs.
AssociatedProgramsResult get_associated_programs(const ProgramsEnv& env, std::string_view file_path);

// The entry of one handler, or nothing when it is left out (no name, or already listed). `seen`
// holds the lower-cased names and paths listed so far.
std::optional<AssociatedProgram> describe_assoc_handler(const ProgramsEnv& env, platform::AssocHandler& handler,
                                                        const std::vector<std::string>& seen);

}  // namespace nolvo::associated_programs
