#include "obrinda/directory/thread_page_faults.hpp"

#include <sys/resource.h>

namespace obrinda::directory {

std::uint64_t thread_page_faults() {
  struct rusage usage {};
  if (::getrusage(RUSAGE_THREAD, &usage) != 0) return 0;
  return static_cast<std::uint64_t>(usage.ru_minflt) + static_cast<std::uint64_t>(usage.ru_majflt);
}

std::uint64_t thread_page_faults_since_last_count() {
  thread_local std::uint64_t last = 0;
  const std::uint64_t now = thread_page_faults();
  // A failed reading (0) counts nothing and does not move the mark back.
  if (now < last) return 0;
  const std::uint64_t since = now - last;
  last = now;
  return since;
}

}  // namespace obrinda::directory
