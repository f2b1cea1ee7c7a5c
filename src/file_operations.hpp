#pragma once
// The shared file-operation helpers: results, per-path choices, free names, containment,
// permanent removal, atomic writes and item creation.

#include "src/file_operations/atomic_write.hpp"
#include "src/file_operations/containment.hpp"
#include "src/file_operations/create.hpp"
#include "src/file_operations/free_name.hpp"
#include "src/file_operations/paths.hpp"
#include "src/file_operations/removal.hpp"
#include "src/file_operations/resolution.hpp"
#include "src/file_operations/result.hpp"
