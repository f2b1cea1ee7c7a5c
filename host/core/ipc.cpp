/*
 * Carries an answer from the code that produced it to the sink of its call. IpcValue hides which
 * of three forms the answer has, and ReplyHandle owns the sink: a non-empty sink_ means the call
 * is still open. Shared puts one handle behind an atomic flag and a mutex, so that copies can
 * compete to answer.
 */
#include "host/core/ipc.hpp"

#include <mutex>

namespace nolvo::host {

const OrderedJson& IpcMessage::args() const {
  // Static because the method returns a reference, which has to outlive the call.
  static const OrderedJson kEmpty = OrderedJson::object();
  if (const auto* json = std::get_if<OrderedJson>(&body)) return *json;
  return kEmpty;
}

std::string IpcValue::text() && {
  if (RawJson* r = std::get_if<RawJson>(&value_)) return std::move(r->text);
  if (const OrderedJson* tree = json()) return dump_compact(*tree);
  std::string text;
  write([&](std::string_view piece) { text.append(piece); });
  return text;
}

void IpcValue::write(const JsonSink& sink) const {
  if (const RawJson* r = raw()) return sink(r->text);
  if (const OrderedJson* tree = json()) return sink(dump_compact(*tree));
  std::get<StreamedJson>(value_).stream->write(sink);
}

std::optional<std::string> IpcValue::binary() const {
  const auto* stream = std::get_if<StreamedJson>(&value_);
  return stream ? stream->stream->binary() : std::nullopt;
}

std::optional<std::string> IpcValue::binary_first(size_t count) const {
  const auto* stream = std::get_if<StreamedJson>(&value_);
  return stream ? stream->stream->binary_first(count) : std::nullopt;
}

bool operator==(const IpcValue& value, const OrderedJson& json) {
  if (const OrderedJson* tree = value.json()) return *tree == json;
  // text() may move the raw text out, so it runs on a copy. Parsing without exceptions turns
  // malformed text into a discarded value instead of a throw.
  return OrderedJson::parse(IpcValue(value).text(), nullptr, /*allow_exceptions=*/false) == json;
}

ReplyHandle::ReplyHandle(Sink sink) : sink_(std::move(sink)) {}

ReplyHandle& ReplyHandle::operator=(ReplyHandle&& other) noexcept {
  if (this != &other) {
    // The call this handle still holds is rejected before its sink is overwritten; otherwise its
    // caller would never get an answer.
    if (sink_) sink_(fail("IPC call dropped without an answer"));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

ReplyHandle::~ReplyHandle() {
  if (sink_) sink_(fail("IPC call dropped without an answer"));
}

void ReplyHandle::respond(IpcReply reply) {
  if (!sink_) return;
  Sink sink = std::move(sink_);
  // A moved-from std::function has no specified state, so it is cleared explicitly. Doing this
  // before the call means that a sink which re-enters respond() finds the handle already answered.
  sink_ = nullptr;
  sink(std::move(reply));
}

struct ReplyHandle::Shared::State {
  std::mutex mutex;  // guards `handle`
  ReplyHandle handle;
  std::atomic<bool> answered{false};
  ~State() = default;
};

ReplyHandle::Shared ReplyHandle::share() && {
  Shared shared;
  shared.state_ = std::make_shared<Shared::State>();
  // If the last copy goes away unanswered, the state destroys this handle, whose destructor
  // rejects the call.
  shared.state_->handle = std::move(*this);
  return shared;
}

void ReplyHandle::Shared::respond(IpcReply reply) const {
  // exchange returns the old flag, so exactly one caller sees false and goes on.
  if (!state_ || state_->answered.exchange(true)) return;
  std::lock_guard lock(state_->mutex);
  state_->handle.respond(std::move(reply));
}

// Can be true shortly before the sink has run, since the flag is set first.
bool ReplyHandle::Shared::answered() const { return state_ && state_->answered.load(); }

}  // namespace nolvo::host
