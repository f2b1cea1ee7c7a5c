// A shared library for the lazy-library tests only: functions of awkward signatures to forward.

#include <cstdarg>
#include <cstdio>

extern "C" {

// Integer arguments past the six in registers, and doubles in all eight vector registers.
__attribute__((visibility("default"))) double nolvo_probe_mix(long a, long b, long c, long d, long e, long f, long g,
                                                              long h, double x0, double x1, double x2, double x3,
                                                              double x4, double x5, double x6, double x7, double x8) {
  return static_cast<double>(a + 2 * b + 3 * c + 4 * d + 5 * e + 6 * f + 7 * g + 8 * h) + x0 + 2 * x1 + 3 * x2 +
         4 * x3 + 5 * x4 + 6 * x5 + 7 * x6 + 8 * x7 + 9 * x8;
}

// Variadic, with doubles among the arguments (the caller passes their count in al).
__attribute__((visibility("default"))) int nolvo_probe_format(char* out, unsigned long size, const char* format,
                                                              ...) {
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(out, size, format, args);
  va_end(args);
  return n;
}

}  // extern "C"
