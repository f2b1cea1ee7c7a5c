/*
 * Builds the table of commands that the interface can call and finds entries in it by name. An
 * entry joins a name, the arguments it takes, the way it runs (directly, as a coroutine or on the
 * blocking pool) and its body; short bodies are defined here and the others come from the command
 * headers. make_catalogue() lists and sorts the entries, table() keeps the one copy, and the
 * lookup and the name-length bounds read from it. The table does not change once built, so
 * pointers and spans into it hold until the program ends.
 */
#include "src/ipc/internal/catalogue.hpp"

#include <algorithm>

#include "src/app_identity.hpp"
#include "src/default_file_manager_app.hpp"
#include "src/extensions/install_cancellation.hpp"
#include "src/ipc/internal/clipboard_commands.hpp"
#include "src/ipc/internal/context_menu_commands.hpp"
#include "src/ipc/internal/copy_move_commands.hpp"
#include "src/ipc/internal/delete_commands.hpp"
#include "src/ipc/internal/archive_commands.hpp"
#include "src/ipc/internal/archive_extract_commands.hpp"
#include "src/ipc/internal/archive_inspect_commands.hpp"
#include "src/ipc/internal/background_media_commands.hpp"
#include "src/ipc/internal/binary_commands.hpp"
#include "src/ipc/internal/dir_reader_commands.hpp"
#include "src/ipc/internal/file_operations_commands.hpp"
#include "src/ipc/internal/global_search_commands.hpp"
#include "src/ipc/internal/job_commands.hpp"
#include "src/ipc/internal/link_commands.hpp"
#include "src/ipc/internal/open_with_commands.hpp"
#include "src/ipc/internal/dir_size_commands.hpp"
#include "src/ipc/internal/dir_watcher_commands.hpp"
#include "src/ipc/internal/drive_commands.hpp"
#include "src/ipc/internal/extension_fetch_commands.hpp"
#include "src/ipc/internal/extension_install_commands.hpp"
#include "src/ipc/internal/extension_runtime_commands.hpp"
#include "src/ipc/internal/probe_commands.hpp"
#include "src/ipc/internal/records.hpp"
#include "src/ipc/internal/rename_commands.hpp"
#include "src/ipc/internal/shell_commands.hpp"
#include "src/ipc/internal/system_icon_commands.hpp"
#include "src/ipc/internal/terminal_commands.hpp"
#include "src/ipc/internal/thumbnail_commands.hpp"
#include "src/ipc/internal/update_commands.hpp"
#include "src/lan_share/address.hpp"
#include "src/lan_share/server.hpp"

namespace nolvo::ipc {
namespace {

using K = ArgKind;

// Stands in an argument list for something the host supplies, not for a value sent under a name.
// Bodies reach it through args.app(), so an entry with this spec shows that its body needs the app
// handle.
const ArgSpec kApp{kInjectApp, K::kAny};
// Only the webview settings command at the head of the table takes the window.
const ArgSpec kWindow{kInjectWindow, K::kAny};
// Only the start-up storage command takes the state, together with the app handle.
const ArgSpec kState{kInjectState, K::kAny};

// The key is kept as a view and lives as long as the table, so pass string literals; a view of a
// temporary string would dangle. The same holds for the helpers below. Kinds without a helper,
// such as K::kU32 or K::kBytes, are written as plain braces in the table.
ArgSpec text(std::string_view key) { return {key, K::kText}; }
// The argument may be left out; the body then gets an empty optional from optional_text() and
// decides what that means.
ArgSpec opt_text(std::string_view key) { return {key, K::kOptText}; }
ArgSpec texts(std::string_view key) { return {key, K::kTexts}; }
// For a flag that must be sent. Flags that may be absent, such as useCache, are written out with
// K::kOptBool.
ArgSpec boolean(std::string_view key) { return {key, K::kBool}; }
// Stores the address of `spec`, not a copy, so the spec must live as long as the table. A
// temporary would bind to this parameter and leave a dangling pointer in the entry.
ArgSpec record(std::string_view key, const RecordSpec& spec) { return {key, K::kRecord, &spec}; }
// Like record(), with the same rule on lifetime, for a record that the call may omit.
ArgSpec opt_record(std::string_view key, const RecordSpec& spec) { return {key, K::kOptRecord, &spec}; }

// For a body that returns its reply directly. It takes Args by reference, which works because the
// call is over when the body returns.
CommandEntry sync(std::string_view name, std::vector<ArgSpec> args, SyncBody body) {
  return {name, CommandKind::kSync, std::move(args), body};
}
CommandEntry async(std::string_view name, std::vector<ArgSpec> args, AsyncBody body) {
  // The nullptr fills the place of the direct body, since the async one is the next field. These
  // initialisers go by position, so a change to the order of CommandEntry's fields must be
  // repeated here and in the two neighbours.
  return {name, CommandKind::kAsync, std::move(args), nullptr, body};
}
// A command whose body blocks; the router runs it on the runtime's blocking pool.
CommandEntry pool(std::string_view name, std::vector<ArgSpec> args, SyncBody body, std::string_view pool_failure = "{}") {
  // `pool_failure` words the reply for a failure of the pool job itself, not for an error that the
  // body returns. The braces mark where the message goes: "Restore task failed: {}" puts it after
  // the colon, the default gives the message alone, and check_conflicts has no braces and so a
  // fixed text.
  return {name, CommandKind::kBlocking, std::move(args), body, nullptr, pool_failure};
}

// Bodies answered here.

host::IpcReply get_app_dirs_body(Args& args) { return get_app_dirs(args.app()); }
// The parameter has no name because nothing is read; it is there to fit the signature that sync()
// and pool() expect.
host::IpcReply get_platform_info_body(Args&) { return get_platform_info(); }

host::IpcReply webview_compositing_disabled_body(Args&) { return OrderedJson(false); }

// Gives the same answer for every path. The argument is still read, so it is decoded as text like
// that of any other command, and its value is then dropped.
host::IpcReply path_volume_is_case_sensitive_body(Args& args) {
  args.text("path");
  return OrderedJson(false);
}

// Serves both get_mountable_devices and path_comparison_volume_roots. array() matters: a
// default-built OrderedJson would be sent as null, not as an empty list.
host::IpcReply empty_list_body(Args&) { return OrderedJson::array(); }

// Ends in an error reply after reading its argument. This agrees with get_mountable_devices, which
// offers nothing to mount.
host::IpcReply mount_drive_body(Args& args) {
  args.text("devicePath");
  return fail("Mount not supported on Windows - drives are auto-mounted");
}

// Reads both arguments that its table entry lists, then refuses. disconnect_drive is a separate
// command with a body of its own.
host::IpcReply unmount_drive_body(Args& args) {
  args.text("devicePath");
  args.text("mountPoint");
  return fail("Unmount not supported on Windows - use system tray eject");
}

host::IpcReply get_local_ip_body(Args&) {
  auto address = lan_share::pick_lan_ipv4_address();
  // Finding no address is an error reply, so the interface does not get null or an empty string to
  // interpret.
  if (!address) return forward_error(address);
  return OrderedJson(to_string(*address));
}

// Takes Args by value, since a coroutine can outlive the call that started it; a reference could
// dangle after the first suspension. The strings are likewise locals, held in the coroutine's
// frame.
runtime::Task<host::IpcReply> start_lan_share_body(Args args) {
  std::string path = args.text("path");
  std::string mode = args.text("shareMode");
  std::optional<std::vector<std::string>> hub_paths = args.optional_texts("hubPaths");
  // Comes after the last read and before the wait, so the arguments are not held while the server
  // starts.
  args.release();
  // The three locals are moved into the call and must not be used after it.
  auto info = co_await lan_share::start_lan_share(std::move(path), std::move(mode), std::move(hub_paths));
  if (!info) co_return forward_error(info);
  co_return lan_share::to_json(*info);
}

// Has nothing to read, so it releases the arguments at once and then waits until the stop has
// finished. The null reply therefore means that the stop is over, not merely requested.
runtime::Task<host::IpcReply> stop_lan_share_body(Args args) {
  args.release();
  co_await lan_share::stop_lan_share_server();
  co_return OrderedJson(nullptr);
}

host::IpcReply default_file_manager_available_body(Args&) {
  // Both conditions must hold: the install is not packaged, and portable_cell() gives null. A run
  // for which portable_cell() is not null answers false even when it is not packaged.
  return OrderedJson(!is_packaged_install() && portable_cell() == nullptr);
}

host::IpcReply is_default_file_manager_body(Args& args) {
  auto answer = is_default_file_manager(args.app());
  // Tests whether the query failed, not what it answered. A plain "no" is a successful Result
  // holding false and must reach the interface as the value false, not as an error.
  if (!answer) return forward_error(answer);
  return OrderedJson(*answer);
}

host::IpcReply set_default_file_manager_body(Args& args) {
  auto answer = set_default_file_manager(args.app(), args.boolean("enabled"));
  if (!answer) return forward_error(answer);
  // Replies with what the call returned and not with the requested `enabled`, so the interface can
  // show the state that was reported back.
  return OrderedJson(*answer);
}

// The id comes from the interface, and the same kind of id goes to download_extension and
// install_local_extension as cancellationId. This body and the two below work on one registry.
// They are sync commands while the installs run on the pool, so a cancel does not have to wait for
// a free pool thread.
host::IpcReply register_install_cancellation_body(Args& args) {
  extensions::install_cancellations().register_id(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

// Reads the id and hands it to the registry's clear(). Being keyed by id, it leaves it to the
// interface to name the same one that it registered.
host::IpcReply clear_install_cancellation_body(Args& args) {
  extensions::install_cancellations().clear(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

// The null reply says only that the request was passed on. Whether an install was under way, or
// has stopped, is not told here; that shows in the reply of the install command itself.
host::IpcReply cancel_install_cancellation_body(Args& args) {
  extensions::install_cancellations().cancel(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

// The groups are for the reader only, as the list is sorted at the end and a new entry can go
// anywhere. Its name must be unique: std::sort does not keep equal elements in order, so with two
// entries of one name it would not be fixed which one find_command() returns. Its argument list
// must cover what the body reads; remove_shared_binary, for example, lists binaryId, version and
// the app, which are the three things its body asks for.
std::vector<CommandEntry> make_catalogue() {
  namespace r = records;
  // Optional wherever it is used, so each body has to cope with a call that names no timeout.
  const ArgSpec timeout_ms{"timeoutMs", K::kOptU64};
  // Optional on purpose of the lookup that follows: a call without it still reaches the extension
  // code, which can answer with its own refusal, such as "Access denied: missing caller extension
  // identity". As a required text it would fail in decoding instead.
  const ArgSpec caller{"callerExtensionId", K::kOptText};
  // Entries with bare braces fill ArgSpec by position: key, kind, record spec, variant names. This
  // is why linkKind has a nullptr in third place before its kinds. The elements of a braced list
  // are const, so every entry is copied into the vector; that happens once, as table() builds the
  // list a single time.
  std::vector<CommandEntry> c = {
      // Application shell.
      sync("configure_webview_hide_pdf_more_settings", {kWindow}, configure_webview_hide_pdf_more_settings_command),
      async("copy_files_to_backgrounds", {texts("sourcePaths"), text("destinationPath")},
            copy_files_to_backgrounds_command),
      async("download_url_to_path", {text("url"), text("destPath")}, download_url_to_path_command),
      sync("get_app_dirs", {kApp}, get_app_dirs_body),
      sync("get_launch_context", {}, get_launch_context_command),
      sync("get_platform_info", {}, get_platform_info_body),
      async("get_startup_storage_bootstrap", {kApp, kState}, get_startup_storage_bootstrap_command),
      sync("reload_webview", {kApp}, reload_webview_command),
      async("resolve_background_source_to_cache", {text("url"), text("cacheDir"), text("filename")},
            resolve_background_source_to_cache_command),
      sync("update_tray_shortcut", {kApp, text("shortcut")}, update_tray_shortcut_command),
      sync("webview_compositing_disabled", {}, webview_compositing_disabled_body),

      // Directory navigation.
      sync("cancel_dir_size", {text("path")}, cancel_dir_size_command),
      sync("clear_dir_size_cache", {}, clear_dir_size_cache_command),
      sync("disconnect_drive", {text("devicePath"), text("mountPoint"), text("driveType")},
           disconnect_drive_command),
      sync("get_active_calculations", {}, get_active_calculations_command),
      async("get_dir_entry_with_timeout", {text("path"), timeout_ms}, get_dir_entry_with_timeout_command),
      async("get_dir_item_counts_batch", {texts("paths"), opt_record("options", r::dir_item_count_options())},
            get_dir_item_counts_batch_command),
      async("get_dir_size", {text("path"), timeout_ms, kApp}, get_dir_size_command),
      sync("get_dir_size_progress", {text("path")}, get_dir_size_progress_command),
      async("get_dir_sizes_batch",
            {texts("paths"), timeout_ms, {"useCache", K::kOptBool}, {"requirePin", K::kOptBool}, kApp},
            get_dir_sizes_batch_command),
      async("get_link_metadata_batch", {texts("paths"), opt_record("options", r::read_dir_options())},
            get_link_metadata_batch_command),
      sync("get_mountable_devices", {}, empty_list_body),
      sync("get_parent_dir", {text("path")}, get_parent_dir_command),
      pool("get_system_drives", {}, get_system_drives_command, "Failed to enumerate system drives: {}"),
      sync("get_watched_directories", {}, get_watched_directories_command),
      sync("invalidate_dir_size_cache", {texts("paths")}, invalidate_dir_size_cache_command),
      sync("mount_drive", {text("devicePath")}, mount_drive_body),
      sync("mount_network_share", {record("params", r::network_share_params())},
           mount_network_share_command),
      sync("path_comparison_volume_roots", {}, empty_list_body),
      sync("path_exists", {text("path")}, path_exists_command),
      async("path_exists_with_timeout", {text("path"), timeout_ms}, path_exists_with_timeout_command),
      sync("path_is_regular_file", {text("path")}, path_is_regular_file_command),
      sync("path_volume_is_case_sensitive", {text("path")}, path_volume_is_case_sensitive_body),
      sync("paths_are_directories", {texts("paths")}, paths_are_directories_command),
      sync("pin_dir_sizes", {texts("paths")}, pin_dir_sizes_command),
      async("read_dir", {text("path"), opt_record("options", r::read_dir_options())}, read_dir_command),
      async("read_dir_with_timeout",
            {text("path"), timeout_ms, opt_record("options", r::read_dir_options())}, read_dir_with_timeout_command),
      sync("remap_dir_size_cache", {text("oldPath"), text("newPath")}, remap_dir_size_cache_command),
      sync("resolve_windows_directory_shortcut", {text("path")}, resolve_windows_directory_shortcut_command),
      sync("unmount_drive", {text("devicePath"), text("mountPoint")}, unmount_drive_body),
      sync("unpin_dir_sizes", {texts("paths")}, unpin_dir_sizes_command),
      async("unwatch_directory", {text("path")}, unwatch_directory_command),
      async("watch_directory", {text("path"), kApp}, watch_directory_command),

      // File operations.
      sync("cancel_copy_move_job", {text("jobId")}, cancel_copy_move_job_command),
      sync("cancel_delete_job", {text("jobId")}, cancel_delete_job_command),
      pool("check_conflicts", {texts("sourcePaths"), text("destinationPath")},
           check_conflicts_command, "Conflict check task failed"),
      sync("copy_items",
           {texts("sourcePaths"), text("destinationPath"), opt_text("conflictResolution"),
            {"perPathResolutions", K::kOptRecords, &r::path_resolution()}},
           copy_items_command),
      sync("create_item", {text("directoryPath"), text("name"), boolean("isDirectory")},
           create_item_command),
      pool("create_links",
           {texts("sourcePaths"), text("destinationPath"), {"linkKind", K::kVariant, nullptr, r::link_creation_kinds()}},
           create_links_command, "Failed to create links: {}"),
      sync("delete_items", {texts("paths"), boolean("useTrash")}, delete_items_command),
      sync("ensure_directory", {text("directoryPath")}, ensure_directory_command),
      sync("move_items",
           {texts("sourcePaths"), text("destinationPath"), opt_text("conflictResolution"),
            {"perPathResolutions", K::kOptRecords, &r::path_resolution()}},
           move_items_command),
      sync("recycle_bin_unavailable_paths", {texts("paths")}, recycle_bin_unavailable_paths_command),
      sync("rename_item", {text("sourcePath"), text("newName")}, rename_item_command),
      pool("restore_trashed_items", {texts("paths")}, restore_trashed_items_command, "Restore task failed: {}"),
      async("start_copy_move_job", {record("request", r::copy_move_job_request()), kApp},
            start_copy_move_job_command),
      async("start_delete_job", {texts("paths"), boolean("useTrash"), text("jobId"), kApp},
            start_delete_job_command),

      // Windows shell integration.
      sync("get_associated_programs", {text("filePath")}, get_associated_programs_command),
      sync("get_modern_context_menu", {texts("filePaths")}, get_modern_context_menu_command),
      sync("get_shell_context_menu", {text("filePath")}, get_shell_context_menu_command),
      sync("get_system_icon",
           {text("path"), boolean("isDir"), opt_text("extension"), {"size", K::kOptU16}},
           get_system_icon_command),
      sync("invoke_modern_context_menu_item", {texts("filePaths"), {"commandId", K::kU32}},
           invoke_modern_context_menu_item_command),
      sync("invoke_shell_context_menu_item",
           {text("filePath"), {"commandId", K::kU32}, opt_text("commandVerb")}, invoke_shell_context_menu_item_command),
      sync("open_native_open_with_dialog", {text("filePath")},
           open_native_open_with_dialog_command),
      sync("open_native_properties", {texts("filePaths")}, open_native_properties_command),
      sync("open_with_default", {text("filePath")}, open_with_default_command),
      sync("open_with_program", {text("filePath"), text("programPath"), texts("arguments")},
           open_with_program_command),

      // Clipboard.
      pool("clear_system_clipboard_files", {}, clear_system_clipboard_files_command),
      sync("ensure_system_clipboard_watcher", {kApp}, ensure_system_clipboard_watcher_command),
      async("get_clipboard_source_context", {}, get_clipboard_source_context_command),
      pool("paste_saved_clipboard_image", {text("sourcePath"), text("destinationPath")},
           paste_saved_clipboard_image_command),
      pool("paste_system_clipboard_image", {text("destinationPath")}, paste_system_clipboard_image_command),
      pool("read_system_clipboard_change_token", {}, read_system_clipboard_change_token_command),
      pool("read_system_clipboard_files", {}, read_system_clipboard_files_command),
      pool("read_system_clipboard_image_info", {}, read_system_clipboard_image_info_command),
      pool("read_system_clipboard_image_png_bytes", {}, read_system_clipboard_image_png_bytes_command),
      pool("read_system_clipboard_text", {}, read_system_clipboard_text_command),
      pool("save_system_clipboard_image_to_temp", {}, save_system_clipboard_image_to_temp_command),
      pool("set_system_clipboard_files", {texts("paths"), text("operation")},
           set_system_clipboard_files_command),
      pool("set_system_clipboard_image_from_path", {text("path")}, set_system_clipboard_image_from_path_command),
      pool("set_system_clipboard_image_from_png_bytes", {{"pngBytes", K::kBytes}},
           set_system_clipboard_image_from_png_bytes_command),
      pool("simulate_paste_shortcut", {}, simulate_paste_shortcut_command),

      // Thumbnails.
      pool("cache_video_thumbnail",
           {text("path"), {"modifiedTime", K::kU64}, {"size", K::kU64}, {"width", K::kU32}, {"height", K::kU32},
            text("thumbnailDataUrl"), kApp},
           cache_video_thumbnail_command, "Failed to cache video thumbnail: {}"),
      async("generate_image_thumbnail",
            {text("path"), {"modifiedTime", K::kU64}, {"size", K::kU64}, {"maxDimension", K::kOptU32}, kApp},
            generate_image_thumbnail_command),
      pool("get_cached_video_thumbnail",
           {text("path"), {"modifiedTime", K::kU64}, {"size", K::kU64}, {"width", K::kU32}, {"height", K::kU32}, kApp},
           get_cached_video_thumbnail_command, "Failed to get cached video thumbnail: {}"),

      // Archives.
      sync("cancel_archive_job", {text("jobId")}, cancel_archive_job_command),
      sync("check_archive", {text("archivePath")}, check_archive_command),
      pool("check_extract_conflicts", {text("archivePath"), opt_text("destinationDir"), opt_text("encoding")},
           check_extract_conflicts_command, "Conflict check failed: {}"),
      // The request is a tagged union that its own subsystem decodes.
      async("start_archive_job", {{"request", K::kAny}, opt_text("jobId"), kApp},
            start_archive_job_command),

      // Global search.
      sync("global_search_cancel_scan", {}, global_search_cancel_scan_body),
      sync("global_search_get_status", {}, global_search_get_status_body),
      pool("global_search_index_paths", {record("settings", r::index_paths_settings()), kApp},
           global_search_index_paths_command, "Global search path indexing task failed: {}"),
      pool("global_search_init", {kApp}, global_search_init_command, "Global search init task failed: {}"),
      pool("global_search_query",
           {text("query"), record("options", r::global_search_query_options()), kApp}, global_search_query_command,
           "Global search query task failed: {}"),
      pool("global_search_query_paths",
           {texts("paths"), text("query"), record("options", r::global_search_query_options())},
           global_search_query_paths_command, "Global search path query task failed: {}"),
      async("global_search_start_scan", {record("settings", r::global_search_settings()), kApp},
            global_search_start_scan_command),

      // Terminals and external processes.
      async("get_available_terminals", {}, get_available_terminals_command),
      async("get_terminal_icons", {}, get_terminal_icons_command),
      async("open_custom_terminal",
            {text("directoryPath"), text("program"), texts("args"), boolean("asAdmin")},
            open_custom_terminal_command),
      async("open_terminal", {text("directoryPath"), text("terminalId"), boolean("asAdmin")},
            open_terminal_command),
      async("validate_custom_terminal_program", {text("program")},
            validate_custom_terminal_program_command),

      // Extensions: installation, downloads and shared binaries.
      sync("cancel_extension_install_cancellation", {text("cancellationId")},
           cancel_install_cancellation_body),
      sync("clear_extension_install_cancellation", {text("cancellationId")},
           clear_install_cancellation_body),
      pool("delete_extension", {text("extensionId"), kApp}, delete_extension_command),
      pool("download_and_extract_extension_binary",
           {text("extensionId"), text("binaryId"), text("downloadUrl"), text("executableName"),
            record("options", r::binary_download_options()), caller, kApp},
           download_and_extract_extension_binary_command),
      pool("download_and_extract_shared_binary",
           {text("binaryId"), text("downloadUrl"), text("executableName"),
            record("options", r::shared_binary_download_options()), kApp},
           download_and_extract_shared_binary_command),
      pool("download_extension",
           {text("extensionId"), text("downloadUrl"), text("version"), opt_text("integrity"),
            opt_text("cancellationId"), kApp},
           download_extension_command),
      pool("download_extension_binary",
           {text("extensionId"), text("binaryId"), text("downloadUrl"), text("executableName"),
            record("options", r::binary_download_options()), caller, kApp},
           download_extension_binary_command),
      pool("download_shared_binary",
           {text("binaryId"), text("downloadUrl"), text("executableName"),
            record("options", r::shared_binary_download_options()), kApp},
           download_shared_binary_command),
      pool("extension_binary_exists",
           {text("extensionId"), text("binaryId"), text("executableName"), caller, kApp},
           extension_binary_exists_command),
      pool("fetch_github_tags", {text("repository")}, fetch_github_tags_command),
      pool("fetch_url_text", {text("url")}, fetch_url_text_command),
      pool("get_extension_binary_path",
           {text("extensionId"), text("binaryId"), text("executableName"), caller, kApp},
           get_extension_binary_path_command),
      pool("get_installed_extensions", {kApp}, get_installed_extensions_command),
      pool("get_shared_binaries_base_dir", {kApp},
           get_shared_binaries_base_dir_command),
      pool("get_shared_binary_path",
           {text("binaryId"), text("executableName"), opt_text("version"), kApp},
           get_shared_binary_path_command),
      pool("install_local_extension",
           {text("sourcePath"), opt_text("expectedExtensionId"), opt_text("cancellationId"), kApp},
           install_local_extension_command),
      pool("read_local_extension_manifest", {text("sourcePath")},
           read_local_extension_manifest_command),
      sync("register_extension_install_cancellation", {text("cancellationId")},
           register_install_cancellation_body),
      pool("remove_extension_binary", {text("extensionId"), text("binaryId"), caller, kApp},
           remove_extension_binary_command),
      pool("remove_shared_binary", {text("binaryId"), opt_text("version"), kApp},
           remove_shared_binary_command),
      async("rename_part_files_to_ts", {text("directory")}, rename_part_files_to_ts_command),
      pool("shared_binary_exists",
           {text("binaryId"), text("executableName"), opt_text("version"), kApp},
           shared_binary_exists_command),

      // Extensions: runtime services.
      async("cancel_all_extension_commands", {text("extensionId"), caller},
            cancel_all_extension_commands_command),
      async("cancel_extension_command", {text("taskId"), caller},
            cancel_extension_command_command),
      pool("delete_file_binary", {text("path")}, delete_file_binary_command),
      pool("download_extension_file",
           {text("extensionId"), text("filePath"), text("url"), opt_text("integrity"), caller, kApp},
           download_extension_file_command),
      pool("extension_http_request",
           {text("extensionId"), text("url"), opt_text("method"), {"headers", K::kOptTextMap},
            {"body", K::kOptBytes}, timeout_ms, caller, kApp},
           extension_http_request_command),
      pool("extension_path_exists", {text("extensionId"), text("filePath"), caller, kApp},
           extension_path_exists_command),
      pool("extension_paths_exist", {text("extensionId"), texts("filePaths"), caller, kApp},
           extension_paths_exist_command),
      async("get_extension_path", {text("extensionId"), caller, kApp},
            get_extension_path_command),
      async("get_extension_storage_path", {text("extensionId"), caller, kApp},
            get_extension_storage_path_command),
      async("get_extensions_dir", {kApp}, get_extensions_dir_command),
      pool("import_extension_storage_file",
           {text("extensionId"), text("sourcePath"), text("targetRelativePath"), caller, kApp},
           import_extension_storage_file_command),
      pool("is_path_within_directory", {text("path"), text("directory")},
           is_path_within_directory_command),
      pool("read_extension_file", {text("extensionId"), text("filePath"), caller, kApp},
           read_extension_file_command),
      async("read_extension_manifest", {text("extensionId"), caller, kApp},
            read_extension_manifest_command),
      pool("read_file_binary", {text("path")}, read_file_binary_command),
      pool("read_text_preview", {text("path"), {"maxBytes", K::kU64}}, read_text_preview_command),
      pool("run_extension_command",
           {text("extensionId"), text("commandPath"), texts("args"), caller, kApp}, run_extension_command_command,
           "Failed to run command: {}"),
      async("start_extension_command",
            {text("extensionId"), text("commandPath"), texts("args"), caller, kApp},
            start_extension_command_command),
      pool("write_file_binary", {text("path"), {"data", K::kBytes}}, write_file_binary_command),

      // LAN sharing.
      sync("get_local_ip", {}, get_local_ip_body),
      async("start_lan_share", {text("path"), text("shareMode"), {"hubPaths", K::kOptTexts}},
            start_lan_share_body),
      async("stop_lan_share", {}, stop_lan_share_body),

      // Default file manager integration.
      sync("default_file_manager_available", {}, default_file_manager_available_body),
      sync("is_default_file_manager", {kApp}, is_default_file_manager_body),
      sync("set_default_file_manager", {kApp, boolean("enabled")},
           set_default_file_manager_body),

      // Application updates.
      sync("app_updates_managed_externally", {}, app_updates_managed_externally_command),
      pool("check_for_updates", {text("currentVersion")}, check_for_updates_command),
      pool("download_release_installer", {text("downloadUrl"), text("fileName"), opt_text("progressEventId"), kApp},
           download_release_installer_command),
  };
  // find_command() searches by halves and relies on this order, so both must compare names in the
  // same way. Names are compared character by character and a prefix comes first: "read_dir"
  // stands before "read_dir_with_timeout". Changing this comparison alone, say to ignore case,
  // would make the search miss commands that exist.
  std::sort(c.begin(), c.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return c;
}

// Sole access to the entries for the functions below, so that all of them see the same sorted
// copy.
const std::vector<CommandEntry>& table() {
  // A local static is built on the first call, and the language makes other threads wait until it
  // is ready. Later calls only return the reference. Nothing modifies the vector afterwards, so
  // the addresses of its entries stay fixed.
  static const std::vector<CommandEntry> entries = make_catalogue();
  return entries;
}

}  // namespace

// A view of the table, not a copy, in order of name and not in the groups of the source. The
// caller may keep it, as the vector behind it is neither changed nor freed while the program runs.
std::span<const CommandEntry> catalogue() { return table(); }

// Returns null for a name that is not in the table. The match is exact, including case. A found
// entry belongs to the table, so the caller must not delete it.
const CommandEntry* find_command(std::string_view name) {
  const auto& entries = table();
  // Finds the first entry whose name is not less than the one asked for, which need not be a
  // match: "read_di" lands on "read_dir". The comparison takes an entry on the left and a name on
  // the right, so no CommandEntry has to be built for the search.
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  // The end test must come first: a name that sorts after the whole table, such as "zip", gives
  // end(), which must not be dereferenced. The equality test then turns down a near miss such as
  // "read_di". `&*it` makes a plain pointer from the iterator.
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

// Together with longest_command_name() this bounds the length of a valid name, so a caller can
// turn down a name outside the range without a search. With the present table the shortest is
// "read_dir", 8 characters.
size_t shortest_command_name() {
  // ranges::min returns a copy of the whole entry, with its argument list, and the size is read
  // before that temporary goes. Keeping the number in a static means the scan and the copy happen
  // once. An empty range is not allowed here, so the table must hold at least one entry.
  static const size_t n = std::ranges::min(table(), {}, [](const CommandEntry& e) { return e.name.size(); }).name.size();
  return n;
}

// Taken from the table and not written as a constant, so it follows when a longer command is
// added. At present the longest is "set_system_clipboard_image_from_png_bytes", 41 characters.
size_t longest_command_name() {
  // The empty braces keep the default comparison, and the lambda makes it compare lengths instead
  // of entries. Several names of the same length do no harm, as only the size is kept.
  static const size_t n = std::ranges::max(table(), {}, [](const CommandEntry& e) { return e.name.size(); }).name.size();
  return n;
}

}  // namespace nolvo::ipc
