#pragma once
// A large answer on its way to the page: cut into pieces the page fetches at once from our
// scheme, each compressed on its own (see fetchAnswer in the bridge script).

#include <string>
#include <string_view>
#include <vector>

namespace nolvo::host::gtk {

// Where `text` is cut into at most `max_parts` pieces of at least `min_part` bytes: the ends of
// the pieces, in order, the last one text.size(). A cut never falls inside a UTF-8 sequence, so
// each piece decodes on its own. Requires: max_parts >= 1, min_part >= 4.
std::vector<size_t> answer_part_ends(std::string_view text, size_t max_parts, size_t min_part);

// The pieces of `text` cut at `ends`, each compressed in the zlib format (what the page's
// DecompressionStream("deflate") reads), compressed side by side.
std::vector<std::string> compressed_answer_pieces(std::string_view text, const std::vector<size_t>& ends);

}  // namespace nolvo::host::gtk
