#pragma once
// Opening a URL or a file in the desktop's default program for it, never through a shell.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "base/result.hpp"

namespace nolvo::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Starts the default program for `url` (a URI with a scheme) and does not wait for it.
  virtual Result<void> open_url(std::string_view url) = 0;
  // Starts the default program for the file or folder `path`.
  virtual Result<void> open_path(std::string_view path) = 0;
};

// GIO's default application for the URI; "xdg-open" with the target as its one argument when GIO
// finds none.
Opener& real_opener();

// The opener in force: the one installed, else real_opener().
Opener& system_opener();
// Installs `opener` for the process (nullptr: back to the real one); it must outlive its use.
void install_opener(Opener* opener);

// An opener for tests and the headless host: records each request and starts nothing.
class RecordingOpener : public Opener {
 public:
  struct Request {
    bool url = false;  // false: a path
    std::string target;
    friend bool operator==(const Request&, const Request&) = default;
  };
  // `on_open` (optional) hears each request as it comes.
  explicit RecordingOpener(std::function<void(const Request&)> on_open = {}) : on_open_(std::move(on_open)) {}

  Result<void> open_url(std::string_view url) override;
  Result<void> open_path(std::string_view path) override;
  std::vector<Request> requests() const;

 private:
  Result<void> record(bool url, std::string_view target);

  std::function<void(const Request&)> on_open_;
  mutable Mutex mutex_;
  std::vector<Request> requests_ NOLVO_GUARDED_BY(mutex_);
};

}  // namespace nolvo::platform
