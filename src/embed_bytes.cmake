# cmake -DINPUT=file -DOUTPUT=header -DNAME=identifier -P embed_bytes.cmake
# Writes a header holding the bytes of INPUT, unchanged, as `inline constexpr char NAME[]` (with a
# terminating zero that is not part of the text) and `NAME_size`.
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
file(WRITE "${OUTPUT}.tmp"
  "#pragma once\n// Generated from ${INPUT}; do not edit.\n#include <cstddef>\n"
  "inline constexpr char ${NAME}[] = {${bytes}'\\0'};\n"
  "inline constexpr size_t ${NAME}_size = ${size};\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
