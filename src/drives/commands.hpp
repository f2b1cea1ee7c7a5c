#pragma once
// The drive list as the command layer reads it: `DriveInfo` and `list_system_drives()`, a
// blocking call that the command runs on the blocking pool.

#include "src/drives/internal/drives.hpp"
