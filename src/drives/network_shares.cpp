/*
 * Builds `net use` command lines, runs them and turns exit status and output into a result.
 * Connecting reads the drive letter from the output; disconnecting first reduces the mount point
 * to a letter. Unsupported requests are refused before anything is run.
 */
#include "src/drives/network_shares.hpp"

#include <vector>

#include <fmt/core.h>

#include "base/unicode.hpp"
#include "platform/process.hpp"
#include "src/drives/command_output.hpp"

namespace nolvo::drives {
namespace {

constexpr std::string_view kNet = "net";

// Runs net with `args` and `input` on its standard input; fails with net's own texts.
Result<platform::ProgramOutput> run_net(const std::vector<std::string>& args, std::string_view input) {
  // Only a run that could not be carried out is an error here; a non-zero exit status is left to
  // the callers.
  auto run = platform::run_and_wait(kNet, args, input);
  if (!run) return fail(platform::to_error(run.error(), "Failed to run 'net use'"));
  return std::move(*run);
}

std::string net_failed(std::string_view detail) {
  return fmt::format("net use failed: {}", unicode::trim(detail));
}

// The last white-space-separated word of `line`, empty when it has none.
std::string_view last_word(std::string_view line) {
  line = unicode::trim(line);
  size_t end = line.size();
  while (end > 0) {
    // Walks back one UTF-8 character at a time, skipping continuation bytes, so that multi-byte
    // spaces also end a word. In "is Z:" the walk passes ':' and 'Z', finds the space at index 2
    // and returns the text from index 3.
    size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(line[start]) & 0xC0) == 0x80) --start;
    if (unicode::trim(line.substr(start, end - start)).empty()) return line.substr(end);
    end = start;
  }
  return line;
}

}  // namespace

std::string parse_assigned_drive(std::string_view output) {
  while (!output.empty()) {
    size_t feed = output.find('\n');
    std::string_view line = output.substr(0, feed);
    output.remove_prefix(feed == std::string_view::npos ? output.size() : feed + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The first matching line decides, even when a later one matches too.
    if (line.find("assigned") != std::string_view::npos) return std::string(last_word(line));
  }
  return {};
}

Result<std::string> mount_network_share(const NetworkShareParams& params) {
  if (params.protocol == "sshfs") {
    return fail("SSHFS on Windows requires WinFSP and sshfs-win. Install from https://github.com/winfsp/sshfs-win");
  }
  if (params.protocol == "nfs") {
    return fail("NFS on Windows requires 'Services for NFS' Windows feature to be enabled");
  }
  if (params.protocol != "smb") return fail(fmt::format("Unknown protocol: {}", params.protocol));

  std::vector<std::string> args = {"use", "*", fmt::format("\\\\{}\\{}", params.host, params.remote_path)};
  std::string input;
  // Without a password the username is left out as well.
  if (params.password) {
    args.push_back("/user:" + params.username.value_or(std::string()));
    // "*" makes net read the password from its input, so it never shows in a process list.
    args.push_back("*");
    // The line feed ends the line that net reads as the password.
    input = *params.password + "\n";
  }
  auto run = run_net(args, input);
  if (!run) return forward_error(run);
  if (run->exit_status != 0) return fail(net_failed(unicode::lossy_utf8(run->stderr)));
  return parse_assigned_drive(unicode::lossy_utf8(run->stdout));
}

Result<void> disconnect_drive(std::string_view, std::string_view mount_point, std::string_view drive_type) {
  if (drive_type != "Network") return fail("Disconnect is not supported for this drive on Windows");
  // Kept apart from `drive` so that the error message shows the mount point before its separators
  // are stripped.
  std::string_view trimmed = unicode::trim(mount_point);
  std::string_view drive = trimmed;
  while (!drive.empty() && (drive.back() == '\\' || drive.back() == '/')) drive.remove_suffix(1);
  auto is_ascii_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // The size test guards both index reads. Only the first two characters count, so "Z:\extra" is
  // taken as Z:.
  if (drive.size() < 2 || !is_ascii_letter(drive[0]) || drive[1] != ':') {
    return fail(fmt::format("Invalid network drive mount point: {}", trimmed));
  }
  char letter = drive[0] >= 'a' ? static_cast<char>(drive[0] - 'a' + 'A') : drive[0];

  // The braces make a string of these two characters; parentheses would mean a repeat count.
  auto run = run_net({"use", std::string{letter, ':'}, "/delete", "/y"}, {});
  if (!run) return forward_error(run);
  if (run->exit_status == 0) return {};
  std::string error = decode_command_output(run->stderr);
  // Standard output is used only when standard error is blank.
  if (!unicode::trim(error).empty()) return fail(net_failed(error));
  return fail(net_failed(decode_command_output(run->stdout)));
}

}  // namespace nolvo::drives
