#pragma once
// The footer that ends every file written through the managed directory: the writer's version
// and the CRC-32 of the body as compact JSON, that text's length (u32 LE) and the magic 1337
// (u32 LE). Readers split it off and refuse index formats this engine does not read.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "obrinda/common/file_slice.hpp"
#include "obrinda/core/json_error.hpp"
#include "obrinda/core/version.hpp"
#include "obrinda/directory/internal/directory.hpp"
#include "obrinda/directory/write_handle.hpp"

namespace obrinda::directory {

inline constexpr std::uint32_t kFooterMagic = 1337;
// A longer footer text is refused: no footer is ever that big, so the file is damaged.
inline constexpr std::uint32_t kFooterMaxLen = 50'000;

struct Footer {
  core::Version version;
  std::uint32_t crc = 0;

  friend bool operator==(const Footer&, const Footer&) = default;
};

// {"version":{"major":M,"minor":m,"patch":p,"index_format_version":F},"crc":C}
std::string footer_to_json(const Footer& footer);
// The footer record as an object (members in any order) or an array [version, crc]; Version
// likewise, with all four members; every number an integer from 0 to 2^32 - 1.
core::JsonResult<Footer> parse_footer_json(std::string_view text);

// The sink between a WriteHandle and the wrapped directory's sink: counts the CRC-32 of every
// byte the wrapped sink accepts and, on terminate(), appends the footer of this engine's
// version and terminates the wrapped sink.
class FooterWriter final : public TerminatingWrite {
 public:
  explicit FooterWriter(std::unique_ptr<TerminatingWrite> sink);

  common::IoResult<std::size_t> write(std::span<const std::uint8_t> bytes) override;
  common::IoResult<void> flush() override;
  // If writing the footer fails, the wrapped sink is released unterminated.
  common::IoResult<void> terminate() override;

 private:
  std::uint32_t crc_ = 0;  // running CRC-32 of the body
  std::unique_ptr<TerminatingWrite> sink_;  // null after terminate()
};

// (footer, body) of a whole file. Checks in this order: length below 4, below 8, magic, footer
// length above 50,000, footer longer than the file, footer text. The checksum is not verified.
common::IoResult<std::pair<Footer, common::FileSlice>> read_file_footer(const common::FileSlice& file);

// The body of `path` opened through `directory`, its footer split off and checked: an I/O error
// of the footer becomes IoError with the path; an index format outside 4..7 is
// IncompatibleIndex.
std::expected<common::FileSlice, core::OpenReadError> open_read_with_footer_check(
    const Directory& directory, std::string_view path);

}  // namespace obrinda::directory
