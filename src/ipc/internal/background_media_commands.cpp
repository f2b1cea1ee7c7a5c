/*
 * Connects three background media commands to the functions that copy, download and cache files.
 * Each body takes its arguments out as its own strings, releases the argument object, awaits the
 * work and turns the result into a reply.
 */
#include "src/ipc/internal/background_media_commands.hpp"

#include "src/background_media/background_media.hpp"
#include "src/ipc/internal/reply.hpp"

namespace nolvo::ipc {

runtime::Task<host::IpcReply> copy_files_to_backgrounds_command(Args args) {
  std::vector<std::string> sources = args.texts("sourcePaths");
  std::string destination = args.text("destinationPath");
  // Nothing may be read from args after this; the strings are already held by the coroutine, so
  // they last across the await.
  args.release();
  co_return to_reply(co_await background_media::copy_files_to_backgrounds(std::move(sources), std::move(destination)));
}

runtime::Task<host::IpcReply> download_url_to_path_command(Args args) {
  std::string url = args.text("url");
  std::string dest_path = args.text("destPath");
  args.release();
  co_return to_reply(co_await background_media::download_url_to_path(std::move(url), std::move(dest_path)));
}

runtime::Task<host::IpcReply> resolve_background_source_to_cache_command(Args args) {
  std::string url = args.text("url");
  std::string cache_dir = args.text("cacheDir");
  std::string filename = args.text("filename");
  // All three texts have to be taken before the release.
  args.release();
  co_return to_reply(co_await background_media::resolve_background_source_to_cache(std::move(url), std::move(cache_dir),
                                                                                  std::move(filename)));
}

}  // namespace nolvo::ipc
