// The desktop's clipboard under a virtual X display, with xclip as the other program: the test
// runs its inner cases again under xvfb-run.

#include "host/gtk/gtk_clipboard.hpp"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "host/gtk/x11_foreground.hpp"
#include "imaging/png.hpp"
#include "src/clipboard_watcher/clipboard_watcher.hpp"
#include "src/system_clipboard/file_list_formats.hpp"
#include "src/system_clipboard/file_lists.hpp"
#include "src/system_clipboard/image_export.hpp"
#include "src/system_clipboard/image_write.hpp"
#include "src/system_clipboard/text.hpp"
#include "testing/inner_run.hpp"
#include "testing/temp_dir.hpp"

namespace nolvo::host::gtk {
namespace {

using namespace std::chrono_literals;
// Set in the inner run only: the outer tests skip when it is present, the GtkClipboardInner ones
// when it is absent.
constexpr const char* kInner = "NOLVO_GTK_CLIPBOARD_INNER";

using testing::command_output;

TEST(DesktopClipboard, UnderAVirtualDisplayWithXclip) {
  if (std::getenv(kInner)) GTEST_SKIP() << "the inner run";
  ASSERT_EQ(std::system("command -v xclip >/dev/null 2>&1"), 0) << "xclip is not installed (./scripts/setup)";
  // The text "3 tests" matches the three GtkClipboardInner cases below; change it when one is
  // added or removed.
  testing::expect_inner_run_passes(kInner, "GtkClipboardInner.*", "3 tests");
}

// Wraps a string for the shell in single quotes. A quote inside closes the string, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// The GUI host with a test page: the page writes a file list with "move" and reports "ready";
// xclip then reads it as another program would and puts "hello" on the clipboard, which the page
// reads back with the one change event it heard.
TEST(DesktopClipboard, TheGuiHostTalksToXclip) {
  if (std::getenv(kInner)) GTEST_SKIP() << "the inner run";
  ASSERT_EQ(std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xclip >/dev/null 2>&1"), 0)
      << "xvfb-run and xclip are needed (./scripts/setup)";
  testing::TempDir home;
  testing::write_file(home / "files/report.txt", "x");
  // The clipboard carries the resolved path, so the expected URI is built from it too, in case the
  // temporary directory lies behind a symbolic link.
  std::string file = std::filesystem::canonical(home / "files/report.txt");
  std::string page = std::string(NOLVO_SOURCE_DIR) + "/host/gtk/testdata/clipboard.html";
  std::string out = home / "stdout", err = home / "stderr", copied = home / "copied";
  ::mkdir((home / "run").c_str(), 0700);
  // The web process cannot build its sandbox as root in a container; this run does not need it.
  std::string host = "env HOME=" + quote(home.path()) + " XDG_CONFIG_HOME=" + quote(home / "config") +
                     " XDG_DATA_HOME=" + quote(home / "data") + " XDG_CACHE_HOME=" + quote(home / "cache") +
                     " XDG_RUNTIME_DIR=" + quote(home / "run") +
                     " WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1 WEBKIT_DISABLE_COMPOSITING_MODE=1" +
                     " NOLVO_GTK_TEST_PAGE=" + quote(page) + " NOLVO_GTK_TEST_ARG=" + quote(file) + " " +
                     quote(NOLVO_GTK_TEST_BIN) + " >" + quote(out) + " 2>" + quote(err);
  // The host runs in the background while the script polls its output for "ready", up to 300 times
  // 0.1 s, or about 30 s. The copied files must be read before "hello" is written, as that
  // replaces them. The final wait gives the script the host's own exit status.
  std::string script = host + " & pid=$!; for i in $(seq 300); do grep -q ready " + quote(out) +
                       " && break; sleep 0.1; done; xclip -selection clipboard -o -t x-special/gnome-copied-files >" +
                       quote(copied) + "; printf hello | xclip -selection clipboard; wait $pid";
  // The script already contains quoted paths and is quoted once more as a single argument to sh.
  // The 90 s limit ends a run in which the host never exits.
  std::string command = "cd " + quote(home.path()) + " && timeout 90 xvfb-run -a -s '-screen 0 1280x800x24' sh -c " +
                        quote(script);
  int status = std::system(command.c_str());
  std::string report = testing::read_file(out);
  // A run ended by a signal has no exit status, so both conditions are checked. The host's output
  // is shown on failure.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report << "\n" << testing::read_file(err);
  // "cut" stands for the page's "move", and the list has no newline after its last URI.
  EXPECT_EQ(testing::read_file(copied), "cut\n" + system_clipboard::file_uri(file));
  EXPECT_NE(report.find("\"done\":true,\"ok\":true"), std::string::npos) << report;
}

// Runs `scenario` on a worker thread while this thread runs the GTK main loop.
void with_main_loop(const std::function<void(DesktopClipboard&)>& scenario) {
  // A failed assertion here returns before the worker starts, so the scenario does not run at all.
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  // A generous wait for the main loop: sanitizer runs unwind every allocation and are slow.
  static DesktopClipboard* backend = new DesktopClipboard(std::chrono::seconds(10));
  // The scenario cannot run on this thread: xclip's requests are answered by the GTK main loop, so
  // blocking here on a command would leave them unanswered.
  std::thread worker([&] {
    scenario(*backend);
    // Quits from inside the loop, on its own thread. If the scenario ends before gtk_main()
    // starts, the idle source waits until the loop runs. An assertion that fails inside the
    // scenario returns only from the scenario, so the loop still ends.
    g_idle_add([](gpointer) -> gboolean {
      gtk_main_quit();
      return G_SOURCE_REMOVE;
    }, nullptr);
  });
  gtk_main();
  worker.join();
}

// Covers both directions in one case: files written here are read by xclip, then text written by
// xclip is read here.
TEST(GtkClipboardInner, FileListsGoOutAndTextComesIn) {
  if (!std::getenv(kInner)) GTEST_SKIP() << "runs under xvfb-run only";
  with_main_loop([](DesktopClipboard& backend) {
    system_clipboard::ClipboardMutex mutex;
    system_clipboard::Clipboard clipboard{&backend, &mutex, {}};
    testing::TempDir dir;
    // The space in the name makes the URI differ from the plain path, so escaping is covered as
    // well.
    testing::write_file(dir / "a b.txt", "a");
    std::string real = std::filesystem::canonical(dir / "a b.txt");
    std::vector<std::string> paths = {dir / "a b.txt"};
    ASSERT_TRUE(system_clipboard::write_clipboard_file_list(clipboard, paths, "move"));
    std::string uri = system_clipboard::file_uri(real);
    EXPECT_EQ(command_output("xclip -selection clipboard -o -t x-special/gnome-copied-files"), "cut\n" + uri);
    // Unlike the GNOME form above, the URI list ends its last line with CR LF.
    EXPECT_EQ(command_output("xclip -selection clipboard -o -t text/uri-list"), uri + "\r\n");
    // This program still owns the selection, so the read is answered from its own offer and not by
    // way of the desktop targets.
    EXPECT_EQ(*system_clipboard::read_clipboard_file_list(clipboard),
              (system_clipboard::ClipboardFileList{{real}, "move"}));

    auto events = std::make_shared<std::vector<std::string>>();
    // The sink may be called on another thread than this one, so the list is read and written
    // under a mutex.
    auto events_mutex = std::make_shared<std::mutex>();
    clipboard_watcher::WatcherOptions options;
    options.sequence = [&backend] { return backend.sequence(); };
    clipboard_watcher::ClipboardWatcher watcher(std::move(options));
    clipboard_watcher::WatcherSinks sinks;
    sinks.emit = [events, events_mutex](const std::string& token) {
      std::lock_guard lock(*events_mutex);
      events->push_back(token);
    };
    watcher.ensure(std::move(sinks));
    // xclip takes the selection over, which releases our offer and advances the sequence that the
    // watcher looks at.
    ASSERT_EQ(std::system("printf hello | xclip -selection clipboard"), 0);
    auto count = [&] {
      std::lock_guard lock(*events_mutex);
      return events->size();
    };
    // Waits up to 60 times 50 ms, or 3 s, for the first event.
    for (int i = 0; i < 60 && count() == 0; ++i) std::this_thread::sleep_for(50ms);
    // Leaves time for a second, unwanted event to arrive before the count is checked.
    std::this_thread::sleep_for(900ms);
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(*system_clipboard::read_clipboard_unicode_text(clipboard), "hello");
    // Declared after the watcher and so released before the watcher is destroyed at the end of the
    // scenario.
    std::lock_guard lock(*events_mutex);
    if (!events->empty()) {
      // The token sent with the event must equal the one read now, or a listener would take the
      // same content for a new change.
      EXPECT_EQ(events->back(), system_clipboard::read_clipboard_sequence_token(backend));
    }
  });
}

TEST(GtkClipboardInner, PicturesBothWaysAndOneOpenerAtATime) {
  if (!std::getenv(kInner)) GTEST_SKIP() << "runs under xvfb-run only";
  with_main_loop([](DesktopClipboard& backend) {
    system_clipboard::ClipboardMutex mutex;
    system_clipboard::Clipboard clipboard{&backend, &mutex, {}};
    std::string ours = *imaging::encode_png_rgba(2, 1, std::vector<uint8_t>{1, 2, 3, 255, 4, 5, 6, 255});
    std::vector<uint8_t> bytes(ours.begin(), ours.end());
    // The xclip reads below rely on this call having put the picture on the clipboard.
    ASSERT_TRUE(system_clipboard::validate_clipboard_png_payload(clipboard, bytes));
    EXPECT_EQ(command_output("xclip -selection clipboard -o -t image/png"), ours);
    // No BMP was written as such; it is made from the offered DIB when xclip asks for it.
    EXPECT_TRUE(command_output("xclip -selection clipboard -o -t image/bmp").starts_with("BM"));

    // While one thread has the clipboard open, another cannot open it.
    ASSERT_TRUE(backend.open());
    // Starts as true so that the check fails unless the other thread really was refused. The join
    // makes its result visible here.
    bool other = true;
    std::thread([&] { other = backend.open(); }).join();
    EXPECT_FALSE(other);
    EXPECT_EQ(backend.last_error(), 0u);  // the failure was the other thread's
    // Without empty() there is nothing to publish, so the picture offered before stays in place.
    EXPECT_TRUE(backend.close());

    // Another program's PNG is saved byte for byte.
    testing::TempDir dir;
    std::string theirs = *imaging::encode_png_rgba(1, 1, std::vector<uint8_t>{9, 8, 7, 255});
    testing::write_file(dir / "in.png", theirs);
    ASSERT_EQ(std::system(("xclip -selection clipboard -t image/png -i " + (dir / "in.png")).c_str()), 0);
    std::string saved;
    // The change of owner reaches this program through its main loop, some time after xclip
    // returns. Until then a read still gives our own picture, so it is repeated until the bytes
    // match, pausing 50 ms before each of at most 60 tries.
    for (int i = 0; i < 60 && saved != theirs; ++i) {
      std::this_thread::sleep_for(50ms);
      auto result = system_clipboard::save_clipboard_image_to_temp_png(clipboard, dir.path());
      if (result && *result) saved = testing::read_file((*result)->path);
    }
    EXPECT_EQ(saved, theirs);
  });
}

// Sets a string or 32-bit property on `window`.
void put(xcb_connection_t* c, xcb_window_t window, const char* name, const char* type, uint8_t format,
         const void* data, uint32_t count) {
  // Asks the server for the atom and creates it if it does not exist yet, as the zero argument
  // permits. The reply belongs to the caller and is freed after the atom is copied out.
  auto intern = [c](const char* n) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(n)), n), nullptr);
    xcb_atom_t a = reply->atom;
    std::free(reply);
    return a;
  };
  // The count is in units of the format: bytes for 8, 32-bit values for 32.
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, intern(name), intern(type), format, count, data);
}

// Sets by hand the properties that a window manager and a program would set. It needs no GTK main
// loop, only a connection to the display.
TEST(GtkClipboardInner, TheActiveWindowsTitleAndProcess) {
  if (!std::getenv(kInner)) GTEST_SKIP() << "runs under xvfb-run only";
  const char* display = std::getenv("DISPLAY");
  ASSERT_TRUE(display);
  EXPECT_FALSE(x11_foreground(display));  // no window manager, no active window
  xcb_connection_t* c = xcb_connect(display, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  // The window is never mapped; its properties alone have to be enough.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  // The dash takes three bytes in UTF-8, so the length passed below is 15 bytes for 13 characters.
  std::string title = "Notes \xE2\x80\x94 draft";
  put(c, window, "_NET_WM_NAME", "UTF8_STRING", 8, title.data(), static_cast<uint32_t>(title.size()));
  uint32_t pid = 4242;
  put(c, window, "_NET_WM_PID", "CARDINAL", 32, &pid, 1);
  // The active window is a property of the root window, which here the test writes itself.
  put(c, screen->root, "_NET_ACTIVE_WINDOW", "WINDOW", 32, &window, 1);
  // Requests are buffered on this connection, so they must be sent before the lookup, which gets
  // only the display's name.
  xcb_flush(c);
  auto foreground = x11_foreground(display);
  ASSERT_TRUE(foreground);
  EXPECT_EQ(foreground->title, title);
  EXPECT_EQ(foreground->pid, 4242u);
  xcb_disconnect(c);
}

}  // namespace
}  // namespace nolvo::host::gtk
