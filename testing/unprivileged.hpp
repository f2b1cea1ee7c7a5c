#pragma once
// Access checks in tests: root passes every mode check, so the body of such a test runs in a
// child process that drops root for the user nobody; other users run it as themselves.

#include <sys/types.h>

#include <functional>
#include <string>

namespace nolvo::testing {

// True when this process runs as root, so trees can be given to another user.
bool running_as_root();

// The user a run_unprivileged body runs as: nobody (65534) under root, else this user.
uid_t unprivileged_uid();
gid_t unprivileged_gid();

// Gives `path` and everything below it to `uid`/`gid` (links as themselves). Root only.
void chown_tree(const std::string& path, uid_t uid, gid_t gid);

// The mode bits (07777) of `path` taken as itself; 0 when they cannot be read.
mode_t mode_of(const std::string& path);

// `root`/a.txt, `root`/ro/f.txt and `root`/ro/sub/g.txt, with the folders `root`/ro and
// `root`/ro/sub read-only (0555); given to `uid`/`gid` when running as root.
void make_read_only_tree(const std::string& root, uid_t uid, gid_t gid);

// Runs `body` in a forked child as unprivileged_uid(); answers the child's exit code (what `body`
// returned), or -1 when the child could not drop root or died.
int run_unprivileged(const std::function<int()>& body);

}  // namespace nolvo::testing
