#include "src/global_search/internal/stale_documents.hpp"

#include <functional>
#include <string>
#include <unordered_set>

#include "platform/fs.hpp"

namespace nolvo::global_search {
namespace {

obrinda::schema::Term path_term(const IndexedPath& index, std::string_view text) {
  return obrinda::schema::Term::from_field_text(obrinda::schema::Field{index.fields.path}, text);
}

// Whether a live document's path is exactly `path`.
Result<bool> has_live_path(const IndexedPath& index, std::string_view path) {
  bool found = false;
  auto walked = obrinda::reader::visit_live_terms_with_prefix(index.searcher, path_term(index, path),
                                                              [&](std::string_view key) {
                                                                found = key == path;
                                                                return false;  // the path itself comes first
                                                              });
  if (!walked) return fail(obrinda::core::format_index_error(walked.error()));
  return found;
}

// Whether a live document's path starts with `prefix`.
Result<bool> has_live_path_below(const IndexedPath& index, std::string_view prefix) {
  bool found = false;
  auto walked = obrinda::reader::visit_live_terms_with_prefix(index.searcher, path_term(index, prefix),
                                                              [&](std::string_view) {
                                                                found = true;
                                                                return false;
                                                              });
  if (!walked) return fail(obrinda::core::format_index_error(walked.error()));
  return found;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};
using PathSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Whether an ancestor of `path` strictly below the folder (whose prefix is `below` long) is in
// `dropped`.
bool below_dropped(std::string_view path, size_t below, const PathSet& dropped) {
  if (dropped.empty()) return false;
  for (size_t slash = path.find('/', below); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    if (dropped.contains(path.substr(0, slash))) return true;
  }
  return false;
}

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
  auto under = has_live_path_below(index, below);
  if (!under) return forward_error(under);
  if (*own) index.writer.delete_term_documents(path_term(index, path));
  if (*under) index.writer.delete_term_prefix_documents(path_term(index, below));
  return *own || *under;
}

Result<BelowFolder> delete_vanished_documents_below(const IndexedPath& index, std::string_view folder,
                                                    const IgnoreMatcher& ignore) {
  BelowFolder out;
  auto own = has_live_path(index, folder);
  if (!own) return forward_error(own);
  out.own_document = *own;
  const std::string below = path_below_prefix(folder);
  // Paths whose entry is gone or no longer indexable: everything below them is gone for the index
  // too, without asking the disk.
  PathSet dropped;
  auto drop = [&](std::string_view path) {
    index.writer.delete_term_documents(path_term(index, path));
    out.changed = true;
  };
  auto walked = obrinda::reader::visit_live_terms_with_prefix(
      index.searcher, path_term(index, below), [&](std::string_view path) {
        if (path.size() == below.size()) {
          // The folder's own document under the other spelling; the run writes it anew.
          out.own_document = true;
          drop(path);
          return true;
        }
        if (below_dropped(path, below.size(), dropped)) {
          drop(path);
          return true;
        }
        bool vanished = matches_ignored_path(ignore, path);
        if (!vanished) {
          auto meta = platform::fs().metadata(path, platform::Follow::kNo);
          // An entry that cannot be read for another reason (access denied) keeps its document.
          vanished = meta ? meta->is_reparse_point() : platform::is_not_found(meta.error());
        }
        if (vanished) {
          drop(path);
          dropped.emplace(path);
        }
        return true;
      });
  if (!walked) return fail(obrinda::core::format_index_error(walked.error()));
  return out;
}

}  // namespace nolvo::global_search
