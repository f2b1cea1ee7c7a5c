#include "host/gtk/answer_pieces.hpp"

#include <zlib.h>

#include <algorithm>
#include <thread>

namespace nolvo::host::gtk {

std::vector<size_t> answer_part_ends(std::string_view text, size_t max_parts, size_t min_part) {
  size_t parts = std::clamp<size_t>(text.size() / min_part, 1, max_parts);
  std::vector<size_t> ends;
  size_t at = 0;
  for (size_t i = 1; i < parts; ++i) {
    size_t end = text.size() * i / parts;
    // Back to the start of a UTF-8 sequence (at most three continuation bytes).
    while (end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    if (end <= at) continue;
    ends.push_back(end);
    at = end;
  }
  ends.push_back(text.size());
  return ends;
}

namespace {

// Level 1: listings are repetitive enough that the fastest level already takes nine tenths off,
// and a slower one would cost more time than the smaller body saves.
std::string compress_answer_piece(std::string_view piece) {
  std::string out(compressBound(static_cast<uLong>(piece.size())), '\0');
  uLongf size = static_cast<uLongf>(out.size());
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(piece.data()),
                static_cast<uLong>(piece.size()), 1) != Z_OK) {
    return {};
  }
  out.resize(size);
  out.shrink_to_fit();
  return out;
}

}  // namespace

std::vector<std::string> compressed_answer_pieces(std::string_view text, const std::vector<size_t>& ends) {
  std::vector<std::string> pieces(ends.size());
  std::vector<std::jthread> workers;
  size_t begin = 0;
  for (size_t i = 0; i < ends.size(); ++i) {
    std::string_view piece = text.substr(begin, ends[i] - begin);
    begin = ends[i];
    if (i + 1 == ends.size()) pieces[i] = compress_answer_piece(piece);
    else workers.emplace_back([&pieces, i, piece] { pieces[i] = compress_answer_piece(piece); });
  }
  workers.clear();  // joins them
  return pieces;
}

}  // namespace nolvo::host::gtk
