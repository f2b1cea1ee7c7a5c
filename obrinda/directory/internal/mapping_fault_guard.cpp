#include "obrinda/directory/internal/mapping_fault_guard.hpp"

#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "obrinda/core/damage_note.hpp"

namespace obrinda::directory {
namespace {

// An index holds a few files per segment; a full table only costs the fallback to plain reads.
constexpr std::size_t kGuardSlots = 4096;

// Written by register/unregister, read by the handler: plain atomics only, no lock, since
// the handler may interrupt a thread that holds any lock.
struct GuardSlot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};  // 0: not watched
  std::atomic<std::uintptr_t> end{0};
  std::atomic<std::atomic<std::uint64_t>*> faults{nullptr};
};

GuardSlot g_slots[kGuardSlots];
std::atomic<std::size_t> g_slots_used{0};  // one past the highest slot ever taken
struct sigaction g_previous_action;
std::uintptr_t g_page_size = 4096;
std::once_flag g_install_once;

bool remap_with_zeros(std::uintptr_t fault, std::uintptr_t end) {
  const std::uintptr_t first_page = fault & ~(g_page_size - 1);
  const std::uintptr_t end_page = (end + g_page_size - 1) & ~(g_page_size - 1);
  void* placed = ::mmap(reinterpret_cast<void*>(first_page), end_page - first_page, PROT_READ,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  return placed != MAP_FAILED;
}

void on_bus_error(int signo, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto fault = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::size_t used = g_slots_used.load(std::memory_order_acquire);
  for (std::size_t i = 0; i < used; ++i) {
    GuardSlot& slot = g_slots[i];
    const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
    if (begin == 0 || fault < begin || fault >= slot.end.load(std::memory_order_relaxed)) continue;
    if (!remap_with_zeros(fault, slot.end.load(std::memory_order_relaxed))) break;
    if (auto* faults = slot.faults.load(std::memory_order_relaxed)) faults->fetch_add(1, std::memory_order_relaxed);
    core::note_data_damage("an index file shrank while it was read");
    errno = saved_errno;
    return;  // the faulting read runs again, over zeros
  }
  errno = saved_errno;
  if ((g_previous_action.sa_flags & SA_SIGINFO) != 0 && g_previous_action.sa_sigaction != nullptr) {
    g_previous_action.sa_sigaction(signo, info, context);
  } else if (g_previous_action.sa_handler != SIG_DFL && g_previous_action.sa_handler != SIG_IGN) {
    g_previous_action.sa_handler(signo);
  } else {
    // The faulting access runs again and ends the process as it would have without us.
    ::signal(SIGBUS, SIG_DFL);
  }
}

void install_handler() {
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) g_page_size = static_cast<std::uintptr_t>(page);
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, &g_previous_action);
}

}  // namespace

std::optional<std::size_t> register_guarded_mapping(const void* addr, std::size_t len,
                                                    std::atomic<std::uint64_t>* faults) {
  std::call_once(g_install_once, install_handler);
  for (std::size_t i = 0; i < kGuardSlots; ++i) {
    GuardSlot& slot = g_slots[i];
    if (slot.taken.exchange(true, std::memory_order_acq_rel)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(addr);
    slot.faults.store(faults, std::memory_order_relaxed);
    slot.end.store(begin + len, std::memory_order_relaxed);
    slot.begin.store(begin, std::memory_order_release);
    std::size_t used = g_slots_used.load(std::memory_order_relaxed);
    while (used < i + 1 && !g_slots_used.compare_exchange_weak(used, i + 1, std::memory_order_acq_rel)) {
    }
    return i;
  }
  return std::nullopt;
}

void unregister_guarded_mapping(std::size_t slot_index) {
  GuardSlot& slot = g_slots[slot_index];
  slot.begin.store(0, std::memory_order_release);
  slot.end.store(0, std::memory_order_relaxed);
  slot.faults.store(nullptr, std::memory_order_relaxed);
  slot.taken.store(false, std::memory_order_release);
}

}  // namespace obrinda::directory
