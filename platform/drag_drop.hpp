#pragma once
// Our stand-in for OLE drag and drop out of the window: the IDataObject and IDropSource shapes
// the drag code implements, and the DoDragDrop the host runs. The host installs its layer (the
// GUI host a GTK drag source, the headless host a scripted one); without one, no window can
// start a drag.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/com_error.hpp"

namespace nolvo::platform {

inline constexpr uint16_t kCfHdrop = 15;          // CF_HDROP
inline constexpr uint32_t kAspectContent = 1;     // DVASPECT_CONTENT
inline constexpr uint32_t kTymedHglobal = 1;      // TYMED_HGLOBAL
inline constexpr uint32_t kTymedIstream = 4;      // TYMED_ISTREAM
inline constexpr uint32_t kMkLeftButton = 0x1;    // MK_LBUTTON
inline constexpr uint32_t kDropEffectCopy = 1;    // DROPEFFECT_COPY
inline constexpr uint32_t kDropEffectMove = 2;    // DROPEFFECT_MOVE

namespace drag_hresult {
inline constexpr uint32_t kDrop = 0x00040100;               // DRAGDROP_S_DROP
inline constexpr uint32_t kCancel = 0x00040101;             // DRAGDROP_S_CANCEL
inline constexpr uint32_t kUseDefaultCursors = 0x00040102;  // DRAGDROP_S_USEDEFAULTCURSORS
inline constexpr uint32_t kAdviseNotSupported = 0x80040003; // OLE_E_ADVISENOTSUPPORTED
inline constexpr uint32_t kBadFormat = 0x80040064;          // DV_E_FORMATETC
}  // namespace drag_hresult

// FORMATETC without the target device and the index, which nothing here examines.
struct FormatEtc {
  uint16_t format = 0;
  uint32_t aspect = kAspectContent;
  uint32_t tymed = kTymedHglobal;
  friend bool operator==(const FormatEtc&, const FormatEtc&) = default;
};

// STGMEDIUM holding global memory: the receiver owns the bytes.
struct Medium {
  uint32_t tymed = kTymedHglobal;
  std::vector<uint8_t> bytes;
};

// IDataObject.
class DataObject {
 public:
  virtual ~DataObject() = default;
  // GetData; a null format is passed on as it is.
  virtual ComResult<Medium> get_data(const FormatEtc* format) = 0;
  virtual ComResult<void> query_get_data(const FormatEtc& format) = 0;
  // EnumFormatEtc(DATADIR_GET): every format offered, in order.
  virtual ComResult<std::vector<FormatEtc>> enum_formats() = 0;
  // DAdvise, DUnadvise and EnumDAdvise answer this.
  virtual uint32_t advise() { return drag_hresult::kAdviseNotSupported; }
};

// IDropSource.
class DropSource {
 public:
  virtual ~DropSource() = default;
  virtual uint32_t query_continue_drag(bool escape_pressed, uint32_t key_state) = 0;
  virtual uint32_t give_feedback(uint32_t effect) = 0;
};

// The picture under the cursor: premultiplied BGRA, rows top-down; the cursor holds its top-left.
struct DragImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> bgra;
};

struct ScreenPoint {
  int32_t x = 0;
  int32_t y = 0;
  friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

class DragDrop {
 public:
  virtual ~DragDrop() = default;
  // DoDragDrop with exactly the `allowed` effects: returns when the drag ends, with
  // DRAGDROP_S_DROP, DRAGDROP_S_CANCEL or a failure code, and the effect the target chose.
  virtual uint32_t do_drag_drop(std::shared_ptr<DataObject> data, DropSource& source, uint32_t allowed,
                                const std::optional<DragImage>& image, uint32_t& effect) = 0;
  // GetCursorPos, in screen pixels.
  virtual ComResult<ScreenPoint> cursor_pos() = 0;
};

// The installed layer, or null when the host has none. Install before the first drag; the layer
// must outlive every drag.
DragDrop* installed_drag_drop();
void install_drag_drop(DragDrop* layer);

}  // namespace nolvo::platform
