/*
 * Keeps one name per thread in thread-local storage, so no lock is needed.
 */
#include "base/thread_name.hpp"

namespace nolvo {
namespace {
thread_local std::string t_name;
}

// The view is good until this thread's next remember_thread_name.
std::string_view current_thread_name() { return t_name; }
void remember_thread_name(std::string name) { t_name = std::move(name); }

}  // namespace nolvo
