// nolvo-file-manager-launcher.exe: the folder verbs' target while the program is the default file
// manager. The test build records its messages in the file named by NOLVO_LAUNCHER_MESSAGE_FILE.

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "platform/launcher_host.hpp"
#include "platform/registry.hpp"
#include "src/default_file_manager/launcher_program.hpp"

int main(int argc, char** argv) {
  namespace platform = nolvo::platform;
  std::vector<std::string> args(argv + 1, argv + argc);
#ifdef NOLVO_LAUNCHER_RECORDS_MESSAGES
  auto host = platform::make_system_launcher_host(platform::get_env("NOLVO_LAUNCHER_MESSAGE_FILE"));
#else
  auto host = platform::make_system_launcher_host();
#endif
  return nolvo::default_file_manager::open_target_or_recover(args, *host, [] { return platform::user_registry(); });
}
