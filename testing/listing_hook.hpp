#pragma once
// Slows or fails chosen size listings: while alive, the file system in force is a pass-through
// whose open_size_listing first calls `hook` with the path; an error it gives fails the open.
// Not for concurrent use with walks already running.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/dir_walk.hpp"
#include "platform/forwarding_fs.hpp"

namespace nolvo::testing {

class ScopedListingHook {
 public:
  using Hook = std::function<std::optional<platform::SysError>(std::string_view path)>;
  explicit ScopedListingHook(Hook hook) : fs_(platform::fs(), std::move(hook)), scoped_(fs_) {}

 private:
  class HookFs final : public platform::ForwardingFileSystem {
   public:
    HookFs(platform::FileSystem& inner, Hook hook) : ForwardingFileSystem(inner), hook_(std::move(hook)) {}
    platform::SysResult<platform::SizeListing> open_size_listing(const std::string& path,
                                                                 platform::Follow follow) override {
      if (auto injected = hook_(path)) return std::unexpected(*injected);
      return inner().open_size_listing(path, follow);
    }

   private:
    Hook hook_;
  };

  HookFs fs_;
  platform::ScopedFileSystem scoped_;
};

}  // namespace nolvo::testing
