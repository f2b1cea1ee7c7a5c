/*
 * Answers a request for an image thumbnail with the path of a file to show: the source itself, a
 * cached PNG or one made now. The steps go from cheap to costly: metadata, the cache lookup, the
 * first 1 MiB for format and dimensions, and a full decode when none of these settles the request.
 * One Source passes through them and grows from the head to the whole file when a step needs it.
 * Decoding waits for its share of a common memory budget, and the result is published through a
 * temporary file and a commit.
 */
#include "src/image_thumbnails/image_thumbnail.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "imaging/codec.hpp"
#include "imaging/gif.hpp"
#include "imaging/png.hpp"
#include "imaging/resample.hpp"
#include "platform/fs.hpp"
#include "src/image_thumbnails/cache.hpp"
#include "src/image_thumbnails/internal/memory_budget.hpp"

namespace nolvo::image_thumbnails {
namespace {

using platform::Follow;
using platform::fs;

// Enough for the header of nearly every picture; the rest is read only when needed.
constexpr size_t kHeadBytes = 1 << 20;

std::unexpected<Error> with_prefix(std::string_view prefix, const Error& error) {
  return fail(std::string(prefix) + error.message);
}

// The extension of the last path component, as Path::extension gives it: none for a name
// without a dot or one whose only dot leads.
std::optional<std::string_view> extension_of(std::string_view path) {
  size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  // "a.tar.gz" gives "gz", ".hidden" gives none and "name." gives an empty extension. ".." needs
  // its own test because its last dot is not the leading one.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return std::nullopt;
  return name.substr(dot + 1);
}

// Goes by the name alone, in lower case, so "JPG" matches. "gif" is not listed, so even a small
// .gif is decoded.
bool shown_directly(std::optional<std::string_view> extension) {
  if (!extension) return false;
  const std::string lower = unicode::ascii_lower(*extension);
  for (std::string_view name : {"jpg", "jpeg", "png", "webp", "bmp", "ico"}) {
    if (lower == name) return true;
  }
  return false;
}

// Compares text, so both paths must be canonical. The byte after the prefix has to be a slash:
// with "/c" as the folder, "/c/x" is inside and "/cache/x" is not. The root already ends in its
// slash and needs its own case.
bool inside(std::string_view path, std::string_view dir) {
  if (path == dir) return true;
  if (dir == "/") return true;
  return path.size() > dir.size() && path.substr(0, dir.size()) == dir && path[dir.size()] == '/';
}

// The source's bytes: the head first, the whole file (up to the size limit) when needed.
struct Source {
  std::string bytes;
  // Set once there is nothing more to read, so later steps do not read the file again.
  bool whole = false;
};

Result<void> read_whole(std::string_view path, Source& source, std::string_view open_message) {
  if (source.whole) return {};
  // Replaces the head instead of adding to it. A file above the limit is cut off here, which still
  // serves for reading dimensions; its size is rejected before any decoding.
  auto bytes = fs().read_file_prefix(path, kMaxSourceBytes);
  if (!bytes) return sys_failure(open_message, bytes.error());
  source.bytes = std::move(*bytes);
  source.whole = true;
  return {};
}

const imaging::DecoderLimits kLimits;

Result<imaging::Dimensions> read_source_dimensions(std::string_view path, imaging::ImageFormat format, Source& source) {
  constexpr std::string_view kFailure = "Failed to read image thumbnail dimensions: ";
  auto dims = imaging::read_dimensions(format, source.bytes, kLimits);
  // With the whole file already in hand, a second attempt would see the same bytes, so the first
  // error stands.
  if (!dims && !source.whole) {
    // The header may reach past the head (a JPEG with large metadata in front of its frame).
    if (auto read = read_whole(path, source, "Failed to open image thumbnail source: "); !read) {
      return std::unexpected(read.error());
    }
    dims = imaging::read_dimensions(format, source.bytes, kLimits);
  }
  if (!dims) return with_prefix(kFailure, dims.error());
  return dims;
}

// The first frame of a file named .gif, whatever the codec layer made of its signature.
Result<imaging::RgbaImage> decode_gif_source(std::string_view path, Source& source) {
  if (auto read = read_whole(path, source, "Failed to open GIF thumbnail source: "); !read) {
    return std::unexpected(read.error());
  }
  auto reader = imaging::GifReader::open(source.bytes);
  if (!reader) return with_prefix("Failed to read GIF thumbnail source: ", reader.error());
  const uint32_t width = reader->screen_width(), height = reader->screen_height();
  if (width > kLimits.max_width || height > kLimits.max_height) {
    // check_limits supplies the error text, and its error is read without a test. The condition
    // above must therefore hold only for sizes that check_limits refuses too.
    return with_prefix("Failed to set GIF thumbnail limits: ", imaging::check_limits(width, height, kLimits).error());
  }
  if (width == 0 || height == 0) return fail("GIF dimensions are invalid");
  auto frame = reader->decode_first_frame(kLimits);
  if (!frame) return with_prefix("Failed to decode GIF thumbnail frame: ", frame.error());
  return frame;
}

// The size of the thumbnail: the picture itself when it fills the box exactly, else scaled to
// touch the box on one side.
imaging::Dimensions thumbnail_size(imaging::Dimensions source, uint32_t box) {
  if (source.width == box && source.height == box) return source;
  return imaging::fit_box(source.width, source.height, box);
}

// The source decoded and scaled to its thumbnail size, once its share of the decode budget is
// free; its bytes are dropped before the share goes back.
Result<imaging::RgbaImage> make_thumbnail(std::string_view path, std::optional<std::string_view> extension,
                                          imaging::ImageFormat format, Source& source, imaging::Dimensions size,
                                          uint64_t file_size, uint32_t box) {
  // The name picks the GIF reader, even when the detected format is another one. A GIF under
  // another name goes through the general decoder.
  const bool gif = extension && unicode::ascii_lower(*extension) == "gif";
  const imaging::Dimensions to = thumbnail_size(size, box);
  // The whole file is read, then decoded: both count.
  const uint64_t need =
      file_size + imaging::decode_memory_estimate(gif ? imaging::ImageFormat::kGif : format, source.bytes, size, to, kLimits);
  // Held until the function returns, so decoding and scaling both run within the share.
  const MemoryBudget::Lease lease = thumbnail_decode_budget().acquire(need);
  // The branches store their outcome here instead of returning, so success and failure alike reach
  // the line that drops the source's bytes.
  Result<imaging::RgbaImage> image = fail("");
  if (gif) {
    auto frame = decode_gif_source(path, source);
    if (frame) {
      // Worked out again from the decoded frame, because `size` came from the detected format and
      // may differ for a file that is a GIF by name.
      const imaging::Dimensions frame_to = thumbnail_size({frame->width, frame->height}, box);
      image = imaging::resize_triangle(*frame, frame_to.width, frame_to.height);
    } else {
      image = std::unexpected(frame.error());
    }
  } else if (auto read = read_whole(path, source, "Failed to open image thumbnail source: "); !read) {
    image = std::unexpected(read.error());
  } else {
    // The callback applies the same rule that gave `to` for the memory estimate.
    image = imaging::decode_image_reduced(format, source.bytes, kLimits,
                                          [box](imaging::Dimensions size) { return thumbnail_size(size, box); });
    if (!image) image = with_prefix("Failed to decode image thumbnail source: ", image.error());
  }
  source = {};
  return image;
}

}  // namespace

// Zero counts as no wish, like an absent value, and larger wishes are cut to the maximum.
// generate_image_thumbnail_file does not call this itself but takes its max_dimension as given.
uint32_t effective_max_dimension(std::optional<uint32_t> max_dimension) {
  if (!max_dimension || *max_dimension == 0) return kMaxThumbnailDimension;
  return std::min(*max_dimension, kMaxThumbnailDimension);
}

Result<std::string> generate_image_thumbnail_file(std::string_view cache_dir, std::string_view path,
                                                  uint64_t modified_time, uint64_t size, uint32_t max_dimension) {
  // Follows links, so a link to a picture is accepted and the size is that of its target.
  auto md = fs().metadata(path, Follow::kYes);
  if (!md) return sys_failure("Failed to read image metadata: ", md.error());
  if (!md->is_regular()) return fail("Thumbnail source is not a file");
  const uint64_t file_size = md->size;
  // Has to come before the cache folder is resolved and before the limits check, which fails on a
  // missing folder.
  if (auto created = platform::create_dir_all(fs(), cache_dir); !created) {
    return sys_failure("Failed to create thumbnail cache directory: ", created.error());
  }
  auto canonical_source = fs().canonical_path(path);
  if (!canonical_source) return sys_failure("Failed to resolve image thumbnail source: ", canonical_source.error());
  auto canonical_cache = fs().canonical_path(cache_dir);
  if (!canonical_cache) return sys_failure("Failed to resolve thumbnail cache directory: ", canonical_cache.error());
  // Cache files are never thumbnailed again.
  if (inside(*canonical_source, *canonical_cache)) return path_text(*canonical_source);

  // Built from the time and size the caller passed, not from the metadata just read. A caller that
  // passes old values for a changed file gets the old thumbnail.
  const std::string final_path = thumbnail_cache_key(cache_dir, path, modified_time, size, max_dimension);
  auto hit = look_up_before_producing(cache_dir, final_path);
  if (!hit) return std::unexpected(hit.error());
  if (*hit) return path_text(**hit);

  Source source;
  auto head = fs().read_file_prefix(path, kHeadBytes);
  if (!head) return sys_failure("Failed to open image thumbnail source: ", head.error());
  // Fewer bytes than asked for means the file has ended. One of exactly 1 MiB counts as not whole
  // and is read again if needed.
  source.whole = head->size() < kHeadBytes;
  source.bytes = std::move(*head);
  const std::optional<std::string_view> extension = extension_of(path);
  std::optional<imaging::ImageFormat> format =
      imaging::detect_format(extension ? imaging::format_from_extension(*extension) : std::nullopt, source.bytes);
  if (!format) return fail("Failed to read image thumbnail dimensions: The image format could not be determined");
  auto dims = read_source_dimensions(path, *format, source);
  if (!dims) return std::unexpected(dims.error());

  // Stands ahead of the direct answer below, so the limit holds for files shown as they are too.
  if (file_size > kMaxSourceBytes) return fail("Image is too large to thumbnail");
  // Widened to 64 bits before multiplying: 70000 x 70000 is 4,900,000,000, more than 32 bits hold.
  if (dims->width == 0 || dims->height == 0 || uint64_t{dims->width} * dims->height > kMaxSourcePixels) {
    return fail("Image dimensions are too large to thumbnail");
  }
  // With a maximum of 384, a 384 x 200 PNG of modest file size is answered with its own path,
  // while 385 x 200 gets a thumbnail. Nothing is cached for the direct answer, so each such
  // request reads the head again.
  if (shown_directly(extension) && dims->width <= max_dimension && dims->height <= max_dimension &&
      file_size <= kMaxDirectBytes) {
    return path_text(*canonical_source);
  }

  auto made = make_thumbnail(path, extension, *format, source, *dims, file_size, max_dimension);
  if (!made) return std::unexpected(made.error());
  const imaging::RgbaImage& image = *made;

  const InFlightTemp temp(final_path);  // spared by a clear until committed
  // The encoder's output goes piece by piece into the temporary file, with no cache lock held
  // during the encoding.
  auto written = write_temp_file(temp.path(), "Failed to create image thumbnail: ", "Failed to write image thumbnail: ",
                                 [&image](const ByteSink& sink) { return imaging::write_png_rgba(image, sink); });
  if (!written) return std::unexpected(written.error());
  // If another request committed this name first, the answer is that request's file, under the
  // same path.
  auto committed = commit_thumbnail(temp.path(), final_path, "Failed to finalize image thumbnail: ");
  if (!committed) return std::unexpected(committed.error());
  return path_text(*committed);
}

}  // namespace nolvo::image_thumbnails
