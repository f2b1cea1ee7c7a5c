#pragma once
// The headless host of this build, for end-to-end tests whose target defines NOLVO_HEADLESS_BIN.

#include "testing/headless_client.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::testing {

// Starts the headless host with `runtime` as its XDG_RUNTIME_DIR.
inline HeadlessClient start_host(const TempDir& runtime) {
  return HeadlessClient(NOLVO_HEADLESS_BIN, {"XDG_RUNTIME_DIR=" + runtime.path()});
}

}  // namespace nolvo::testing
