#pragma once
// A body's result as the answer of its IPC call.

#include <type_traits>
#include <utility>

#include "base/json.hpp"
#include "base/result.hpp"
#include "host/core/ipc.hpp"

namespace nolvo::ipc {

// The value as JSON (null for an empty result), or the error text unchanged.
template <class T>
host::IpcReply to_reply(Result<T> result) {
  if (!result) return fail(std::move(result.error().message));
  if constexpr (std::is_void_v<T>) {
    return OrderedJson(nullptr);
  } else {
    return OrderedJson(std::move(*result));
  }
}

}  // namespace nolvo::ipc
