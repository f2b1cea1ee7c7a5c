#pragma once
// The page faults the calling thread has taken: what a search counts while it reads mapped
// files, to know how much it can have mapped (see Directory::release_mapped_pages_past_budget).

#include <chrono>
#include <cstdint>

namespace obrinda::directory {

// Minor and major faults of the calling thread so far.
std::uint64_t thread_page_faults();

// The calling thread's faults since its previous call of this function (all its faults on the
// first call): one reading of the thread's count, the last one kept for the next call.
std::uint64_t thread_page_faults_since_last_count();

// Faults counted into a directory before it lets go of its mapped pages.
inline constexpr std::uint64_t kMappedPageFaultBudget = 64;

// Less than any page fault takes: each traps into the kernel and maps a page (a file's pages
// with their fault-around window); even a read of a fresh anonymous page, the cheapest, takes
// about 0.8 us on the machines measured. A thread that has run for less than
// kMappedPageFaultBudget times this since a moment has so taken fewer faults than the budget.
inline constexpr std::chrono::nanoseconds kShortestPageFault{250};

}  // namespace obrinda::directory
