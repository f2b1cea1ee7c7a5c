// The out-of-line part of fmt: the definitions its headers declare (vformat and the rest), and
// the locale helpers its inline code refers to, instantiated for char.
#include <fmt/format-inl.h>

namespace fmt::detail {
template locale_ref::locale_ref(const std::locale& loc);
template auto locale_ref::get<std::locale>() const -> std::locale;
template auto thousands_sep_impl(locale_ref) -> thousands_sep_result<char>;
template auto decimal_point_impl(locale_ref) -> char;
}  // namespace fmt::detail
