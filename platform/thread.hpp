#pragma once
// Threads: names and threads with a chosen stack size.

#include <cstddef>
#include <functional>
#include <string_view>

#include "platform/sys_error.hpp"

namespace nolvo::platform {

// Names the current thread. The OS keeps the first 15 bytes (cut on a UTF-8 boundary); the full
// name is kept for logs (nolvo::current_thread_name).
void set_current_thread_name(std::string_view name);

// The OS form of `name`: at most 15 bytes, never ending inside a UTF-8 sequence.
std::string_view os_thread_name(std::string_view name);

// The number of CPUs this process may run on (its affinity mask), at least 1.
size_t usable_cpu_count();

// Makes the calling thread `steps` nice levels kinder to the others (Linux weighs each level
// about 1.25 times), so that work in bulk yields the processor to threads that answer someone.
// Best effort: a refusal leaves the thread as it was.
void lower_current_thread_priority(int steps);

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end.
// Fails when the thread cannot be created.
SysResult<void> run_on_thread_with_stack(size_t stack_bytes, const std::function<void()>& body);

}  // namespace nolvo::platform
