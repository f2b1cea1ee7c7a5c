// dialog: the native file dialogs of the host.

#include <array>

#include "host/core/app.hpp"
#include "host/core/services/internal/tables.hpp"

namespace nolvo::host::services {
namespace dialog_service {

// Turns the page's arguments into a request and stops at the first malformed filter, so no dialog
// opens for a bad call. A missing title or path becomes an empty string.
Result<FileDialogRequest> request_of(const Call& call, bool save) {
  Args args(call);
  FileDialogRequest request;
  request.save = save;
  request.parent = call.caller();
  auto title = args.optional_text("title");
  request.title = title.value_or("");
  auto path = args.optional_text("defaultPath");
  request.default_path = path.value_or("");
  // A save dialog ignores "directory" and "multiple" even when the page sends them.
  if (!save) {
    auto directory = args.flag("directory", false);
    request.directory = directory;
    auto multiple = args.flag("multiple", false);
    request.multiple = multiple;
  }
  if (const OrderedJson* filters = args.find("filters")) {
    // One message serves each way a filter can be malformed.
    auto bad = [&] { return args.error("filters", "invalid type: expected [{name, extensions: [string]}]"); };
    if (!filters->is_array()) return bad();
    for (const auto& f : *filters) {
      // The presence of a key is tested before it is read, because indexing a const JSON object
      // with a missing key is undefined.
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        return bad();
      }
      FileFilter filter;
      filter.name = f["name"].get<std::string>();
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) return bad();
        filter.extensions.push_back(ext.get<std::string>());
      }
      request.filters.push_back(std::move(filter));
    }
  }
  return request;
}

// The dialog's answer has three levels: a failure is forwarded, no selection gives null, and
// otherwise there is a list of paths.
IpcReply run(const Call& call, bool save) {
  auto request = request_of(call, save);
  if (!request) return forward_error(request);
  auto chosen = call.app.window_system().file_dialog(*request);
  if (!chosen) return forward_error(chosen);
  if (!*chosen) return OrderedJson(nullptr);
  // The reply's shape follows the request, not the number of paths: with multiple, one chosen file
  // still comes back as an array of one.
  if (request->multiple) {
    OrderedJson out = OrderedJson::array();
    for (const auto& path : **chosen) out.push_back(path);
    return out;
  }
  // An empty list has no front element to read, so it is answered with null like no selection.
  if ((*chosen)->empty()) return OrderedJson(nullptr);
  return OrderedJson((*chosen)->front());
}

IpcReply open(const Call& call) { return run(call, false); }
IpcReply save(const Call& call) { return run(call, true); }

constexpr std::array kCommands{Command{"open", open}, Command{"save", save}};

}  // namespace dialog_service

std::span<const Command> dialog_commands() { return dialog_service::kCommands; }

}  // namespace nolvo::host::services
