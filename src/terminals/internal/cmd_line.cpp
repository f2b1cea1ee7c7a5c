/*
 * Builds the program to start and its raw parameter text from a program and a list of arguments.
 * Each argument passes through the one quoting routine; for lines cmd.exe reads, percent signs are
 * replaced first, which adds no quote or backslash and so leaves the quoting rules untouched. The
 * last component of the program's path decides which of three line shapes is built.
 */
#include "src/terminals/internal/cmd_line.hpp"

#include "base/unicode.hpp"

#include <algorithm>

namespace nolvo::terminals {
namespace {

// /v:OFF leaves '!' literal, /e:ON enables the substring form that kCmdPercentEscape relies on,
// and /d skips AutoRun commands.
constexpr std::string_view kCmdSwitches = "/e:ON /v:OFF /d";

bool needs_quotes(std::string_view text) {
  return text.empty() || text.find_first_of("\t\n\r !\"%&();<>^|") != std::string_view::npos;
}

bool ends_with_iequals(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && unicode::iequals(text.substr(text.size() - suffix.size()), suffix);
}

template <class Quote>
std::string joined(const std::vector<std::string>& args, Quote quote) {
  std::string line;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) line += ' ';
    line += quote(args[i]);
  }
  return line;
}

}  // namespace

std::string quote_cmd_argument(std::string_view text, bool forced) {
  if (!forced && !needs_quotes(text)) return std::string(text);
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    // Backslashes are special only when a quote follows the run. For a\\"b the run is 2, so 2 * 2
    // + 1 = 5 backslashes precede the quote.
    size_t run_end = text.find_first_not_of('\\', i);
    if (run_end == std::string_view::npos) {
      out.append(2 * (text.size() - i), '\\');  // before the closing quote
      break;
    }
    size_t run = run_end - i;
    if (text[run_end] == '"') {
      out.append(2 * run + 1, '\\');
    } else {
      out.append(run, '\\');
    }
    out += text[run_end];
    i = run_end + 1;
  }
  out += '"';
  return out;
}

std::string escape_cmd_percent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '%') {
      out += kCmdPercentEscape;
    } else {
      out += c;
    }
  }
  return out;
}

std::string quote_args_for_cmd(const std::vector<std::string>& args) {
  return joined(args, [](const std::string& arg) { return quote_cmd_argument(escape_cmd_percent(arg), false); });
}

std::string quote_args(const std::vector<std::string>& args) {
  return joined(args, [](const std::string& arg) { return quote_cmd_argument(arg, false); });
}

CmdRunLine build_cmd_run_line(std::string_view program, const std::vector<std::string>& args,
                              platform::PathPolicy policy) {
  platform::PathParts parts = platform::split_path(policy, program);
  std::string_view base = parts.parts.empty() ? program : parts.parts.back();
  if (unicode::iequals(base, "cmd") || unicode::iequals(base, "cmd.exe")) {
    std::string params(kCmdSwitches);
    if (!args.empty()) params += ' ' + quote_args_for_cmd(args);
    return {std::string(program), std::move(params)};
  }
  if (base.size() >= 4 && (ends_with_iequals(base, ".bat") || ends_with_iequals(base, ".cmd"))) {
    std::string inner = quote_cmd_argument(escape_cmd_percent(program), true);
    if (!args.empty()) inner += ' ' + quote_args_for_cmd(args);
    // The outer quotes are for cmd.exe, which drops the first and last quote after /c. The forced
    // quotes around the program make at least four in all, so the inner line survives whole.
    return {"cmd.exe", std::string(kCmdSwitches) + " /c \"" + inner + '"'};
  }
  return {std::string(program), quote_args(args)};
}

}  // namespace nolvo::terminals
