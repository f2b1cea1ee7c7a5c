#include "lazy_libraries/lazy_library.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace nolvo {

void* LazyLibrary::symbol(const char* name) {
  std::call_once(opened_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
  return handle_ ? ::dlsym(handle_, name) : nullptr;
}

namespace {

// The record of one trampoline, as NOLVO_LAZY_FUNCTION lays it out.
struct LazyRecord {
  void* target;
  const char* name;
  LazyLibrary* library;
};

}  // namespace

}  // namespace nolvo

// Called by nolvo_lazy_bounce with the record of the trampoline that was entered; answers the
// real function and stores it as the trampoline's target.
extern "C" __attribute__((visibility("hidden"))) void* nolvo_lazy_resolve(nolvo::LazyRecord* record) {
  void* function = record->library->symbol(record->name);
  if (!function) {
    const char* why = ::dlerror();
    std::fprintf(stderr, "cannot load the function %s: %s\n", record->name, why ? why : "not found");
    std::abort();
  }
  __atomic_store_n(&record->target, function, __ATOMIC_RELEASE);
  return function;
}

// The first call of a trampoline lands here with its record in r11 and the caller's arguments
// in their registers (and al, the vector-register count of a variadic call): they are saved,
// the function resolved, restored, and the call continues into the real function.
asm(".pushsection .text.nolvo_lazy_bounce,\"ax\",@progbits\n"
    ".globl nolvo_lazy_bounce\n"
    ".hidden nolvo_lazy_bounce\n"
    ".type nolvo_lazy_bounce, @function\n"
    "nolvo_lazy_bounce:\n"
    "  pushq %rdi\n"
    "  pushq %rsi\n"
    "  pushq %rdx\n"
    "  pushq %rcx\n"
    "  pushq %r8\n"
    "  pushq %r9\n"
    "  pushq %rax\n"
    "  subq $128, %rsp\n"  // the stack is 16-byte aligned here, as the call below needs
    "  movdqu %xmm0, 0(%rsp)\n"
    "  movdqu %xmm1, 16(%rsp)\n"
    "  movdqu %xmm2, 32(%rsp)\n"
    "  movdqu %xmm3, 48(%rsp)\n"
    "  movdqu %xmm4, 64(%rsp)\n"
    "  movdqu %xmm5, 80(%rsp)\n"
    "  movdqu %xmm6, 96(%rsp)\n"
    "  movdqu %xmm7, 112(%rsp)\n"
    "  movq %r11, %rdi\n"
    "  call nolvo_lazy_resolve\n"
    "  movq %rax, %r11\n"
    "  movdqu 0(%rsp), %xmm0\n"
    "  movdqu 16(%rsp), %xmm1\n"
    "  movdqu 32(%rsp), %xmm2\n"
    "  movdqu 48(%rsp), %xmm3\n"
    "  movdqu 64(%rsp), %xmm4\n"
    "  movdqu 80(%rsp), %xmm5\n"
    "  movdqu 96(%rsp), %xmm6\n"
    "  movdqu 112(%rsp), %xmm7\n"
    "  addq $128, %rsp\n"
    "  popq %rax\n"
    "  popq %r9\n"
    "  popq %r8\n"
    "  popq %rcx\n"
    "  popq %rdx\n"
    "  popq %rsi\n"
    "  popq %rdi\n"
    "  jmpq *%r11\n"
    ".size nolvo_lazy_bounce, .-nolvo_lazy_bounce\n"
    ".popsection\n");
