#pragma once
// The data object and drop sources of a drag out of the window. Local files travel in the
// shell's own data object; when any item is on the network, our `FileDropDataObject` wraps it
// and renders the file list (CF_HDROP) itself from the prepared texts.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drag_drop.hpp"
#include "platform/shell_namespace.hpp"
#include "src/drag_out/internal/drag_error.hpp"

namespace nolvo::drag_out {

// Our stand-in for the shell's data object of items (SHCreateShellItemArrayFromIDLists with
// BHID_DataObject): the file list of their paths as CF_HDROP; no items give an empty object
// (SHCreateDataObject) that offers nothing.
class ShellDataObject final : public platform::DataObject {
 public:
  explicit ShellDataObject(std::vector<platform::ItemId> items) : items_(std::move(items)) {}
  platform::ComResult<platform::Medium> get_data(const platform::FormatEtc* format) override;
  platform::ComResult<void> query_get_data(const platform::FormatEtc& format) override;
  platform::ComResult<std::vector<platform::FormatEtc>> enum_formats() override;

 private:
  std::vector<platform::ItemId> items_;
};

// The wrapper for drags with a network item: CF_HDROP (aspect CONTENT, tymed exactly HGLOBAL)
// rendered from the shell texts, every other request passed to the inner object.
class FileDropDataObject final : public platform::DataObject {
 public:
  FileDropDataObject(std::vector<std::string> shell_texts, std::shared_ptr<platform::DataObject> inner)
      : shell_texts_(std::move(shell_texts)), inner_(std::move(inner)) {}
  platform::ComResult<platform::Medium> get_data(const platform::FormatEtc* format) override;
  platform::ComResult<void> query_get_data(const platform::FormatEtc& format) override;
  platform::ComResult<std::vector<platform::FormatEtc>> enum_formats() override;

  const platform::DataObject& inner() const { return *inner_; }

 private:
  std::vector<std::string> shell_texts_;
  std::shared_ptr<platform::DataObject> inner_;
};

// Whether `format` is the file list the wrapper renders itself.
bool is_file_list_format(const platform::FormatEtc& format);

// The CF_HDROP block of `shell_texts`: DROPFILES {pFiles 20, fWide 1}, each text in UTF-16 with
// a zero unit, then one more.
platform::Medium render_drag_hdrop(std::span<const std::string> shell_texts);

// Escape cancels; a released left button drops.
class FileDropSource final : public platform::DropSource {
 public:
  uint32_t query_continue_drag(bool escape_pressed, uint32_t key_state) override;
  uint32_t give_feedback(uint32_t) override { return platform::drag_hresult::kUseDefaultCursors; }
};

// Escape or a released left button cancels: the drag can never drop.
class CancellingDropSource final : public platform::DropSource {
 public:
  uint32_t query_continue_drag(bool escape_pressed, uint32_t key_state) override;
  uint32_t give_feedback(uint32_t) override { return platform::drag_hresult::kUseDefaultCursors; }
};

// The mount table's network file systems (NFS, SMB/CIFS, SSHFS, WebDAV, ...).
bool is_network_fs_type(std::string_view fs_type);

// Whether `path` lies on a network file system, by the type of the mount that holds it.
using NetworkTest = bool (*)(std::string_view path);
bool is_network_path(std::string_view path);

// The data object of the dragged items: the shell's object, wrapped when any item is on the
// network. `resolved` and `shell_texts` are parallel lists. Fails with "invalid shell path: {}".
DragResult<std::shared_ptr<platform::DataObject>> create_drag_data_object(std::span<const std::string> resolved,
                                                                         std::span<const std::string> shell_texts,
                                                                         platform::ShellNamespace& shell,
                                                                         NetworkTest is_network = is_network_path);

}  // namespace nolvo::drag_out
