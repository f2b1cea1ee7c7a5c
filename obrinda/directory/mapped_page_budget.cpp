#include "obrinda/directory/mapped_page_budget.hpp"

#include <sys/resource.h>

namespace obrinda::directory {

std::uint64_t process_page_faults() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

MappedPageBudget::MappedPageBudget(std::uint64_t faults) : faults_(faults), start_(process_page_faults()) {}

bool MappedPageBudget::spent() {
  const std::uint64_t now = process_page_faults();
  std::uint64_t start = start_.load(std::memory_order_relaxed);
  if (now - start <= faults_ && now >= start) return false;
  // Several threads may find it spent at once: one of them restarts the count, all release
  // (releasing twice loses nothing).
  start_.compare_exchange_strong(start, now, std::memory_order_relaxed);
  return true;
}

MappedPageBudget& search_mapped_page_budget() {
  static MappedPageBudget budget(64);
  return budget;
}

}  // namespace obrinda::directory
