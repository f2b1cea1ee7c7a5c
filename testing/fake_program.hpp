#pragma once
// A stand-in for an external program, put first on PATH by a test: it records each run and
// prints canned bytes.

#include <sys/stat.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testing/temp_dir.hpp"

namespace nolvo::testing {

class FakeProgram {
 public:
  // Writes the executable `dir/name`. Each run appends its arguments, joined by spaces, as one
  // line to `dir/name.log`, runs the shell text `before`, prints `output` byte for byte and exits
  // with `exit_code`.
  FakeProgram(std::string dir, std::string name) : dir_(std::move(dir)), name_(std::move(name)) { script({}); }

  void script(std::string_view output, int exit_code = 0, std::string_view before = {}) {
    std::string text = "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log_path() + "'\n";
    text += before;
    text += "\nprintf '";
    for (unsigned char c : output) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\%03o", c);
      text += escaped;
    }
    text += "'\nexit " + std::to_string(exit_code) + "\n";
    std::string path = dir_ + "/" + name_;
    write_file(path, text);
    ::chmod(path.c_str(), 0755);
  }

  std::string log_path() const { return dir_ + "/" + name_ + ".log"; }

  // The recorded runs, one line each.
  std::string log() const {
    struct stat st;
    return ::stat(log_path().c_str(), &st) == 0 ? read_file(log_path()) : std::string();
  }
  size_t runs() const {
    std::string text = log();
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    return lines;
  }

 private:
  std::string dir_;
  std::string name_;
};

// Shell text for FakeProgram::script's `before`: writes each argument and a NUL byte to `path`,
// which appears only once complete (a started program may not be waited for).
inline std::string record_argv_to(const std::string& path) {
  return "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + path + ".tmp' && mv '" + path + ".tmp' '" + path + "'\n";
}

// The arguments record_argv_to wrote to `path`, once it appears; nothing after 5 s.
inline std::optional<std::vector<std::string>> wait_for_argv(const std::string& path) {
  for (int i = 0; i < 500 && ::access(path.c_str(), F_OK) != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  std::vector<std::string> args;
  std::string text = read_file(path);
  for (size_t start = 0, end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    args.push_back(text.substr(start, end - start));
  }
  return args;
}

// `text` (ASCII) as UTF-16LE bytes.
inline std::string utf16le(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace nolvo::testing
