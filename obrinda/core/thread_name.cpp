/*
 * A name is kept twice: whole in a thread-local string, and cut for the operating system. Both
 * belong to the calling thread, so a spawned thread has to name itself before it runs its body.
 */
#include "obrinda/core/thread_name.hpp"

#include <pthread.h>

#include <system_error>

namespace obrinda::core {
namespace {

thread_local std::string t_thread_name;

}  // namespace

std::string os_thread_name(std::string_view name) {
  if (name.size() <= kOsThreadNameMax) return std::string(name);
  // name[len] is the first byte dropped. With 14 ASCII bytes and a two-byte character, index 15 is
  // a continuation byte, so the cut moves to 14.
  std::size_t len = kOsThreadNameMax;
  // Back off over continuation bytes so the cut name stays valid UTF-8.
  while (len > 0 && (static_cast<unsigned char>(name[len]) & 0xC0) == 0x80) --len;
  return std::string(name.substr(0, len));
}

void set_current_thread_name(std::string_view name) {
  t_thread_name.assign(name);
  pthread_setname_np(pthread_self(), os_thread_name(name).c_str());
}

const std::string& current_thread_name() { return t_thread_name; }

common::IoResult<std::thread> spawn_named_thread(std::string name, std::function<void()> body) {
  try {
    return std::thread([name = std::move(name), body = std::move(body)] {
      set_current_thread_name(name);
      body();
    });
  } catch (const std::system_error& e) {
    return common::io_fail(common::IoErrorKind::kOther, e.what());
  }
}

}  // namespace obrinda::core
