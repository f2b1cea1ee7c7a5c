#pragma once
// State of the background storage bootstrap, kept in the shell's state store.

namespace nolvo::startup_storage_bootstrap {

struct StartupStorageBootstrapState {};

}  // namespace nolvo::startup_storage_bootstrap
