#pragma once
// Thread names. The OS keeps at most 15 bytes of a name, so the name given to it is cut; the
// full name stays with the thread for log records.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "obrinda/common/io_error.hpp"

namespace obrinda::core {

// The longest name the OS keeps, in bytes.
inline constexpr std::size_t kOsThreadNameMax = 15;

// `name` cut to at most 15 bytes, never inside a UTF-8 sequence.
std::string os_thread_name(std::string_view name);

// Names the calling thread: the cut name for the OS, the full one for current_thread_name().
void set_current_thread_name(std::string_view name);

// The full name given by set_current_thread_name(), empty for a thread never named.
const std::string& current_thread_name();

// Starts a thread that names itself `name` and then runs `body`. A thread the system cannot
// start is an I/O error of kind other with the system's text.
common::IoResult<std::thread> spawn_named_thread(std::string name, std::function<void()> body);

}  // namespace obrinda::core
