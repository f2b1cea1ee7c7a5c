/*
 * Lists directories and resolves directory shortcuts. Both listing commands are coroutines: they
 * decode their arguments, release them, await a sorted listing and wrap it in a ListingText. The
 * reply shares that object, which can write the listing as JSON text or build it as a binary
 * frame. A failed listing is forwarded as an error and gets no stream.
 */
#include "src/ipc/internal/dir_reader_commands.hpp"

#include "runtime/runtime.hpp"
#include "src/dir_reader/commands.hpp"
#include "src/dir_reader/json_text.hpp"
#include "src/dir_reader/listing_frame.hpp"
#include "src/dir_reader/read.hpp"
#include "src/ipc/internal/records.hpp"

namespace nolvo::ipc {
namespace {

// A listing's text, written from its records in pieces as the answer goes out: the same bytes
// as its tree, never held whole.
class ListingText final : public host::JsonStream {
 public:
  explicit ListingText(dir_reader::SortedListing listing) : listing_(std::move(listing)) {}
  // The listing moves into the closure of a task that does nothing, so the records are freed when
  // that closure goes.
  ~ListingText() override {
    // Freeing many thousand records takes a while; whoever drops the answer need not wait for it.
    runtime::runtime().blocking_pool().submit([gone = std::move(listing_)](bool) {});
  }
  void write(const host::JsonSink& sink) const override {
    dir_reader::write_json_text(listing_.head, listing_.entries, listing_.order, sink);
  }
  std::optional<std::string> binary() const override {
    return dir_reader::listing_frame(listing_.head, listing_.entries, listing_.order);
  }
  // Frames only the first rows in sorted order, and only when that is less than the whole: for 100
  // rows, a count of 40 gives 40 rows and a count of 100 gives nothing. The check also keeps
  // first(count) within its range.
  std::optional<std::string> binary_first(size_t count) const override {
    if (listing_.order.size() <= count) return std::nullopt;
    return dir_reader::listing_frame(listing_.head, listing_.entries,
                                     std::span<const uint32_t>(listing_.order).first(count));
  }

 private:
  dir_reader::SortedListing listing_;
};

host::IpcReply listing_reply(Result<dir_reader::SortedListing> listing) {
  if (!listing) return forward_error(std::move(listing));
  return host::StreamedJson{std::make_shared<const ListingText>(std::move(*listing))};
}

}  // namespace

dir_reader::ReadDirOptions read_dir_options(Args& args) {
  return read_record(args, "options", ArgKind::kOptRecord, records::read_dir_options());
}

// Args is taken by value because a coroutine can outlive the caller's expression, where a
// reference might dangle.
runtime::Task<host::IpcReply> read_dir_command(Args args) {
  std::string path = args.text("path");
  dir_reader::ReadDirOptions options = read_dir_options(args);
  // Decoding ends before the wait; from here on only path and options are used.
  args.release();
  co_return listing_reply(co_await dir_reader::read_dir_sorted(std::move(path), options));
}

runtime::Task<host::IpcReply> read_dir_with_timeout_command(Args args) {
  std::string path = args.text("path");
  // Unset and 0 differ: 0 is a real limit and can time out at once.
  std::optional<uint64_t> timeout_ms = args.optional_u64("timeoutMs");
  dir_reader::ReadDirOptions options = read_dir_options(args);
  args.release();
  co_return listing_reply(co_await dir_reader::read_dir_sorted_with_timeout(std::move(path), timeout_ms, options));
}

host::IpcReply resolve_windows_directory_shortcut_command(Args& args) {
  std::optional<std::string> target = dir_reader::resolve_windows_directory_shortcut(args.text("path"));
  // No target is a normal answer, sent as null and not as an error.
  return target ? OrderedJson(*target) : OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
