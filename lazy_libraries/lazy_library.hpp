#pragma once
// Shared libraries opened when a command first needs them rather than at process start, so
// start-up does not pay for loading and relocating them (and everything they link).
//
// A module lists the library's functions it calls:
//   NOLVO_LAZY_LIBRARY(zip, "libzip.so.4")
//   NOLVO_LAZY_FUNCTION(zip, zip_fdopen)
// and links the library's headers only. Each listed name becomes a hidden two-instruction
// trampoline in this program: the first call (from any thread) opens the library, looks the
// function up and continues into it with the caller's arguments untouched, so any signature,
// variadic ones too, is forwarded; later calls jump straight through. A library or function
// that cannot be found ends the process with a message, as the loader would have at start-up.
// Hidden: other shared libraries of the process keep calling the real functions. A function
// called but not listed fails the link. Functions only (data a library exports needs the library
// linked as before). x86-64 only.

#include <mutex>

namespace nolvo {

class LazyLibrary {
 public:
  // `soname` is the library's run-time name, e.g. "libzip.so.4"; nothing is opened yet.
  explicit constexpr LazyLibrary(const char* soname) : soname_(soname) {}
  LazyLibrary(const LazyLibrary&) = delete;
  LazyLibrary& operator=(const LazyLibrary&) = delete;

  // The address of `name` in the library or the libraries it links, opening it on the first
  // call (thread-safe); null when the library or the symbol cannot be found. The library stays
  // loaded for good.
  void* symbol(const char* name);

 private:
  const char* soname_;
  std::once_flag opened_;
  void* handle_ = nullptr;
};

}  // namespace nolvo

#if !defined(__x86_64__)
#error "the lazy-library trampolines are written for x86-64"
#endif

// Defines the library object `id` (constant-initialised, so usable before static constructors).
#define NOLVO_LAZY_LIBRARY(id, soname)                                          \
  extern "C" {                                                                  \
  constinit ::nolvo::LazyLibrary nolvo_lazy_library_##id{soname};              \
  }                                                                             \
  asm(".hidden nolvo_lazy_library_" #id);

// Defines `name` as a trampoline into library `id`. The name is macro-expanded first, so
// renamed entry points (ICU's versioned names) come out as the library exports them. The record
// holds the jump target (the resolver until resolved), the name and the library. Each
// trampoline has a section of its own, named as the compiler names a function's, so that the
// link can place it by name beside the code that calls it (nolvo_hot_code_order).
#define NOLVO_LAZY_FUNCTION(id, name) NOLVO_LAZY_FUNCTION_(id, name)
#define NOLVO_LAZY_FUNCTION_(id, name)                                                   \
  asm(".pushsection .text." #name ",\"ax\",@progbits\n"                                  \
      ".globl " #name "\n"                                                               \
      ".hidden " #name "\n"                                                              \
      ".type " #name ", @function\n" #name ":\n"                                         \
      "  leaq .Lnolvo_lazy_record_" #name "(%rip), %r11\n"                               \
      "  jmpq *(%r11)\n"                                                                 \
      ".size " #name ", .-" #name "\n"                                                   \
      ".section .data\n"                                                                 \
      ".balign 8\n"                                                                      \
      ".Lnolvo_lazy_record_" #name ":\n"                                                 \
      "  .quad nolvo_lazy_bounce\n"                                                      \
      "  .quad .Lnolvo_lazy_name_" #name "\n"                                            \
      "  .quad nolvo_lazy_library_" #id "\n"                                             \
      ".section .rodata\n"                                                               \
      ".Lnolvo_lazy_name_" #name ": .asciz \"" #name "\"\n"                              \
      ".popsection\n");
