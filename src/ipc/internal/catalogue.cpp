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
#include "src/startup_storage_bootstrap.hpp"

namespace nolvo::ipc {
namespace {

using K = ArgKind;

// Owning subsystems.
constexpr int kShell = 1, kNavigation = 3, kFileOperations = 4, kShellIntegration = 5, kClipboard = 6,
              kThumbnails = 7, kArchives = 8, kGlobalSearch = 14, kTerminals = 15, kExtensionInstall = 16,
              kExtensionRuntime = 17, kLanShare = 18, kDefaultFileManager = 19, kUpdates = 20;

const ArgSpec kApp{kInjectApp, K::Any};
const ArgSpec kWindow{kInjectWindow, K::Any};
const ArgSpec kState{kInjectState, K::Any};

ArgSpec text(std::string_view key) { return {key, K::Text}; }
ArgSpec opt_text(std::string_view key) { return {key, K::OptText}; }
ArgSpec texts(std::string_view key) { return {key, K::Texts}; }
ArgSpec boolean(std::string_view key) { return {key, K::Bool}; }
ArgSpec record(std::string_view key, const RecordSpec& spec) { return {key, K::Record, &spec}; }
ArgSpec opt_record(std::string_view key, const RecordSpec& spec) { return {key, K::OptRecord, &spec}; }

CommandEntry sync(std::string_view name, int subsystem, std::vector<ArgSpec> args, SyncBody body = nullptr) {
  return {name, CommandKind::Sync, false, subsystem, std::move(args), body};
}
CommandEntry in_router(std::string_view name, int subsystem, std::vector<ArgSpec> args, SyncBody body = nullptr) {
  return {name, CommandKind::RouterSync, false, subsystem, std::move(args), body};
}
CommandEntry async(std::string_view name, int subsystem, std::vector<ArgSpec> args, AsyncBody body = nullptr) {
  return {name, CommandKind::Async, false, subsystem, std::move(args), nullptr, body};
}
// An asynchronous command whose body hands its blocking work to the runtime's blocking pool.
CommandEntry pool(std::string_view name, int subsystem, std::vector<ArgSpec> args, AsyncBody body = nullptr) {
  return {name, CommandKind::Async, true, subsystem, std::move(args), nullptr, body};
}

// Bodies answered here.

host::IpcReply get_app_dirs_body(Args& args) { return get_app_dirs(args.app()); }
host::IpcReply get_platform_info_body(Args&) { return get_platform_info(); }

host::IpcReply webview_compositing_disabled_body(Args&) { return OrderedJson(false); }

host::IpcReply path_volume_is_case_sensitive_body(Args& args) {
  args.text("path");
  return OrderedJson(false);
}

host::IpcReply empty_list_body(Args&) { return OrderedJson::array(); }

host::IpcReply mount_drive_body(Args& args) {
  args.text("devicePath");
  return fail("Mount not supported on Windows - drives are auto-mounted");
}

host::IpcReply unmount_drive_body(Args& args) {
  args.text("devicePath");
  args.text("mountPoint");
  return fail("Unmount not supported on Windows - use system tray eject");
}

host::IpcReply get_local_ip_body(Args&) {
  auto address = lan_share::pick_lan_ipv4_address();
  if (!address) return forward_error(address);
  return OrderedJson(to_string(*address));
}

runtime::Task<host::IpcReply> start_lan_share_body(Args args) {
  std::string path = args.text("path");
  std::string mode = args.text("shareMode");
  std::optional<std::vector<std::string>> hub_paths = args.optional_texts("hubPaths");
  args.release();
  auto info = co_await lan_share::start_lan_share(std::move(path), std::move(mode), std::move(hub_paths));
  if (!info) co_return forward_error(info);
  co_return lan_share::to_json(*info);
}

runtime::Task<host::IpcReply> stop_lan_share_body(Args args) {
  args.release();
  co_await lan_share::stop_lan_share_server();
  co_return OrderedJson(nullptr);
}

host::IpcReply default_file_manager_available_body(Args&) {
  return OrderedJson(!is_packaged_install() && portable_cell() == nullptr);
}

host::IpcReply is_default_file_manager_body(Args& args) {
  auto answer = is_default_file_manager(args.app());
  if (!answer) return forward_error(answer);
  return OrderedJson(*answer);
}

host::IpcReply set_default_file_manager_body(Args& args) {
  auto answer = set_default_file_manager(args.app(), args.boolean("enabled"));
  if (!answer) return forward_error(answer);
  return OrderedJson(*answer);
}

host::IpcReply register_install_cancellation_body(Args& args) {
  extensions::install_cancellations().register_id(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

host::IpcReply clear_install_cancellation_body(Args& args) {
  extensions::install_cancellations().clear(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

host::IpcReply cancel_install_cancellation_body(Args& args) {
  extensions::install_cancellations().cancel(args.text("cancellationId"));
  return OrderedJson(nullptr);
}

std::vector<CommandEntry> make_catalogue() {
  namespace r = records;
  const ArgSpec timeout_ms{"timeoutMs", K::OptU64};
  const ArgSpec caller{"callerExtensionId", K::OptText};
  std::vector<CommandEntry> c = {
      // Application shell.
      sync("configure_webview_hide_pdf_more_settings", kShell, {kWindow}, configure_webview_hide_pdf_more_settings_command),
      async("copy_files_to_backgrounds", kShell, {texts("sourcePaths"), text("destinationPath")},
            copy_files_to_backgrounds_command),
      async("download_url_to_path", kShell, {text("url"), text("destPath")}, download_url_to_path_command),
      sync("get_app_dirs", kShell, {kApp}, get_app_dirs_body),
      sync("get_launch_context", kShell, {}, get_launch_context_command),
      sync("get_platform_info", kShell, {}, get_platform_info_body),
      async("get_startup_storage_bootstrap", kShell, {kApp, kState}, get_startup_storage_bootstrap_command),
      sync("reload_webview", kShell, {kApp}, reload_webview_command),
      async("resolve_background_source_to_cache", kShell, {text("url"), text("cacheDir"), text("filename")},
            resolve_background_source_to_cache_command),
      sync("update_tray_shortcut", kShell, {kApp, text("shortcut")}, update_tray_shortcut_command),
      sync("webview_compositing_disabled", kShell, {}, webview_compositing_disabled_body),

      // Directory navigation.
      sync("cancel_dir_size", kNavigation, {text("path")}, cancel_dir_size_command),
      sync("clear_dir_size_cache", kNavigation, {}, clear_dir_size_cache_command),
      sync("disconnect_drive", kNavigation, {text("devicePath"), text("mountPoint"), text("driveType")},
           disconnect_drive_command),
      sync("get_active_calculations", kNavigation, {}, get_active_calculations_command),
      pool("get_dir_entry_with_timeout", kNavigation, {text("path"), timeout_ms}, get_dir_entry_with_timeout_command),
      pool("get_dir_item_counts_batch", kNavigation, {texts("paths"), opt_record("options", r::dir_item_count_options())},
           get_dir_item_counts_batch_command),
      pool("get_dir_size", kNavigation, {text("path"), timeout_ms, kApp}, get_dir_size_command),
      sync("get_dir_size_progress", kNavigation, {text("path")}, get_dir_size_progress_command),
      pool("get_dir_sizes_batch", kNavigation,
           {texts("paths"), timeout_ms, {"useCache", K::OptBool}, {"requirePin", K::OptBool}, kApp},
           get_dir_sizes_batch_command),
      pool("get_link_metadata_batch", kNavigation, {texts("paths"), opt_record("options", r::read_dir_options())},
           get_link_metadata_batch_command),
      sync("get_mountable_devices", kNavigation, {}, empty_list_body),
      sync("get_parent_dir", kNavigation, {text("path")}, get_parent_dir_command),
      pool("get_system_drives", kNavigation, {}, get_system_drives_command),
      sync("get_watched_directories", kNavigation, {}, get_watched_directories_command),
      sync("invalidate_dir_size_cache", kNavigation, {texts("paths")}, invalidate_dir_size_cache_command),
      sync("mount_drive", kNavigation, {text("devicePath")}, mount_drive_body),
      sync("mount_network_share", kNavigation, {record("params", r::network_share_params())},
           mount_network_share_command),
      sync("path_comparison_volume_roots", kNavigation, {}, empty_list_body),
      sync("path_exists", kNavigation, {text("path")}, path_exists_command),
      pool("path_exists_with_timeout", kNavigation, {text("path"), timeout_ms}, path_exists_with_timeout_command),
      sync("path_is_regular_file", kNavigation, {text("path")}, path_is_regular_file_command),
      sync("path_volume_is_case_sensitive", kNavigation, {text("path")}, path_volume_is_case_sensitive_body),
      sync("paths_are_directories", kNavigation, {texts("paths")}, paths_are_directories_command),
      sync("pin_dir_sizes", kNavigation, {texts("paths")}, pin_dir_sizes_command),
      pool("read_dir", kNavigation, {text("path"), opt_record("options", r::read_dir_options())}, read_dir_command),
      pool("read_dir_with_timeout", kNavigation,
           {text("path"), timeout_ms, opt_record("options", r::read_dir_options())}, read_dir_with_timeout_command),
      sync("remap_dir_size_cache", kNavigation, {text("oldPath"), text("newPath")}, remap_dir_size_cache_command),
      sync("resolve_windows_directory_shortcut", kNavigation, {text("path")}, resolve_windows_directory_shortcut_command),
      sync("unmount_drive", kNavigation, {text("devicePath"), text("mountPoint")}, unmount_drive_body),
      sync("unpin_dir_sizes", kNavigation, {texts("paths")}, unpin_dir_sizes_command),
      async("unwatch_directory", kNavigation, {text("path")}, unwatch_directory_command),
      async("watch_directory", kNavigation, {text("path"), kApp}, watch_directory_command),

      // File operations.
      sync("cancel_copy_move_job", kFileOperations, {text("jobId")}, cancel_copy_move_job_command),
      sync("cancel_delete_job", kFileOperations, {text("jobId")}, cancel_delete_job_command),
      pool("check_conflicts", kFileOperations, {texts("sourcePaths"), text("destinationPath")},
           check_conflicts_command),
      sync("copy_items", kFileOperations,
           {texts("sourcePaths"), text("destinationPath"), opt_text("conflictResolution"),
            {"perPathResolutions", K::OptRecords, &r::path_resolution()}},
           copy_items_command),
      sync("create_item", kFileOperations, {text("directoryPath"), text("name"), boolean("isDirectory")},
           create_item_command),
      pool("create_links", kFileOperations,
           {texts("sourcePaths"), text("destinationPath"), {"linkKind", K::Variant, nullptr, r::link_creation_kinds()}},
           create_links_command),
      sync("delete_items", kFileOperations, {texts("paths"), boolean("useTrash")}, delete_items_command),
      sync("ensure_directory", kFileOperations, {text("directoryPath")}, ensure_directory_command),
      sync("move_items", kFileOperations,
           {texts("sourcePaths"), text("destinationPath"), opt_text("conflictResolution"),
            {"perPathResolutions", K::OptRecords, &r::path_resolution()}},
           move_items_command),
      sync("recycle_bin_unavailable_paths", kFileOperations, {texts("paths")}, recycle_bin_unavailable_paths_command),
      sync("rename_item", kFileOperations, {text("sourcePath"), text("newName")}, rename_item_command),
      pool("restore_trashed_items", kFileOperations, {texts("paths")}, restore_trashed_items_command),
      async("start_copy_move_job", kFileOperations, {record("request", r::copy_move_job_request()), kApp},
            start_copy_move_job_command),
      async("start_delete_job", kFileOperations, {texts("paths"), boolean("useTrash"), text("jobId"), kApp},
            start_delete_job_command),

      // Windows shell integration.
      sync("get_associated_programs", kShellIntegration, {text("filePath")}, get_associated_programs_command),
      sync("get_modern_context_menu", kShellIntegration, {texts("filePaths")}, get_modern_context_menu_command),
      in_router("get_shell_context_menu", kShellIntegration, {text("filePath")}, get_shell_context_menu_command),
      sync("get_system_icon", kShellIntegration,
           {text("path"), boolean("isDir"), opt_text("extension"), {"size", K::OptU16}},
           get_system_icon_command),
      in_router("invoke_modern_context_menu_item", kShellIntegration, {texts("filePaths"), {"commandId", K::U32}},
                invoke_modern_context_menu_item_command),
      sync("invoke_shell_context_menu_item", kShellIntegration,
           {text("filePath"), {"commandId", K::U32}, opt_text("commandVerb")}, invoke_shell_context_menu_item_command),
      sync("open_native_open_with_dialog", kShellIntegration, {text("filePath")},
           open_native_open_with_dialog_command),
      sync("open_native_properties", kShellIntegration, {texts("filePaths")}, open_native_properties_command),
      sync("open_with_default", kShellIntegration, {text("filePath")}, open_with_default_command),
      sync("open_with_program", kShellIntegration, {text("filePath"), text("programPath"), texts("arguments")},
           open_with_program_command),

      // Clipboard.
      pool("clear_system_clipboard_files", kClipboard, {}, clear_system_clipboard_files_command),
      sync("ensure_system_clipboard_watcher", kClipboard, {kApp}, ensure_system_clipboard_watcher_command),
      pool("get_clipboard_source_context", kClipboard, {}, get_clipboard_source_context_command),
      pool("paste_saved_clipboard_image", kClipboard, {text("sourcePath"), text("destinationPath")},
           paste_saved_clipboard_image_command),
      pool("paste_system_clipboard_image", kClipboard, {text("destinationPath")}, paste_system_clipboard_image_command),
      pool("read_system_clipboard_change_token", kClipboard, {}, read_system_clipboard_change_token_command),
      pool("read_system_clipboard_files", kClipboard, {}, read_system_clipboard_files_command),
      pool("read_system_clipboard_image_info", kClipboard, {}, read_system_clipboard_image_info_command),
      pool("read_system_clipboard_image_png_bytes", kClipboard, {}, read_system_clipboard_image_png_bytes_command),
      pool("read_system_clipboard_text", kClipboard, {}, read_system_clipboard_text_command),
      pool("save_system_clipboard_image_to_temp", kClipboard, {}, save_system_clipboard_image_to_temp_command),
      pool("set_system_clipboard_files", kClipboard, {texts("paths"), text("operation")},
           set_system_clipboard_files_command),
      pool("set_system_clipboard_image_from_path", kClipboard, {text("path")}, set_system_clipboard_image_from_path_command),
      pool("set_system_clipboard_image_from_png_bytes", kClipboard, {{"pngBytes", K::Bytes}},
           set_system_clipboard_image_from_png_bytes_command),
      pool("simulate_paste_shortcut", kClipboard, {}, simulate_paste_shortcut_command),

      // Thumbnails.
      pool("cache_video_thumbnail", kThumbnails,
           {text("path"), {"modifiedTime", K::U64}, {"size", K::U64}, {"width", K::U32}, {"height", K::U32},
            text("thumbnailDataUrl"), kApp},
           cache_video_thumbnail_command),
      pool("generate_image_thumbnail", kThumbnails,
           {text("path"), {"modifiedTime", K::U64}, {"size", K::U64}, {"maxDimension", K::OptU32}, kApp},
           generate_image_thumbnail_command),
      pool("get_cached_video_thumbnail", kThumbnails,
           {text("path"), {"modifiedTime", K::U64}, {"size", K::U64}, {"width", K::U32}, {"height", K::U32}, kApp},
           get_cached_video_thumbnail_command),

      // Archives.
      sync("cancel_archive_job", kArchives, {text("jobId")}, cancel_archive_job_command),
      sync("check_archive", kArchives, {text("archivePath")}, check_archive_command),
      pool("check_extract_conflicts", kArchives, {text("archivePath"), opt_text("destinationDir"), opt_text("encoding")},
           check_extract_conflicts_command),
      // The request is a tagged union that its own subsystem decodes.
      async("start_archive_job", kArchives, {{"request", K::Any}, opt_text("jobId"), kApp},
            start_archive_job_command),

      // Global search.
      sync("global_search_cancel_scan", kGlobalSearch, {}, global_search_cancel_scan_body),
      sync("global_search_get_status", kGlobalSearch, {}, global_search_get_status_body),
      pool("global_search_index_paths", kGlobalSearch, {record("settings", r::index_paths_settings()), kApp},
           global_search_index_paths_command),
      pool("global_search_init", kGlobalSearch, {kApp}, global_search_init_command),
      pool("global_search_query", kGlobalSearch,
           {text("query"), record("options", r::global_search_query_options()), kApp}, global_search_query_command),
      pool("global_search_query_paths", kGlobalSearch,
           {texts("paths"), text("query"), record("options", r::global_search_query_options())},
           global_search_query_paths_command),
      pool("global_search_start_scan", kGlobalSearch, {record("settings", r::global_search_settings()), kApp},
           global_search_start_scan_command),

      // Terminals and external processes.
      pool("get_available_terminals", kTerminals, {}, get_available_terminals_command),
      pool("get_terminal_icons", kTerminals, {}, get_terminal_icons_command),
      pool("open_custom_terminal", kTerminals,
           {text("directoryPath"), text("program"), texts("args"), boolean("asAdmin")},
           open_custom_terminal_command),
      pool("open_terminal", kTerminals, {text("directoryPath"), text("terminalId"), boolean("asAdmin")},
           open_terminal_command),
      pool("validate_custom_terminal_program", kTerminals, {text("program")},
           validate_custom_terminal_program_command),

      // Extensions: installation, downloads and shared binaries.
      sync("cancel_extension_install_cancellation", kExtensionInstall, {text("cancellationId")},
           cancel_install_cancellation_body),
      sync("clear_extension_install_cancellation", kExtensionInstall, {text("cancellationId")},
           clear_install_cancellation_body),
      async("delete_extension", kExtensionInstall, {text("extensionId"), kApp}, delete_extension_command),
      async("download_and_extract_extension_binary", kExtensionInstall,
            {text("extensionId"), text("binaryId"), text("downloadUrl"), text("executableName"),
             record("options", r::binary_download_options()), caller, kApp},
            download_and_extract_extension_binary_command),
      async("download_and_extract_shared_binary", kExtensionInstall,
            {text("binaryId"), text("downloadUrl"), text("executableName"),
             record("options", r::shared_binary_download_options()), kApp},
            download_and_extract_shared_binary_command),
      async("download_extension", kExtensionInstall,
            {text("extensionId"), text("downloadUrl"), text("version"), opt_text("integrity"),
             opt_text("cancellationId"), kApp},
            download_extension_command),
      async("download_extension_binary", kExtensionInstall,
            {text("extensionId"), text("binaryId"), text("downloadUrl"), text("executableName"),
             record("options", r::binary_download_options()), caller, kApp},
            download_extension_binary_command),
      async("download_shared_binary", kExtensionInstall,
            {text("binaryId"), text("downloadUrl"), text("executableName"),
             record("options", r::shared_binary_download_options()), kApp},
            download_shared_binary_command),
      async("extension_binary_exists", kExtensionInstall,
            {text("extensionId"), text("binaryId"), text("executableName"), caller, kApp},
            extension_binary_exists_command),
      async("fetch_github_tags", kExtensionInstall, {text("repository")}, fetch_github_tags_command),
      async("fetch_url_text", kExtensionInstall, {text("url")}, fetch_url_text_command),
      async("get_extension_binary_path", kExtensionInstall,
            {text("extensionId"), text("binaryId"), text("executableName"), caller, kApp},
            get_extension_binary_path_command),
      async("get_installed_extensions", kExtensionInstall, {kApp}, get_installed_extensions_command),
      async("get_shared_binaries_base_dir", kExtensionInstall, {kApp},
            get_shared_binaries_base_dir_command),
      async("get_shared_binary_path", kExtensionInstall,
            {text("binaryId"), text("executableName"), opt_text("version"), kApp},
            get_shared_binary_path_command),
      async("install_local_extension", kExtensionInstall,
            {text("sourcePath"), opt_text("expectedExtensionId"), opt_text("cancellationId"), kApp},
            install_local_extension_command),
      async("read_local_extension_manifest", kExtensionInstall, {text("sourcePath")},
            read_local_extension_manifest_command),
      in_router("register_extension_install_cancellation", kExtensionInstall, {text("cancellationId")},
                register_install_cancellation_body),
      async("remove_extension_binary", kExtensionInstall, {text("extensionId"), text("binaryId"), caller, kApp},
            remove_extension_binary_command),
      async("remove_shared_binary", kExtensionInstall, {text("binaryId"), opt_text("version"), kApp},
            remove_shared_binary_command),
      async("rename_part_files_to_ts", kExtensionInstall, {text("directory")}, rename_part_files_to_ts_command),
      async("shared_binary_exists", kExtensionInstall,
            {text("binaryId"), text("executableName"), opt_text("version"), kApp},
            shared_binary_exists_command),

      // Extensions: runtime services.
      async("cancel_all_extension_commands", kExtensionRuntime, {text("extensionId"), caller},
            cancel_all_extension_commands_command),
      async("cancel_extension_command", kExtensionRuntime, {text("taskId"), caller},
            cancel_extension_command_command),
      async("delete_file_binary", kExtensionRuntime, {text("path")}, delete_file_binary_command),
      async("download_extension_file", kExtensionRuntime,
            {text("extensionId"), text("filePath"), text("url"), opt_text("integrity"), caller, kApp},
            download_extension_file_command),
      async("extension_http_request", kExtensionRuntime,
            {text("extensionId"), text("url"), opt_text("method"), {"headers", K::OptTextMap},
             {"body", K::OptBytes}, timeout_ms, caller, kApp},
            extension_http_request_command),
      async("extension_path_exists", kExtensionRuntime, {text("extensionId"), text("filePath"), caller, kApp},
            extension_path_exists_command),
      async("extension_paths_exist", kExtensionRuntime, {text("extensionId"), texts("filePaths"), caller, kApp},
            extension_paths_exist_command),
      async("get_extension_path", kExtensionRuntime, {text("extensionId"), caller, kApp},
            get_extension_path_command),
      async("get_extension_storage_path", kExtensionRuntime, {text("extensionId"), caller, kApp},
            get_extension_storage_path_command),
      async("get_extensions_dir", kExtensionRuntime, {kApp}, get_extensions_dir_command),
      async("import_extension_storage_file", kExtensionRuntime,
            {text("extensionId"), text("sourcePath"), text("targetRelativePath"), caller, kApp},
            import_extension_storage_file_command),
      async("is_path_within_directory", kExtensionRuntime, {text("path"), text("directory")},
            is_path_within_directory_command),
      async("read_extension_file", kExtensionRuntime, {text("extensionId"), text("filePath"), caller, kApp},
            read_extension_file_command),
      async("read_extension_manifest", kExtensionRuntime, {text("extensionId"), caller, kApp},
            read_extension_manifest_command),
      async("read_file_binary", kExtensionRuntime, {text("path")}, read_file_binary_command),
      async("read_text_preview", kExtensionRuntime, {text("path"), {"maxBytes", K::U64}}, read_text_preview_command),
      pool("run_extension_command", kExtensionRuntime,
           {text("extensionId"), text("commandPath"), texts("args"), caller, kApp}, run_extension_command_command),
      async("start_extension_command", kExtensionRuntime,
            {text("extensionId"), text("commandPath"), texts("args"), caller, kApp},
            start_extension_command_command),
      async("write_file_binary", kExtensionRuntime, {text("path"), {"data", K::Bytes}}, write_file_binary_command),

      // LAN sharing.
      sync("get_local_ip", kLanShare, {}, get_local_ip_body),
      pool("start_lan_share", kLanShare, {text("path"), text("shareMode"), {"hubPaths", K::OptTexts}},
           start_lan_share_body),
      async("stop_lan_share", kLanShare, {}, stop_lan_share_body),

      // Default file manager integration.
      sync("default_file_manager_available", kDefaultFileManager, {}, default_file_manager_available_body),
      sync("is_default_file_manager", kDefaultFileManager, {kApp}, is_default_file_manager_body),
      sync("set_default_file_manager", kDefaultFileManager, {kApp, boolean("enabled")},
           set_default_file_manager_body),

      // Application updates.
      sync("app_updates_managed_externally", kUpdates, {}, app_updates_managed_externally_command),
      async("check_for_updates", kUpdates, {text("currentVersion")}, check_for_updates_command),
      async("download_release_installer", kUpdates,
            {text("downloadUrl"), text("fileName"), opt_text("progressEventId"), kApp},
            download_release_installer_command),
  };
  std::sort(c.begin(), c.end(), [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
  return c;
}

const std::vector<CommandEntry>& table() {
  static const std::vector<CommandEntry> entries = make_catalogue();
  return entries;
}

}  // namespace

std::span<const CommandEntry> catalogue() { return table(); }

const CommandEntry* find_command(std::string_view name) {
  const auto& entries = table();
  auto it = std::lower_bound(entries.begin(), entries.end(), name,
                             [](const CommandEntry& e, std::string_view n) { return e.name < n; });
  return it != entries.end() && it->name == name ? &*it : nullptr;
}

std::string not_available(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

void decode_all(const CommandEntry& entry, Args& args) {
  for (const ArgSpec& spec : entry.args) {
    if (spec.key == kInjectApp) continue;
    if (spec.key == kInjectWindow) {
      args.window();
    } else if (spec.key == kInjectState) {
      args.state<startup_storage_bootstrap::StartupStorageBootstrapState>("state");
    } else {
      args.value(spec);
    }
  }
}

}  // namespace nolvo::ipc
