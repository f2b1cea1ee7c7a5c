/*
 * Answers three thumbnail commands: make an image thumbnail, store a video frame, look a stored
 * frame up. Each reads its arguments, resolves the cache directory from the app's config and calls
 * release() before the thumbnail work, so no argument may be read after that call. Image work goes
 * to the compute pool as an ImageJob, while the video commands work in the calling thread. Storing
 * and looking up pass the same path, time, size, width and height, and a lookup that differs in
 * one of them misses.
 */
#include "src/ipc/internal/thumbnail_commands.hpp"

#include "runtime/run_blocking.hpp"
#include "src/image_thumbnails/cache.hpp"
#include "src/image_thumbnails/image_thumbnail.hpp"
#include "src/image_thumbnails/video_thumbnail.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {
namespace {

namespace thumbs = nolvo::image_thumbnails;

// The compute pool's job; it owns its arguments.
struct ImageJob {
  std::string cache_dir, path;
  uint64_t modified_time, size;
  uint32_t max_dimension;
  Result<std::string> operator()() const {
    return thumbs::generate_image_thumbnail_file(cache_dir, path, modified_time, size, max_dimension);
  }
};

// The outer Result tells whether the pool ran the job, the inner one whether the thumbnail was
// made. Only a pool failure gets the task_failure prefix; the job's own error goes to to_reply
// without it.
host::IpcReply answer(Result<Result<std::string>> outcome, std::string_view task_failure) {
  if (!outcome) return fail(std::string(task_failure) + outcome.error().message);
  return to_reply(std::move(*outcome));
}

}  // namespace

runtime::Task<host::IpcReply> generate_image_thumbnail_command(Args args) {
  std::string path = args.text("path");
  uint64_t modified_time = args.u64("modifiedTime");
  uint64_t size = args.u64("size");
  // A missing maxDimension, 0 and 1000 all become 384, while 200 stays 200. The job gets this
  // effective box, which is also part of the cache key.
  uint32_t max_dimension = thumbs::effective_max_dimension(args.optional_u32("maxDimension"));
  auto cache_dir = thumbs::resolve_thumbnail_cache_dir(args.app().context().config);
  args.release();
  if (!cache_dir) co_return host::IpcReply(fail(std::move(cache_dir.error().message)));
  ImageJob job{std::move(*cache_dir), std::move(path), modified_time, size, max_dimension};
  // Decoding keeps a processor busy: a burst of pictures waits on the compute pool, never
  // ahead of listings, probes and the clipboard on the blocking pool.
  auto outcome = co_await runtime::run_compute(std::move(job));
  co_return answer(std::move(outcome), "Failed to generate image thumbnail: ");
}

host::IpcReply cache_video_thumbnail_command(Args& args) {
  std::string path = args.text("path");
  uint64_t modified_time = args.u64("modifiedTime");
  uint64_t size = args.u64("size");
  uint32_t width = args.u32("width");
  uint32_t height = args.u32("height");
  std::string data_url = args.text("thumbnailDataUrl");
  auto cache_dir = thumbs::resolve_thumbnail_cache_dir(args.app().context().config);
  args.release();
  if (!cache_dir) return fail(std::move(cache_dir.error().message));
  return to_reply(thumbs::store_video_thumbnail(*cache_dir, path, modified_time, size, width, height, data_url));
}

// A path, or null when nothing is stored.
host::IpcReply get_cached_video_thumbnail_command(Args& args) {
  std::string path = args.text("path");
  uint64_t modified_time = args.u64("modifiedTime");
  uint64_t size = args.u64("size");
  uint32_t width = args.u32("width");
  uint32_t height = args.u32("height");
  auto cache_dir = thumbs::resolve_thumbnail_cache_dir(args.app().context().config);
  args.release();
  if (!cache_dir) return fail(std::move(cache_dir.error().message));
  auto cached = thumbs::read_cached_video_thumbnail(*cache_dir, path, modified_time, size, width, height);
  if (!cached) return fail(std::move(cached.error().message));
  // A miss is a successful reply holding null, not an error. The first star reaches the optional,
  // the second the path in it.
  return *cached ? OrderedJson(std::move(**cached)) : OrderedJson(nullptr);
}

}  // namespace nolvo::ipc
