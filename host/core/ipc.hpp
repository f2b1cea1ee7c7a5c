#pragma once
// One IPC call from the interface: the message and a reply handle that answers exactly once.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/json.hpp"
#include "base/result.hpp"

namespace nolvo::host {

// An argument that cannot be read; `text` is the whole answer. Argument readers throw it and the
// command's caller (the IPC router, the shell services) answers with it, so it never leaves the
// IPC layer.
struct DecodeFailure {
  std::string text;
};

// The body of a call: JSON arguments, or raw bytes sent as the whole body.
struct RawBytes {
  std::string bytes;
};
using IpcBody = std::variant<OrderedJson, RawBytes>;

struct IpcMessage {
  std::string command;
  // Label of the calling window's web view; nullopt for a caller that is not a window's web view.
  std::optional<std::string> window;
  // Origin of the calling page; empty for the embedded interface.
  std::string origin;
  IpcBody body = OrderedJson::object();

  bool has_bytes() const { return std::holds_alternative<RawBytes>(body); }
  // The JSON arguments; an empty object when the body is raw bytes. An object may name a key
  // twice (records refuse that): read members with find_last() (base/json.hpp) or ipc::Args.
  const OrderedJson& args() const;
};

// JSON text handed out as is, without a tree. Only for text our own writers produce (one valid
// JSON value, compact); text that came from outside is never wrapped in it.
struct RawJson {
  std::string text;
};

// Receives JSON text in pieces, in order.
using JsonSink = std::function<void(std::string_view piece)>;

// JSON text written in pieces from what its producer holds, so that a large answer never exists
// as one text. Same rules as RawJson: one valid compact JSON value, from our own writers.
class JsonStream {
 public:
  virtual ~JsonStream() = default;
  // Writes the whole text to `sink`; may be called more than once, with the same text each time.
  virtual void write(const JsonSink& sink) const = 0;
  // The same value in a compact binary form a page can read without parsing text; nullopt
  // when the value has none. Only pages that ask for it get it.
  virtual std::optional<std::string> binary() const { return std::nullopt; }
  // The binary form of the value's first `count` items alone (a listing's first rows, shown
  // while the rest is on its way); nullopt when there is none or the value holds no more.
  virtual std::optional<std::string> binary_first(size_t /*count*/) const { return std::nullopt; }
};
struct StreamedJson {
  std::shared_ptr<const JsonStream> stream;
};

// The value of an answer: a JSON tree (what most bodies return), text written straight from a
// record, which spares building a tree of a large answer, or a stream of such text.
class IpcValue {
 public:
  IpcValue() = default;  // null
  IpcValue(OrderedJson json) : value_(std::move(json)) {}
  IpcValue(RawJson raw) : value_(std::move(raw)) {}
  IpcValue(StreamedJson stream) : value_(std::move(stream)) {}

  // The tree, or nullptr for raw text or a stream.
  const OrderedJson* json() const { return std::get_if<OrderedJson>(&value_); }
  // The raw text, or nullptr for a tree or a stream.
  const RawJson* raw() const { return std::get_if<RawJson>(&value_); }

  // The compact text: raw text as is (moved out), a tree as dump_compact writes it, a stream
  // joined.
  std::string text() &&;
  // The compact text in pieces, for writers that need not hold it whole.
  void write(const JsonSink& sink) const;
  // The stream's binary form (JsonStream::binary), nullopt for a tree, raw text or a stream
  // without one.
  std::optional<std::string> binary() const;
  // The stream's first `count` items in binary form (JsonStream::binary_first).
  std::optional<std::string> binary_first(size_t count) const;

  // Equal JSON values; raw text is parsed for the comparison (tests only, never on a reply's way).
  friend bool operator==(const IpcValue& value, const OrderedJson& json);

 private:
  std::variant<OrderedJson, RawJson, StreamedJson> value_;
};

using IpcReply = Result<IpcValue>;

// Answers one call exactly once, from any thread. Move-only; a handle destroyed without an answer
// rejects the call, so no caller ever waits forever.
class ReplyHandle {
 public:
  using Sink = std::function<void(IpcReply)>;

  ReplyHandle() = default;
  explicit ReplyHandle(Sink sink);
  ReplyHandle(ReplyHandle&&) noexcept = default;
  ReplyHandle& operator=(ReplyHandle&& other) noexcept;
  ReplyHandle(const ReplyHandle&) = delete;
  ReplyHandle& operator=(const ReplyHandle&) = delete;
  ~ReplyHandle();

  void respond(IpcReply reply);
  void resolve(OrderedJson value) { respond(std::move(value)); }
  void reject(std::string error) { respond(fail(std::move(error))); }

  // A handle that can be copied into callbacks; only the first answer through any copy counts.
  class Shared {
   public:
    void respond(IpcReply reply) const;
    bool answered() const;

   private:
    friend class ReplyHandle;
    struct State;
    std::shared_ptr<State> state_;
  };
  Shared share() &&;

  bool valid() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

struct IpcInvocation {
  IpcMessage message;
  ReplyHandle reply;
};

}  // namespace nolvo::host
