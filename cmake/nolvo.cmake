# Warnings for the project's own code.
set(NOLVO_WARNINGS -Wall -Wextra -Werror)

# Precompiled headers. Every library and test executable of ours force-includes one of four
# precompiled headers, each built once and shared (REUSE_FROM): the standard library for the
# engine (obrinda/), plus GoogleTest for its tests; the standard library, Asio, nlohmann-json and
# fmt for the application, plus GoogleTest for its tests. On by default in the CI build type only:
# g++ 12 loses libstdc++'s diagnostic pragmas in a precompiled header, so at -O2 false positives
# of -Warray-bounds come through, and ccache hashes the precompiled header, which g++ does not
# build byte for byte the same, so units would no longer hit the cache across checkouts. A unit
# that lacks an #include of a listed header still compiles with them; the dev build catches it.
if(CMAKE_BUILD_TYPE STREQUAL "CI" AND NOT NOLVO_SANITIZE)
  set(nolvo_pch_default ON)
else()
  set(nolvo_pch_default OFF)
endif()
option(NOLVO_PCH "Precompile the standard and third-party headers" ${nolvo_pch_default})

set(NOLVO_PCH_STD
  <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <expected> <filesystem>
  <functional> <map> <memory> <mutex> <optional> <span> <string> <string_view> <thread>
  <unordered_map> <utility> <vector>)
# The Asio headers of runtime/asio.hpp (<utility> above comes first, as there).
set(NOLVO_PCH_APP ${NOLVO_PCH_STD}
  <boost/asio/any_io_executor.hpp> <boost/asio/associated_executor.hpp>
  <boost/asio/async_result.hpp> <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp>
  <boost/asio/dispatch.hpp> <boost/asio/executor_work_guard.hpp> <boost/asio/io_context.hpp>
  <boost/asio/post.hpp> <boost/asio/redirect_error.hpp> <boost/asio/steady_timer.hpp>
  <boost/asio/strand.hpp> <boost/asio/this_coro.hpp> <boost/asio/use_awaitable.hpp>
  <nlohmann/json.hpp> <fmt/format.h>)
set(NOLVO_PCH_APP_DEPS nlohmann_json::nlohmann_json nolvo_fmt)
# GTK's flags carry -pthread, which defines _REENTRANT; a precompiled header is refused where a
# macro it tests differs, so every user of one and the header itself are compiled with it.
set(NOLVO_PCH_OPTIONS -pthread)

# nolvo_pch_holder(name DEPS ... HEADERS ...): an object library that only builds the precompiled
# header; a user links the same DEPS, so both are compiled with the same definitions.
function(nolvo_pch_holder name)
  cmake_parse_arguments(ARG "" "" "DEPS;HEADERS" ${ARGN})
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/nolvo_pch_holder.cpp)
  target_compile_options(${name} PRIVATE ${NOLVO_WARNINGS} ${NOLVO_PCH_OPTIONS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  target_precompile_headers(${name} PRIVATE ${ARG_HEADERS})
  set_property(TARGET ${name} PROPERTY NOLVO_PCH_DEPS ${ARG_DEPS})
endfunction()

if(NOLVO_PCH)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/nolvo_pch_holder.cpp CONTENT "// Builds a precompiled header.\n")
  nolvo_pch_holder(nolvo_pch_engine HEADERS ${NOLVO_PCH_STD})
  nolvo_pch_holder(nolvo_pch_engine_tests HEADERS ${NOLVO_PCH_STD} <gtest/gtest.h> DEPS GTest::gtest)
  nolvo_pch_holder(nolvo_pch_app HEADERS ${NOLVO_PCH_APP} DEPS ${NOLVO_PCH_APP_DEPS})
  nolvo_pch_holder(nolvo_pch_app_tests HEADERS ${NOLVO_PCH_APP} <gtest/gtest.h>
    DEPS ${NOLVO_PCH_APP_DEPS} GTest::gtest)
endif()

# nolvo_use_pch(target kind): `target` (in the current folder) uses the precompiled header of
# `kind` ("" for a library, "_tests" for a test executable), the engine's below obrinda/.
function(nolvo_use_pch target kind)
  if(NOT NOLVO_PCH)
    return()
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(folder MATCHES "^obrinda(/|$)")
    set(holder nolvo_pch_engine${kind})
  else()
    set(holder nolvo_pch_app${kind})
  endif()
  get_property(deps TARGET ${holder} PROPERTY NOLVO_PCH_DEPS)
  target_link_libraries(${target} PRIVATE ${deps})
  target_compile_options(${target} PRIVATE ${NOLVO_PCH_OPTIONS})
  target_precompile_headers(${target} REUSE_FROM ${holder})
endfunction()

# Unity builds: each library and test executable of ours compiles its sources in batches of
# NOLVO_UNITY_BATCH files, so the headers every unit includes are parsed once per batch. Sources of
# a target join a batch on their own (target_sources works too); a source with its own compile
# options or definitions stays apart, as does one marked SKIP_UNITY_BUILD_INCLUSION. Units of one
# target share a batch, so names in anonymous namespaces and file-level macros must not clash
# across the files of a target: shared test helpers belong in testing/.
# On in the ci preset only: batches of 16 units leave g++ less room to inline (its growth limits
# are per unit), which made indexing about 45% slower, so the builds that run or time the program
# compile file by file.
option(NOLVO_UNITY "Compile each target's sources in batches (unity build)" OFF)
set(NOLVO_UNITY_BATCH 16 CACHE STRING "Source files per unity batch")

function(nolvo_unity target)
  if(NOLVO_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
      UNITY_BUILD_BATCH_SIZE ${NOLVO_UNITY_BATCH})
    # g++ takes every file of a batch for a header and warns of classes there whose members use
    # an anonymous namespace (coroutine frames too); in a source file that is no fault.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
    endif()
  endif()
endfunction()

# nolvo_library(name SOURCES ... DEPS ...): a static library with the project's flags.
# The library's include root is the repository root, so headers are included as "folder/file.hpp".
function(nolvo_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE ${NOLVO_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  nolvo_use_pch(${name} "")
  nolvo_unity(${name})
endfunction()

# nolvo_tests(name SOURCES ... DEPS ... [LABELS ...] [LIBRARY_PCH]): one test executable per area,
# its cases discovered by ctest when the tests run. LIBRARY_PCH: its units include no GoogleTest
# (fuzz entry points) and take the libraries' precompiled header, which costs each unit about two
# seconds less to load than the tests' one.
# A test that needs the source or build folder gets it through nolvo_test_paths() on its own
# source file, so the other units compile the same in every checkout (compiler caches hit).
function(nolvo_tests name)
  cmake_parse_arguments(ARG "LIBRARY_PCH" "" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_compile_options(${name} PRIVATE ${NOLVO_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(ARG_LIBRARY_PCH)
    nolvo_use_pch(${name} "")
  else()
    nolvo_use_pch(${name} _tests)
  endif()
  nolvo_unity(${name})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
endfunction()

# Fuzzing. Every decoder of file bytes has a libFuzzer entry point, LLVMFuzzerTestOneInput, in
# <package>/fuzz/<name>_fuzz.cpp (helpers and the optional FuzzSeeds() in
# obrinda/common/fuzz/fuzz_support.hpp).
# nolvo_fuzz_target(name SOURCES ... DEPS ...):
#  - always: a gtest executable <name>_replay (label "fuzz") that feeds the entry point a few
#    thousand deterministic pseudo-random inputs and mutations of its seeds in well under a
#    second, so CI runs every decoder with g++. NOLVO_FUZZ_INPUT=<file> replays one input,
#    NOLVO_FUZZ_SCALE=<n> runs n times as many.
#  - with -DNOLVO_FUZZ=ON (clang only): also the libFuzzer binary <name>, run by hand:
#      apt-get install clang-16 libclang-rt-16-dev   # clang 14 lacks std::expected
#      cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
#        -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DNOLVO_FUZZ=ON
#      cmake --build build/fuzz --target vint_fuzz
#      build/fuzz/obrinda/common/vint_fuzz -max_total_time=300
#    The libFuzzer binary writes its FuzzSeeds() as corpus files into the folder named by
#    NOLVO_FUZZ_WRITE_SEEDS and exits; scripts/fuzz-all builds, seeds and runs every target.
option(NOLVO_FUZZ "Build libFuzzer binaries of nolvo_fuzz_target() (clang only)" OFF)
if(NOLVO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "NOLVO_FUZZ=ON needs clang (-DCMAKE_CXX_COMPILER=clang++-16)")
  endif()
  # Coverage for everything the fuzz binaries link, sanitizers for all. libstdc++ 12 offers
  # <expected> only at the C++20 concepts level, which clang 16 implements but does not announce.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
    -U__cpp_concepts -D__cpp_concepts=202002L)
  add_link_options(-fsanitize=address,undefined)
endif()
# Boost 1.74 detects coroutine support by compiler version and misses clang's with libstdc++.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  add_compile_definitions(BOOST_ASIO_HAS_CO_AWAIT BOOST_ASIO_HAS_STD_COROUTINE)
endif()

# The replay driver, compiled once for every <name>_replay; each names its case in a generated
# one-line source.
add_library(nolvo_fuzz_replay OBJECT ${PROJECT_SOURCE_DIR}/obrinda/common/fuzz/fuzz_replay.cpp)
target_include_directories(nolvo_fuzz_replay PRIVATE ${PROJECT_SOURCE_DIR})
target_compile_options(nolvo_fuzz_replay PRIVATE ${NOLVO_WARNINGS})
target_link_libraries(nolvo_fuzz_replay PRIVATE GTest::gtest)

function(nolvo_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  set(name_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_replay_name.cpp)
  file(CONFIGURE OUTPUT ${name_file} CONTENT "extern const char kFuzzReplayName[] = \"${name}\";\n")
  set_source_files_properties(${name_file} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  nolvo_tests(${name}_replay
    SOURCES ${ARG_SOURCES} ${name_file}
    DEPS ${ARG_DEPS} nolvo_fuzz_replay
    LABELS fuzz
    LIBRARY_PCH)
  # The replay's weak default FuzzSeeds() must stay in a unit apart from the fuzz file's own.
  set_target_properties(${name}_replay PROPERTIES UNITY_BUILD OFF)
  if(NOLVO_FUZZ)
    add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/obrinda/common/fuzz/fuzz_seeds.cpp)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
    target_compile_options(${name} PRIVATE ${NOLVO_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# nolvo_test_paths(file ...): defines NOLVO_SOURCE_DIR and NOLVO_BINARY_DIR for these sources.
function(nolvo_test_paths)
  set_property(SOURCE ${ARGN} DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR} APPEND PROPERTY COMPILE_DEFINITIONS
    NOLVO_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NOLVO_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# nolvo_link_statically(imported_target archive... [WITH item...]): `imported_target` links the
# named static archives (then the WITH items) instead of its shared library, for libraries that
# every start needs, whose loading costs more than their code. Each archive becomes the target
# nolvo_static_<archive> (e.g. nolvo_static_libz_a), which CMake knows to be static and so
# places after every user. The archives' symbols are kept out of each program's exports, so a
# shared library that loads the shared one keeps its own.
function(nolvo_link_statically target)
  cmake_parse_arguments(ARG "" "" "WITH" ${ARGN})
  set(archives)
  foreach(archive ${ARG_UNPARSED_ARGUMENTS})
    string(MAKE_C_IDENTIFIER "nolvo_static_${archive}" name)
    find_library(${name}_path NAMES ${archive} REQUIRED)
    add_library(${name} STATIC IMPORTED GLOBAL)
    set_target_properties(${name} PROPERTIES IMPORTED_LOCATION "${${name}_path}")
    list(APPEND archives ${name})
  endforeach()
  # Each archive needs the ones after it, the last the WITH items: CMake orders them so.
  set(needs ${ARG_WITH})
  list(REVERSE archives)
  foreach(name ${archives})
    set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${needs}")
    set(needs ${name})
  endforeach()
  list(REVERSE archives)
  list(JOIN ARG_UNPARSED_ARGUMENTS ":" excluded)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${archives}")
  else()
    # An UNKNOWN imported library (a find module's) always links its location: the first archive,
    # named again through its static target so that CMake places it after every user.
    list(GET archives 0 first)
    set_target_properties(${target} PROPERTIES IMPORTED_LOCATION "${${first}_path}" IMPORTED_CONFIGURATIONS ""
      IMPORTED_LOCATION_RELEASE "${${first}_path}" IMPORTED_LOCATION_DEBUG "${${first}_path}"
      INTERFACE_LINK_LIBRARIES "${archives}")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY INTERFACE_LINK_OPTIONS "LINKER:--exclude-libs,${excluded}")
endfunction()

# nolvo_static_runtime(target): the program links the C++ runtime (libstdc++, libgcc) in, rather
# than loading and relocating them at every start. For programs that load no C++ library at start;
# a C++ library opened later brings its own shared copy, and no C++ object crosses between them
# (lazily loaded libraries are called through their C interfaces). Sanitized builds keep the shared
# runtime, which the sanitizers' interceptors expect.
function(nolvo_static_runtime target)
  if(NOT NOLVO_SANITIZE)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc)
  endif()
endfunction()

# nolvo_hot_code_order(target list): `target` places the functions named in `list` (symbol names,
# one a line, '#' for comments; made by scripts/hot-code-order) first and side by side in its
# code, in the list's order. A program's code is mapped from its file in blocks of up to 64 KB or
# more around each page it runs, so the functions one job runs, spread through megabytes of code,
# kept most of the code resident; side by side they fill a few blocks. Needs each function in a
# section of its own (-ffunction-sections, set in the top CMakeLists.txt for these builds) and
# ld.bfd, which takes the order as a linker script of input sections; names that no longer exist
# match nothing and cost nothing. A line "archive.a:member.o" names a member of an archive (a C
# library's, libgcc's, libstdc++'s or one of ours), "file.o" an object (the start file): its code
# and its read-only data (constants and strings, "strings" for these alone) are placed as well,
# the data side by side after the rest of .rodata. The CI and sanitized builds link as before.
function(nolvo_hot_code_order target list)
  if(CMAKE_BUILD_TYPE STREQUAL "CI" OR NOLVO_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU"
     OR NOLVO_HAVE_LLD)
    return()
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} names REGEX "^[^#]")
  set(statements)
  set(data)
  set(strings ".rodata.str1.1 .rodata.str1.8 .rodata.str1.16 .rodata.str1.32 .rodata.cst4 .rodata.cst8 .rodata.cst16 .rodata.cst32")
  foreach(line ${names})
    if(line MATCHES "^([^ ]+) strings$")
      set(name ${CMAKE_MATCH_1})
      set(member_data ${strings})
    else()
      set(name ${line})
      set(member_data "${strings} .rodata")
    endif()
    if(name MATCHES "^([^:]+\\.a):([^:]+)$" OR name MATCHES "^([^:]+\\.o)$")
      # A member of an archive (a C library's, compiled without a section per function, or one
      # of ours, whose data has none) or an object linked whole (the start file): its code and
      # its constants and strings; "strings" leaves its large tables in place.
      set(pattern "*${name}")
      string(APPEND statements "    ${pattern}(.text)\n")
      string(APPEND data "    ${pattern}(${member_data})\n")
    elseif(name MATCHES "^(.*)\\.cold$")
      string(APPEND statements "    *(.text.unlikely.${CMAKE_MATCH_1})\n")
    else()
      string(APPEND statements "    *(.text.${name} .text.startup.${name})\n")
      # Its jump tables and, for an inline function, its strings.
      string(APPEND data "    *(.rodata.${name} .rodata.${name}.str1.1 .rodata.${name}.str1.8)\n")
    endif()
  endforeach()
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}-hot-code.ld)
  file(CONFIGURE OUTPUT ${script} CONTENT
    "/* Made by nolvo_hot_code_order from ${list}. */\nSECTIONS\n{\n  .text.hot_first :\n  {\n${statements}  }\n}\nINSERT BEFORE .text;\nSECTIONS\n{\n  .rodata.hot_first :\n  {\n${data}  }\n}\nINSERT AFTER .rodata;\n" @ONLY)
  target_link_options(${target} PRIVATE "LINKER:-T,${script}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script})
endfunction()
