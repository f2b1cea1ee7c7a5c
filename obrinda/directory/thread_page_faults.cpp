#include "obrinda/directory/thread_page_faults.hpp"

#include <sys/resource.h>

namespace obrinda::directory {

std::uint64_t thread_page_faults() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

}  // namespace obrinda::directory
