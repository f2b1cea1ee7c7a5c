#pragma once
// The Asio core that the runtime and its users share (executors, awaitables, timers, strands):
// include this header rather than these Asio headers. Networking and TLS headers (ip, ssl,
// write) are included by the few files that use them.
//
// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>, which g++ 12 no
// longer pulls in by the way, so <utility> must come first.

#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace nolvo::runtime {

namespace asio = boost::asio;

// An asynchronous operation that yields a T; runs on the runtime's executor.
template <class T = void>
using Task = asio::awaitable<T>;

}  // namespace nolvo::runtime
