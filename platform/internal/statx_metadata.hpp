#pragma once
// FileMetadata from a statx record, for walkers that stat entries relative to an open folder.

#include <sys/stat.h>

#include "platform/fs.hpp"

namespace nolvo::platform {

// A link is reported as a link (the record is expected from a stat that does not follow links).
FileMetadata metadata_from_statx(const struct statx& stx);

}  // namespace nolvo::platform
