/*
 * Builds the data objects and drop sources of an outgoing file drag. create_drag_data_object
 * parses each path through the shell and puts the items in a ShellDataObject, which renders them
 * as a file list on request. If a path is on a network file system, a FileDropDataObject is
 * wrapped around it: that one answers file-list requests from the given texts and forwards other
 * requests to the inner object. The drop sources decide from the Escape key and the left button
 * whether a drag goes on.
 */
#include "src/drag_out/internal/data_object.hpp"

#include <array>

#include "platform/mountinfo.hpp"
#include "src/system_clipboard/file_list_formats.hpp"

namespace nolvo::drag_out {
namespace {

using platform::ComError;
using platform::ComResult;
using platform::FormatEtc;
using platform::Medium;

ComError bad_format() { return ComError{platform::drag_hresult::kBadFormat, "Invalid FORMATETC structure"}; }

// The medium field is a bit mask, so a request that allows global memory among other media is
// accepted too.
bool shell_offers(const FormatEtc& format) {
  return format.format == platform::kCfHdrop && format.aspect == platform::kAspectContent &&
         (format.tymed & platform::kTymedHglobal) != 0;
}

}  // namespace

ComResult<Medium> ShellDataObject::get_data(const FormatEtc* format) {
  if (!format) return std::unexpected(ComError{platform::hresult::kInvalidArg, "The parameter is incorrect."});
  // An object without items refuses every format, which lets it serve as an empty inner object.
  if (items_.empty() || !shell_offers(*format)) return std::unexpected(bad_format());
  std::vector<std::string> paths;
  for (const platform::ItemId& item : items_) paths.push_back(item.path);
  return Medium{platform::kTymedHglobal, system_clipboard::build_dropfiles(paths)};
}

ComResult<void> ShellDataObject::query_get_data(const FormatEtc& format) {
  if (items_.empty() || !shell_offers(format)) return std::unexpected(bad_format());
  return {};
}

ComResult<std::vector<FormatEtc>> ShellDataObject::enum_formats() {
  if (items_.empty()) return std::vector<FormatEtc>{};
  return std::vector<FormatEtc>{FormatEtc{platform::kCfHdrop, platform::kAspectContent, platform::kTymedHglobal}};
}

// Unlike shell_offers, the medium must be global memory alone; a request with further media bits
// goes to the inner object.
bool is_file_list_format(const FormatEtc& format) {
  return format.format == platform::kCfHdrop && format.aspect == platform::kAspectContent &&
         format.tymed == platform::kTymedHglobal;
}

Medium render_drag_hdrop(std::span<const std::string> shell_texts) {
  return Medium{platform::kTymedHglobal, system_clipboard::build_dropfiles(shell_texts)};
}

ComResult<Medium> FileDropDataObject::get_data(const FormatEtc* format) {
  // A null format is passed on as well, and ShellDataObject answers it with an invalid-argument
  // error.
  if (format && is_file_list_format(*format)) return render_drag_hdrop(shell_texts_);
  return inner_->get_data(format);
}

ComResult<void> FileDropDataObject::query_get_data(const FormatEtc& format) {
  if (is_file_list_format(format)) return {};
  return inner_->query_get_data(format);
}

ComResult<std::vector<FormatEtc>> FileDropDataObject::enum_formats() { return inner_->enum_formats(); }

// Escape wins over the button state. Zero means the drag goes on; a released left button means
// drop.
uint32_t FileDropSource::query_continue_drag(bool escape_pressed, uint32_t key_state) {
  if (escape_pressed) return platform::drag_hresult::kCancel;
  if (key_state & platform::kMkLeftButton) return 0;
  return platform::drag_hresult::kDrop;
}

// Letting go of the button cancels here too, so this source never ends in a drop.
uint32_t CancellingDropSource::query_continue_drag(bool escape_pressed, uint32_t key_state) {
  if (escape_pressed || !(key_state & platform::kMkLeftButton)) return platform::drag_hresult::kCancel;
  return 0;
}

bool is_network_fs_type(std::string_view fs_type) {
  static constexpr std::array<std::string_view, 14> kNetwork = {
      "nfs",  "nfs4", "cifs",       "smb3",         "smbfs",      "ncpfs",     "afs",
      "ceph", "9p",   "glusterfs",  "fuse.sshfs",   "fuse.rclone", "davfs",    "fuse.davfs2",
  };
  // Whole names are compared, which is why "nfs" and "nfs4" both have to be listed.
  for (std::string_view type : kNetwork) {
    if (fs_type == type) return true;
  }
  return false;
}

bool is_network_path(std::string_view path) {
  // The mount that holds the path is the one with the longest mount point above it.
  const platform::MountInfo* best = nullptr;
  std::vector<platform::MountInfo> mounts = platform::read_mountinfo();
  for (const platform::MountInfo& mount : mounts) {
    const std::string& point = mount.mount_point;
    // The slash test keeps a mount at "/mnt/a" from claiming "/mnt/ab/x", while "/mnt/a/x" does
    // lie under it.
    bool above = point == "/" || path == point || (path.starts_with(point) && path.size() > point.size() &&
                                                   path[point.size()] == '/');
    // On equal length the later mount wins, because a mount made over the same point hides the
    // earlier one.
    if (above && (!best || point.size() >= best->mount_point.size())) best = &mount;
  }
  return best && is_network_fs_type(best->fs_type);
}

DragResult<std::shared_ptr<platform::DataObject>> create_drag_data_object(std::span<const std::string> resolved,
                                                                         std::span<const std::string> shell_texts,
                                                                         platform::ShellNamespace& shell,
                                                                         NetworkTest is_network) {
  bool network = false;
  // One network path is enough to treat the whole drag as a network drag.
  for (const std::string& path : resolved) {
    if (is_network(path)) {
      network = true;
      break;
    }
  }
  std::vector<platform::ItemId> items;
  std::optional<DragError> failure;
  // Stops at the first path the shell can't parse; the items gathered so far are then not used.
  for (const std::string& path : resolved) {
    ComResult<platform::ItemId> id = shell.parse(path);
    if (!id) {
      failure = DragError::invalid_shell_path(path);
      break;
    }
    items.push_back(std::move(*id));
  }
  std::vector<std::string> texts(shell_texts.begin(), shell_texts.end());
  if (failure) {
    // For purely local paths a parse failure ends the drag with an error.
    if (!network) return std::unexpected(std::move(*failure));
    // A network item the shell cannot name still drags as our own file list.
    return std::make_shared<FileDropDataObject>(std::move(texts),
                                                std::make_shared<ShellDataObject>(std::vector<platform::ItemId>{}));
  }
  auto shell_object = std::make_shared<ShellDataObject>(std::move(items));
  if (!network) return shell_object;
  return std::make_shared<FileDropDataObject>(std::move(texts), std::move(shell_object));
}

}  // namespace nolvo::drag_out
