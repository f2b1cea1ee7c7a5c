#include "host/core/open_work.hpp"

namespace nolvo::host {

// One hold; it owns a share of the state, so a job that outlives the app still ends its hold.
struct OpenWork::Hold {
  explicit Hold(std::shared_ptr<State> s) : state(std::move(s)) { state->count.fetch_add(1); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  ~Hold() {
    if (state->count.fetch_sub(1) != 1) return;
    std::lock_guard lock(state->mutex);
    if (state->on_idle) state->on_idle();
  }
  std::shared_ptr<State> state;
};

OpenWork::OpenWork() : state_(std::make_shared<State>()) {}

OpenWork::Token OpenWork::hold() { return std::make_shared<const Hold>(state_); }

size_t OpenWork::count() const { return state_->count.load(); }

void OpenWork::set_on_idle(std::function<void()> on_idle) {
  std::lock_guard lock(state_->mutex);
  state_->on_idle = std::move(on_idle);
}

}  // namespace nolvo::host
