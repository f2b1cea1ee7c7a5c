#include "src/global_search/internal/stale_documents.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/fs.hpp"
#include "platform/path_policy.hpp"

namespace nolvo::global_search {
namespace {

obrinda::schema::Term path_term(const IndexedPath& index, std::string_view text) {
  return obrinda::schema::Term::from_field_text(obrinda::schema::Field{index.fields.path}, text);
}

// The first path, in byte order, of a live document whose path starts with `prefix`.
Result<std::optional<std::string>> first_live_path(const IndexedPath& index, std::string_view prefix) {
  std::optional<std::string> first;
  auto walked = obrinda::reader::visit_live_terms_with_prefix(index.searcher, path_term(index, prefix),
                                                              [&](std::string_view path) {
                                                                first.emplace(path);
                                                                return false;
                                                              });
  if (!walked) return fail(obrinda::core::format_index_error(walked.error()));
  return first;
}

// Whether a live document's path is exactly `path` (the first one starting with it, if any).
Result<bool> has_live_path(const IndexedPath& index, std::string_view path) {
  auto first = first_live_path(index, path);
  if (!first) return forward_error(first);
  return *first == path;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Whether `path` lies below the folder `dir`.
bool lies_below(std::string_view path, std::string_view dir) {
  return path.size() > dir.size() && platform::is_at_or_below(path, dir);
}

// Tells which documents below one folder name entries that are gone, taking the documents in
// byte order. A folder's descendants come together in that order, so the listings of the folders
// on the way down are kept as a stack, and each folder is listed once: a file is found in its
// folder's listing, without a call of its own. Folders and items of unknown kind are asked for
// their own metadata, which also tells a link or a mount point that took a folder's place.
class VanishedEntries {
 public:
  VanishedEntries(std::string_view folder, const IgnoreMatcher& ignore) : ignore_(ignore) {
    stack_.push_back(list_folder(std::string(folder)));
  }

  // Requires: `path` lies below the folder, and comes after the paths asked before in byte order.
  bool vanished(std::string_view path) {
    if (matches_ignored_path(ignore_, path)) return true;
    const Listing& folder = listing_for(platform::parent_of(path));
    if (folder.state == Listing::kGone) return true;
    if (folder.state == Listing::kListed) {
      auto it = folder.items.find(path.substr(path.rfind('/') + 1));
      if (it == folder.items.end() || it->second == platform::ItemKind::kLink) return true;
      if (it->second == platform::ItemKind::kFile) return false;
    }
    return entry_state(path) == kGone;
  }

 private:
  // At most this many names of one folder are kept; a larger folder's items are asked one by one.
  static constexpr size_t kMaxListed = 100'000;

  struct Listing {
    enum State { kListed, kGone, kUnknown };  // kUnknown: could not be listed
    std::string path;
    State state = kUnknown;
    std::unordered_map<std::string, platform::ItemKind, TextHash, std::equal_to<>> items;
  };

  enum EntryState { kThere, kGone, kUnknown };

  // An entry as itself (links not followed): gone when nothing is there or a link or mount point
  // took its place; unknown when it cannot be read (access denied), which keeps its document.
  static EntryState entry_state(std::string_view path) {
    auto meta = platform::fs().metadata(path, platform::Follow::kNo);
    if (!meta) return platform::is_not_found(meta.error()) ? kGone : kUnknown;
    return meta->is_reparse_point() ? kGone : kThere;
  }

  static Listing list_folder(std::string path) {
    Listing out;
    out.path = std::move(path);
    bool too_many = false;
    auto listed = platform::fs().list_dir_kinds(out.path, [&](std::string_view name, platform::ItemKind kind) {
      if (too_many) return;
      if (out.items.size() == kMaxListed) {
        too_many = true;
        out.items.clear();
        return;
      }
      out.items.emplace(name, kind);
    });
    if (!listed) {
      out.state = platform::is_not_found(listed.error()) ? Listing::kGone : Listing::kUnknown;
      out.items.clear();
    } else {
      out.state = too_many ? Listing::kUnknown : Listing::kListed;
    }
    return out;
  }

  // The listing of `dir` (at or below the folder), listing the folders from the deepest one
  // kept down to it.
  const Listing& listing_for(std::string_view dir) {
    while (stack_.size() > 1 && stack_.back().path != dir && !lies_below(dir, stack_.back().path)) stack_.pop_back();
    while (stack_.back().path != dir) {
      const Listing& above = stack_.back();
      // The next component begins at `start`; a component is never empty, so each level is
      // longer than the one above it.
      const size_t start = above.path.back() == '/' ? above.path.size() : above.path.size() + 1;
      const std::string level(dir.substr(0, std::min(dir.find('/', start + 1), dir.size())));
      if (above.state == Listing::kGone) {
        Listing gone;
        gone.path = level;
        gone.state = Listing::kGone;
        stack_.push_back(std::move(gone));
        continue;
      }
      const EntryState state = entry_state(level);
      if (state == kThere) {
        stack_.push_back(list_folder(level));
      } else {
        Listing unlisted;
        unlisted.path = level;
        unlisted.state = state == kGone ? Listing::kGone : Listing::kUnknown;
        stack_.push_back(std::move(unlisted));
      }
    }
    return stack_.back();
  }

  const IgnoreMatcher& ignore_;
  std::vector<Listing> stack_;  // the folder, then folders below it down to the last one asked
};

}  // namespace

std::string path_below_prefix(std::string_view path) {
  std::string prefix(path);
  if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
  return prefix;
}

Result<bool> delete_documents_at_and_below(const IndexedPath& index, std::string_view path) {
  const std::string below = path_below_prefix(path);
  auto own = has_live_path(index, path);
  if (!own) return forward_error(own);
  auto under = first_live_path(index, below);
  if (!under) return forward_error(under);
  if (*own) index.writer.delete_term_documents(path_term(index, path));
  if (under->has_value()) index.writer.delete_term_prefix_documents(path_term(index, below));
  return *own || under->has_value();
}

Result<BelowFolder> delete_vanished_documents_below(const IndexedPath& index, std::string_view folder,
                                                    const IgnoreMatcher& ignore) {
  BelowFolder out;
  auto own = has_live_path(index, folder);
  if (!own) return forward_error(own);
  out.own_document = *own;
  const std::string below = path_below_prefix(folder);
  VanishedEntries entries(folder, ignore);
  auto walked = obrinda::reader::visit_live_terms_with_prefix(
      index.searcher, path_term(index, below), [&](std::string_view path) {
        // The folder's own document under the other spelling is dropped; the run writes it anew.
        const bool own = path.size() == below.size();
        if (own) out.own_document = true;
        if (own || entries.vanished(path)) {
          index.writer.delete_term_documents(path_term(index, path));
          out.changed = true;
        }
        return true;
      });
  if (!walked) return fail(obrinda::core::format_index_error(walked.error()));
  return out;
}

}  // namespace nolvo::global_search
