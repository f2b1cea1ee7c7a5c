#include "base/log.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/thread_name.hpp"

namespace nolvo::log {
namespace {

TEST(Log, NoSinkMeansNothingAndSinkReceivesTargetLevelAndThread) {
  set_sink(nullptr);
  EXPECT_FALSE(enabled(Level::Error));

  std::vector<std::string> lines;
  set_sink([&](const Record& r) {
    lines.push_back(std::string(r.target) + "|" + std::string(r.message) + "|" + std::string(r.thread));
  }, Level::Info);
  remember_thread_name("worker-with-a-long-name");
  info("nolvo_file_manager_lib::dir_watcher", "watching {}", "/tmp");
  debug("nolvo_file_manager_lib::dir_watcher", "too fine {}", 1);
  set_sink(nullptr);
  info("nolvo_file_manager_lib::dir_watcher", "after removal");
  remember_thread_name("");

  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "nolvo_file_manager_lib::dir_watcher|watching /tmp|worker-with-a-long-name");
}

TEST(Log, LevelFromSetting) {
  const std::vector<std::pair<std::string, std::optional<Level>>> cases = {
      {"", Level::Warn},       {"warn", Level::Warn},   {"ERROR", Level::Error}, {"Info", Level::Info},
      {"debug", Level::Debug}, {"trace", Level::Trace}, {"off", std::nullopt},   {"loud", Level::Warn},
  };
  for (const auto& [setting, level] : cases) EXPECT_EQ(level_from_setting(setting), level) << setting;
}

}  // namespace
}  // namespace nolvo::log
