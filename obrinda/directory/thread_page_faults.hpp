#pragma once
// The page faults the calling thread has taken: what a search counts while it reads mapped
// files, to know how much it can have mapped (see Directory::release_mapped_pages_past_budget).

#include <cstdint>

namespace obrinda::directory {

// Minor and major faults of the calling thread so far.
std::uint64_t thread_page_faults();

}  // namespace obrinda::directory
