#pragma once
// MappedPageBudget: when a reader that lets go of mapped pages should do so. Dropping pages and
// mapping them again costs a page fault each, so a search that lets go after every segment
// pays for the same few hot dictionary and fieldnorm pages query after query. Each fault maps
// at most the kernel's fault-around window (64 KiB by default), so counting the process's page
// faults bounds what can have been mapped since the last release without asking the kernel
// for the mappings' sizes.

#include <atomic>
#include <cstdint>

namespace obrinda::directory {

class MappedPageBudget {
 public:
  // Starts counting from the process's faults taken so far.
  explicit MappedPageBudget(std::uint64_t faults);

  // True, and counting starts again, once the process has taken more than the budget's page
  // faults (of any memory, so never fewer than its mappings took) since the count started.
  bool spent();

 private:
  const std::uint64_t faults_;
  std::atomic<std::uint64_t> start_;
};

// Page faults taken by the process so far, minor and major.
std::uint64_t process_page_faults();

// The budget searches share: 64 faults, at most 4 MiB of newly mapped pages with the default
// fault-around window.
MappedPageBudget& search_mapped_page_budget();

}  // namespace obrinda::directory
