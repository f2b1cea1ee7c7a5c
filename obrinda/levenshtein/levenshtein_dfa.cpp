#include "obrinda/levenshtein/levenshtein_dfa.hpp"

#include <algorithm>
#include <cassert>
#include <deque>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace obrinda::levenshtein {
namespace {

// The construction: a deterministic automaton over characters whose state is the last row of
// the edit-distance table between the query and the input read so far, restricted to the band
// of cells within the distance (cells beyond it are all "too far"), plus, with transpositions,
// the cells that a transposition completed by the next character could reach. Characters that
// do not occur in the query all act alike, so transitions are computed per distinct query
// character and once for "other". The byte automaton then walks UTF-8 sequences through
// intermediate states that only tell query characters apart from the rest.

constexpr std::uint32_t kDead = 0;

struct Band {
  std::uint32_t lo = 0;            // query position of the first cell
  std::vector<std::uint8_t> row;   // row[i - lo]: distance of query[0..i) to the input
  std::vector<std::uint8_t> swap;  // swap[i - lo]: value a transposition ending at i would give
};

std::string band_key(const Band& band) {
  std::string key(reinterpret_cast<const char*>(&band.lo), sizeof band.lo);
  key.append(band.row.begin(), band.row.end());
  key.append(band.swap.begin(), band.swap.end());
  return key;
}

std::uint8_t utf8_length(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The range of the byte after `lead`: excludes overlong forms, surrogates and > U+10FFFF.
std::pair<std::uint8_t, std::uint8_t> second_byte_range(std::uint8_t lead) {
  switch (lead) {
    case 0xE0: return {0xA0, 0xBF};
    case 0xED: return {0x80, 0x9F};
    case 0xF0: return {0x90, 0xBF};
    case 0xF4: return {0x80, 0x8F};
    default: return {0x80, 0xBF};
  }
}

std::string encode_utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The character automaton. State 0 is dead; in prefix form one state accepts everything.
class CharAutomaton {
 public:
  CharAutomaton(std::u32string query, std::uint8_t distance, bool transposition, bool prefix)
      : query_(std::move(query)), distance_(distance), far_(static_cast<std::uint8_t>(distance + 1)),
        transposition_(transposition), prefix_(prefix) {
    for (char32_t c : query_) {
      if (class_of_.emplace(c, static_cast<std::uint32_t>(chars_.size())).second) chars_.push_back(c);
    }
    other_ = static_cast<std::uint32_t>(chars_.size());
    states_.emplace_back();  // dead
    accepting_.push_back(false);
    if (prefix_) {
      sink_ = 1;
      states_.emplace_back();
      accepting_.push_back(true);
      index_.emplace("sink", sink_);
    }
    build();
  }

  std::uint32_t initial() const { return initial_; }
  std::uint32_t state_count() const { return static_cast<std::uint32_t>(states_.size()); }
  bool accepting(std::uint32_t state) const { return accepting_[state]; }
  std::uint32_t class_of(char32_t c) const {
    const auto it = class_of_.find(c);
    return it == class_of_.end() ? other_ : it->second;
  }
  std::uint32_t other() const { return other_; }
  std::uint32_t next(std::uint32_t state, std::uint32_t cls) const { return delta_[state * (other_ + 1) + cls]; }
  const std::vector<char32_t>& chars() const { return chars_; }

 private:
  std::uint32_t intern(Band band) {
    // Within the distance at the end of the query: in prefix form every extension matches.
    const std::size_t n = query_.size();
    if (band.row.empty()) return kDead;
    if (prefix_ && band.lo + band.row.size() == n + 1 && band.row.back() <= distance_) return sink_;
    auto [it, inserted] = index_.emplace(band_key(band), static_cast<std::uint32_t>(states_.size()));
    if (inserted) {
      accepting_.push_back(band.lo + band.row.size() == n + 1 && band.row.back() <= distance_);
      states_.push_back(std::move(band));
      pending_.push_back(it->second);
    }
    return it->second;
  }

  // Cells that are too far are dropped from both ends; nothing left is the dead state.
  Band trim(std::uint32_t lo, std::vector<std::uint8_t> row, std::vector<std::uint8_t> swap) const {
    std::size_t first = 0, last = row.size();
    while (first < last && row[first] > distance_ && swap[first] > distance_) ++first;
    while (last > first && row[last - 1] > distance_ && swap[last - 1] > distance_) --last;
    Band band;
    band.lo = lo + static_cast<std::uint32_t>(first);
    band.row.assign(row.begin() + first, row.begin() + last);
    band.swap.assign(swap.begin() + first, swap.begin() + last);
    return band;
  }

  std::uint8_t cell(const Band& band, std::int64_t i) const {
    if (i < band.lo || i >= static_cast<std::int64_t>(band.lo + band.row.size())) return far_;
    return band.row[i - band.lo];
  }
  std::uint8_t swap_cell(const Band& band, std::int64_t i) const {
    if (i < band.lo || i >= static_cast<std::int64_t>(band.lo + band.swap.size())) return far_;
    return band.swap[i - band.lo];
  }

  // One input character `c` (class `cls`); cells beyond the band stay too far.
  Band step(const Band& band, char32_t c, bool is_other) const {
    const std::int64_t n = static_cast<std::int64_t>(query_.size());
    const std::int64_t lo = band.lo;
    const std::int64_t hi = std::min<std::int64_t>(n, lo + static_cast<std::int64_t>(band.row.size()) + distance_);
    auto same = [&](std::int64_t i) { return !is_other && i >= 1 && i <= n && query_[i - 1] == c; };
    std::vector<std::uint8_t> row(hi - lo + 1, far_), swap(hi - lo + 1, far_);
    std::uint8_t left = far_;
    for (std::int64_t i = lo; i <= hi; ++i) {
      std::uint32_t v = cell(band, i) + 1u;
      if (i >= 1) {
        v = std::min<std::uint32_t>(v, left + 1u);
        v = std::min<std::uint32_t>(v, cell(band, i - 1) + (same(i) ? 0u : 1u));
        if (transposition_ && i >= 2 && same(i - 1)) v = std::min<std::uint32_t>(v, swap_cell(band, i));
      }
      left = static_cast<std::uint8_t>(std::min<std::uint32_t>(v, far_));
      row[i - lo] = left;
      if (transposition_ && i >= 2 && same(i)) {
        swap[i - lo] = static_cast<std::uint8_t>(std::min<std::uint32_t>(cell(band, i - 2) + 1u, far_));
      }
    }
    return trim(static_cast<std::uint32_t>(lo), std::move(row), std::move(swap));
  }

  void build() {
    const std::size_t n = query_.size();
    std::vector<std::uint8_t> row(n + 1), swap(n + 1, far_);
    for (std::size_t i = 0; i <= n; ++i) row[i] = static_cast<std::uint8_t>(std::min<std::size_t>(i, far_));
    initial_ = intern(trim(0, std::move(row), std::move(swap)));
    const std::uint32_t width = other_ + 1;
    delta_.assign(states_.size() * width, kDead);
    if (prefix_) std::fill(delta_.begin() + sink_ * width, delta_.begin() + (sink_ + 1) * width, sink_);
    while (!pending_.empty()) {
      const std::uint32_t state = pending_.front();
      pending_.pop_front();
      const Band band = states_[state];
      // Only query characters near the band can act differently from "other".
      const std::uint32_t other_next = intern(step(band, 0, true));
      std::vector<std::uint32_t> out(width, other_next);
      const std::size_t from = band.lo >= 2 ? band.lo - 2 : 0;
      const std::size_t to = std::min(n, band.lo + band.row.size() + distance_ + 1);
      std::unordered_set<std::uint32_t> done;
      for (std::size_t i = from; i < to; ++i) {
        const std::uint32_t cls = class_of_.at(query_[i]);
        if (done.insert(cls).second) out[cls] = intern(step(band, query_[i], false));
      }
      if (delta_.size() < states_.size() * width) delta_.resize(states_.size() * width, kDead);
      std::copy(out.begin(), out.end(), delta_.begin() + state * width);
    }
    delta_.resize(states_.size() * width, kDead);
  }

  std::u32string query_;
  std::uint8_t distance_;
  std::uint8_t far_;  // any value above the distance
  bool transposition_;
  bool prefix_;
  std::vector<char32_t> chars_;  // distinct query characters, by class
  std::unordered_map<char32_t, std::uint32_t> class_of_;
  std::uint32_t other_ = 0;
  std::vector<Band> states_;
  std::vector<bool> accepting_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::deque<std::uint32_t> pending_;
  std::vector<std::uint32_t> delta_;
  std::uint32_t initial_ = kDead;
  std::uint32_t sink_ = kDead;
};

// Expands the character automaton into bytes. Its states keep their numbers; states inside a
// UTF-8 sequence follow them.
class ByteExpansion {
 public:
  explicit ByteExpansion(const CharAutomaton& chars) : chars_(chars) {
    for (char32_t c : chars.chars()) {
      if (c < 0x80) continue;
      const std::string encoded = encode_utf8(c);
      for (std::size_t len = 1; len < encoded.size(); ++len) partials_.insert(encoded.substr(0, len));
    }
    const std::uint32_t count = chars.state_count();
    table_.transitions.assign(std::size_t{count} * 256, kDead);
    table_.within_distance.resize(count);
    for (std::uint32_t s = 0; s < count; ++s) table_.within_distance[s] = chars.accepting(s);
    for (std::uint32_t s = 1; s < count; ++s) {
      for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::uint8_t len = utf8_length(byte);
        std::uint32_t next = kDead;
        if (len == 1) next = chars.next(s, chars.class_of(byte));
        else if (len > 1) next = partial(s, std::string(1, static_cast<char>(byte)));
        table_.transitions[std::size_t{s} * 256 + b] = next;
      }
    }
    while (!pending_.empty()) {
      const Intermediate at = pending_.front();
      pending_.pop_front();
      fill(at);
    }
    table_.initial_state = chars.initial();
  }

  DfaTable take() { return std::move(table_); }

 private:
  // Inside a sequence: either a prefix of a query character's encoding read after `state`, or
  // `remaining` more bytes of any other character, then `target`.
  struct Intermediate {
    std::uint32_t id = 0;
    std::uint32_t state = 0;  // prefix form: the state before the sequence
    std::string bytes;        // prefix form: the bytes read; empty in the generic form
    std::uint32_t target = 0;
    std::uint8_t remaining = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;
  };

  std::uint32_t add(Intermediate at, std::string key) {
    auto [it, inserted] = index_.emplace(std::move(key), 0);
    if (!inserted) return it->second;
    at.id = static_cast<std::uint32_t>(table_.within_distance.size());
    it->second = at.id;
    table_.within_distance.push_back(false);
    table_.transitions.resize(table_.transitions.size() + 256, kDead);
    const std::uint32_t id = at.id;
    pending_.push_back(std::move(at));
    return id;
  }

  // The state after the bytes `read` of a sequence begun in `state`.
  std::uint32_t partial(std::uint32_t state, std::string read) {
    const auto lead = static_cast<std::uint8_t>(read[0]);
    const std::uint8_t len = utf8_length(lead);
    if (read.size() == len) {
      const auto decoded = decode_utf8(read);
      return chars_.next(state, chars_.class_of((*decoded)[0]));
    }
    const auto [lo, hi] = read.size() == 1 ? second_byte_range(lead) : std::pair<std::uint8_t, std::uint8_t>{0x80, 0xBF};
    if (partials_.count(read) != 0) {
      std::string key = "p";
      key.append(reinterpret_cast<const char*>(&state), sizeof state);
      key += read;
      Intermediate at;
      at.state = state;
      at.bytes = std::move(read);
      at.lo = lo;
      at.hi = hi;
      return add(std::move(at), std::move(key));
    }
    return generic(chars_.next(state, chars_.other()), static_cast<std::uint8_t>(len - read.size()), lo, hi);
  }

  std::uint32_t generic(std::uint32_t target, std::uint8_t remaining, std::uint8_t lo, std::uint8_t hi) {
    if (target == kDead) return kDead;  // nothing after it can match: prune now
    std::string key = "g";
    key.append(reinterpret_cast<const char*>(&target), sizeof target);
    key += static_cast<char>(remaining);
    key += static_cast<char>(lo);
    key += static_cast<char>(hi);
    Intermediate at;
    at.target = target;
    at.remaining = remaining;
    at.lo = lo;
    at.hi = hi;
    return add(std::move(at), std::move(key));
  }

  void fill(const Intermediate& at) {
    for (int b = at.lo; b <= at.hi; ++b) {
      std::uint32_t next;
      if (at.bytes.empty()) {
        next = at.remaining == 1 ? at.target : generic(at.target, static_cast<std::uint8_t>(at.remaining - 1), 0x80, 0xBF);
      } else {
        next = partial(at.state, at.bytes + static_cast<char>(b));
      }
      table_.transitions[std::size_t{at.id} * 256 + b] = next;
    }
  }

  const CharAutomaton& chars_;
  std::unordered_set<std::string> partials_;  // proper prefixes of non-ASCII query characters
  std::unordered_map<std::string, std::uint32_t> index_;
  std::deque<Intermediate> pending_;
  DfaTable table_;
};

}  // namespace

bool DfaTable::accepts(std::string_view key) const {
  std::uint32_t state = initial_state;
  for (char c : key) {
    state = next(state, static_cast<std::uint8_t>(c));
    if (state == kDead) return false;
  }
  return within_distance[state];
}

LevenshteinAutomatonBuilder::LevenshteinAutomatonBuilder(std::uint8_t distance, bool transposition_cost_one)
    : distance_(distance), transposition_cost_one_(transposition_cost_one) {
  assert(distance <= kMaxDistance);
}

std::optional<DfaTable> LevenshteinAutomatonBuilder::build_dfa(std::string_view query) const {
  return build(query, false);
}

std::optional<DfaTable> LevenshteinAutomatonBuilder::build_prefix_dfa(std::string_view query) const {
  return build(query, true);
}

std::optional<DfaTable> LevenshteinAutomatonBuilder::build(std::string_view query, bool prefix) const {
  auto chars = decode_utf8(query);
  if (!chars || chars->size() > kMaxQueryChars) return std::nullopt;
  const CharAutomaton automaton(std::move(*chars), distance_, transposition_cost_one_, prefix);
  ByteExpansion bytes(automaton);
  return bytes.take();
}

std::string encode_utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) out += encode_utf8(c);
  return out;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    const std::uint8_t len = utf8_length(lead);
    if (len == 0 || i + len > text.size()) return std::nullopt;
    if (len == 1) {
      out.push_back(lead);
      ++i;
      continue;
    }
    const auto [lo, hi] = second_byte_range(lead);
    char32_t c = lead & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
      const auto byte = static_cast<std::uint8_t>(text[i + k]);
      const std::uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (byte < min || byte > max) return std::nullopt;
      c = (c << 6) | (byte & 0x3F);
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

std::uint32_t edit_distance(std::u32string_view a, std::u32string_view b, bool transposition_cost_one) {
  const std::size_t n = a.size(), m = b.size();
  std::vector<std::vector<std::uint32_t>> d(n + 1, std::vector<std::uint32_t>(m + 1));
  for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<std::uint32_t>(i);
  for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<std::uint32_t>(j);
  for (std::size_t i = 1; i <= n; ++i) {
    for (std::size_t j = 1; j <= m; ++j) {
      std::uint32_t v = std::min(d[i - 1][j] + 1, d[i][j - 1] + 1);
      v = std::min(v, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0u : 1u));
      if (transposition_cost_one && i >= 2 && j >= 2 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        v = std::min(v, d[i - 2][j - 2] + 1);
      }
      d[i][j] = v;
    }
  }
  return d[n][m];
}

}  // namespace obrinda::levenshtein
