/*
 * Keeps one process-wide pointer to the installed layer, without owning it; being atomic, it can
 * be read on one thread while another sets it.
 */
#include "platform/drag_drop.hpp"

#include <atomic>

namespace nolvo::platform {
namespace {

std::atomic<DragDrop*>& layer() {
  static std::atomic<DragDrop*> installed{nullptr};
  return installed;
}

}  // namespace

DragDrop* installed_drag_drop() { return layer().load(); }
void install_drag_drop(DragDrop* drag_drop) { layer().store(drag_drop); }

}  // namespace nolvo::platform
