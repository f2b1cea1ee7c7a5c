#pragma once
// Our stand-in for the shell's file associations (AssocQueryStringW and SHAssocEnumHandlers with
// IAssocHandler). The Linux backend reads GIO's applications: ".ext" is the content type guessed
// from the name, "Folder" and "Directory" are inode/directory, a handler's name is its desktop
// id and its UI name the display name. There are no indirect resource strings. The fake is
// scriptable.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/mutex.hpp"
#include "platform/com_error.hpp"
#include "platform/shell_namespace.hpp"

namespace nolvo::platform {

enum class AssocString : uint32_t {
  kExecutable = 2,       // ASSOCSTR_EXECUTABLE
  kFriendlyAppName = 4,  // ASSOCSTR_FRIENDLYAPPNAME
};

enum class AssocFilter : uint32_t {
  kNone = 0,         // ASSOC_FILTER_NONE
  kRecommended = 1,  // ASSOC_FILTER_RECOMMENDED
};

struct AssocIconLocation {
  std::string path;
  int32_t index = 0;
};

// One IAssocHandler. Texts are UTF-8; nothing stands for a null pointer.
class AssocHandler {
 public:
  virtual ~AssocHandler() = default;
  virtual ComResult<std::optional<std::string>> ui_name() = 0;
  virtual ComResult<std::optional<std::string>> name() = 0;
  virtual ComResult<std::optional<AssocIconLocation>> icon_location() = 0;
  // Invoke with the data object of `item`.
  virtual ComResult<void> invoke(const ItemId& item) = 0;
};

class Associations {
 public:
  virtual ~Associations() = default;
  // AssocQueryStringW(ASSOCF_NONE, what, assoc) into a buffer of `buffer_units` UTF-16 units:
  // the text, or nothing when the call fails or the text (with its terminator) does not fit.
  virtual std::optional<std::string> query_string(AssocString what, std::string_view assoc, size_t buffer_units) = 0;
  // SHAssocEnumHandlers(type, filter), every handler the enumerator yields in order.
  virtual ComResult<std::vector<std::unique_ptr<AssocHandler>>> enum_handlers(std::string_view type,
                                                                             AssocFilter filter) = 0;
  // SHLoadIndirectString into `buffer_units` units; nothing when it does not resolve.
  virtual std::optional<std::string> load_indirect_string(std::string_view text, size_t buffer_units) = 0;
};

// The GIO backend. Executable: the default application's program found on PATH; friendly name:
// its display name; recommended and all handlers: GIO's lists for the type; icon location: the
// PNG of the application's icon at 32 px from the icon theme; Invoke: g_app_info_launch.
Associations& real_associations();

// The content type GIO gives an association type: ".ext" by name, "Folder" and "Directory"
// inode/directory; nothing for anything else.
std::optional<std::string> content_type_of(std::string_view assoc);

// The themed icon names of the application whose Exec program is the executable `path` (found
// on PATH when Exec names it bare); empty when no application runs it.
std::vector<std::string> application_icon_names(std::string_view path);

// A scripted table of associations. Handlers are listed per type and filter in the order added.
class FakeAssociations : public Associations {
 public:
  struct Handler {
    std::optional<std::string> ui_name;
    std::optional<std::string> name;
    std::optional<AssocIconLocation> icon;
    ComResult<void> invoke_result;
  };
  void set_string(AssocString what, std::string assoc, std::string value);
  void add_handler(std::string type, AssocFilter filter, Handler handler);
  void set_indirect(std::string text, std::string value);

  std::optional<std::string> query_string(AssocString what, std::string_view assoc, size_t buffer_units) override;
  ComResult<std::vector<std::unique_ptr<AssocHandler>>> enum_handlers(std::string_view type,
                                                                     AssocFilter filter) override;
  std::optional<std::string> load_indirect_string(std::string_view text, size_t buffer_units) override;

  // "{name}:{item path}" of every Invoke, in order.
  std::vector<std::string> invoked() const;
  void record_invoke(std::string line);

 private:

  mutable Mutex mu_;  // guards everything below
  std::map<std::pair<uint32_t, std::string>, std::string, std::less<>> strings_ NOLVO_GUARDED_BY(mu_);
  std::map<std::pair<std::string, uint32_t>, std::vector<Handler>> handlers_ NOLVO_GUARDED_BY(mu_);
  std::map<std::string, std::string, std::less<>> indirect_ NOLVO_GUARDED_BY(mu_);
  std::vector<std::string> invoked_ NOLVO_GUARDED_BY(mu_);
};

}  // namespace nolvo::platform
