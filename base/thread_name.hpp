#pragma once
// The full name of the current thread, kept for logs (the OS keeps at most 15 bytes of it).

#include <string>
#include <string_view>

namespace nolvo {

// The name last given with remember_thread_name on this thread, "" when none.
std::string_view current_thread_name();
void remember_thread_name(std::string name);

}  // namespace nolvo
