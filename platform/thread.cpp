/*
 * Sets the name, nice level and stack size of threads and counts the processors they may use. A
 * name goes to the OS in its cut form and to remember_thread_name in full.
 */
#include "platform/thread.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "base/thread_name.hpp"

namespace nolvo::platform {

std::string_view os_thread_name(std::string_view name) {
  if (name.size() <= 15) return name;
  // Byte n is the first one dropped. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // moves back, so a character goes whole or not at all.
  size_t n = 15;
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  return name.substr(0, n);
}

void set_current_thread_name(std::string_view name) {
  std::string os(os_thread_name(name));
  pthread_setname_np(pthread_self(), os.c_str());
  remember_thread_name(std::string(name));
}

void lower_current_thread_priority(int steps) {
  // On Linux the nice value belongs to each thread, named by its thread id.
  const id_t tid = static_cast<id_t>(::gettid());
  // -1 is also a valid nice value, so only errno, cleared first, tells a failure apart.
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, tid);
  if (now == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(19, now + steps));
}

SysResult<void> run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  if (int rc = pthread_attr_init(&attr); rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  int rc = pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  if (rc == 0) {
    rc = pthread_create(&thread, &attr, [](void* arg) -> void* {
      (*static_cast<const std::function<void()>*>(arg))();
      return nullptr;
    }, const_cast<std::function<void()>*>(&body));
  }
  pthread_attr_destroy(&attr);
  if (rc != 0) return std::unexpected(from_errno(rc, FsOp::kGeneric));
  // The new thread reads body through a pointer, so this call must not return before it ends.
  pthread_join(thread, nullptr);
  return {};
}

size_t usable_cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<size_t>(n);
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace nolvo::platform
