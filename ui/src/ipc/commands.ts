// One function per native command the interface uses. New commands are added here the same way:
// typed arguments in, `invoke`, a decoder for the answer.

import { invoke } from './bridge';
import {
  decodeBootstrap,
  decodeDirSizes,
  decodeDirEntry,
  decodeDrives,
  decodeItemCounts,
  decodeOperationResult,
  decodeConflicts,
  decodeClipboardFiles,
  decodeImageInfo,
  decodeSavedImage,
  decodePasteResult,
  decodeLinkResult,
  expect,
} from './decode';
import type {
  DirEntry,
  DirItemCount,
  DirSizeResult,
  DriveInfo,
  ReadDirOptions,
  ReadDirResult,
  StartupStorageBootstrap,
  FileOperationResult,
  CopyMoveJobRequest,
  TransferConflict,
  ClipboardFileList,
  ClipboardImageInfo,
  SavedClipboardImage,
  ClipboardPasteResult,
  LinkKind,
  LinkCreationResult,
} from './types';
import { decodeListing } from './listing_frame';

// Listings may come as the native side's binary form: a large folder is read far faster.
const BINARY = { binary: true };

const isNull = (v: unknown) => v === null;
const isBool = (v: unknown) => typeof v === 'boolean';
const isTextList = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');

export async function readDir(path: string, options?: ReadDirOptions): Promise<ReadDirResult> {
  return decodeListing('read_dir', await invoke('read_dir', { path, options: options ?? null }, BINARY));
}

export async function readDirWithTimeout(
  path: string,
  timeoutMs: number,
  options?: ReadDirOptions,
): Promise<ReadDirResult> {
  const cmd = 'read_dir_with_timeout';
  return decodeListing(cmd, await invoke(cmd, { path, timeoutMs, options: options ?? null }, BINARY));
}

export async function pathExists(path: string): Promise<boolean> {
  return expect('path_exists', await invoke('path_exists', { path }), isBool, 'a boolean');
}

export async function getParentDir(path: string): Promise<string | null> {
  const v = await invoke('get_parent_dir', { path });
  return expect('get_parent_dir', v, (x) => x === null || typeof x === 'string', 'a path or null');
}

export async function getDirEntryWithTimeout(path: string, timeoutMs?: number): Promise<DirEntry> {
  const cmd = 'get_dir_entry_with_timeout';
  return decodeDirEntry(cmd, await invoke(cmd, { path, timeoutMs: timeoutMs ?? null }));
}

export async function getDirItemCountsBatch(paths: string[], includeHidden: boolean): Promise<DirItemCount[]> {
  const cmd = 'get_dir_item_counts_batch';
  return decodeItemCounts(cmd, await invoke(cmd, { paths, options: { includeHidden } }));
}

export interface DirSizesOptions {
  timeoutMs?: number;
  useCache?: boolean;
  requirePin?: boolean;
}

export async function getDirSizesBatch(paths: string[], options: DirSizesOptions = {}): Promise<DirSizeResult[]> {
  const cmd = 'get_dir_sizes_batch';
  return decodeDirSizes(
    cmd,
    await invoke(cmd, {
      paths,
      timeoutMs: options.timeoutMs ?? null,
      useCache: options.useCache ?? null,
      requirePin: options.requirePin ?? null,
    }),
  );
}

export async function pinDirSizes(paths: string[]): Promise<void> {
  await invoke('pin_dir_sizes', { paths });
}

export async function unpinDirSizes(paths: string[]): Promise<void> {
  await invoke('unpin_dir_sizes', { paths });
}

export async function cancelDirSize(path: string): Promise<boolean> {
  return expect('cancel_dir_size', await invoke('cancel_dir_size', { path }), isBool, 'a boolean');
}

export async function watchDirectory(path: string): Promise<void> {
  expect('watch_directory', await invoke('watch_directory', { path }), isNull, 'null');
}

export async function unwatchDirectory(path: string): Promise<void> {
  expect('unwatch_directory', await invoke('unwatch_directory', { path }), isNull, 'null');
}

export async function getSystemDrives(): Promise<DriveInfo[]> {
  return decodeDrives('get_system_drives', await invoke('get_system_drives'));
}

export async function getStartupStorageBootstrap(): Promise<StartupStorageBootstrap> {
  const cmd = 'get_startup_storage_bootstrap';
  return decodeBootstrap(cmd, await invoke(cmd));
}

// File operations -----------------------------------------------------------------------------

export async function createItem(directoryPath: string, name: string, isDirectory: boolean): Promise<FileOperationResult> {
  return decodeOperationResult('create_item', await invoke('create_item', { directoryPath, name, isDirectory }));
}

export async function ensureDirectory(directoryPath: string): Promise<FileOperationResult> {
  return decodeOperationResult('ensure_directory', await invoke('ensure_directory', { directoryPath }));
}

export async function renameItem(sourcePath: string, newName: string): Promise<FileOperationResult> {
  return decodeOperationResult('rename_item', await invoke('rename_item', { sourcePath, newName }));
}

// The paths of `paths` whose place has no trash.
export async function recycleBinUnavailablePaths(paths: string[]): Promise<string[]> {
  const cmd = 'recycle_bin_unavailable_paths';
  return expect(cmd, await invoke(cmd, { paths }), isTextList, 'a list of paths');
}

export async function startDeleteJob(paths: string[], useTrash: boolean, jobId: string): Promise<void> {
  expect('start_delete_job', await invoke('start_delete_job', { paths, useTrash, jobId }), isNull, 'null');
}

export async function cancelDeleteJob(jobId: string): Promise<boolean> {
  return expect('cancel_delete_job', await invoke('cancel_delete_job', { jobId }), isBool, 'a boolean');
}

// Puts back the items last trashed from these paths (all or none).
export async function restoreTrashedItems(paths: string[]): Promise<void> {
  expect('restore_trashed_items', await invoke('restore_trashed_items', { paths }), isNull, 'null');
}

export async function startCopyMoveJob(request: CopyMoveJobRequest): Promise<void> {
  expect('start_copy_move_job', await invoke('start_copy_move_job', { request }), isNull, 'null');
}

export async function cancelCopyMoveJob(jobId: string): Promise<boolean> {
  return expect('cancel_copy_move_job', await invoke('cancel_copy_move_job', { jobId }), isBool, 'a boolean');
}

export async function checkConflicts(sourcePaths: string[], destinationPath: string): Promise<TransferConflict[]> {
  return decodeConflicts('check_conflicts', await invoke('check_conflicts', { sourcePaths, destinationPath }));
}

// Clipboard -----------------------------------------------------------------------------------

export async function setSystemClipboardFiles(paths: string[], operation: 'copy' | 'move'): Promise<void> {
  expect('set_system_clipboard_files', await invoke('set_system_clipboard_files', { paths, operation }), isNull, 'null');
}

// Empties the whole clipboard.
export async function clearSystemClipboardFiles(): Promise<void> {
  await invoke('clear_system_clipboard_files');
}

export async function readSystemClipboardFiles(): Promise<ClipboardFileList> {
  return decodeClipboardFiles('read_system_clipboard_files', await invoke('read_system_clipboard_files'));
}

export async function readSystemClipboardChangeToken(): Promise<string> {
  const cmd = 'read_system_clipboard_change_token';
  return expect(cmd, await invoke(cmd), (v) => typeof v === 'string', 'a token');
}

export async function ensureSystemClipboardWatcher(): Promise<void> {
  await invoke('ensure_system_clipboard_watcher');
}

// The clipboard's text; empty when it holds none.
export async function readSystemClipboardText(): Promise<string> {
  const cmd = 'read_system_clipboard_text';
  return expect(cmd, await invoke(cmd), (v) => typeof v === 'string', 'a text');
}

// The bitmap on the clipboard, or null when there is none.
export async function readSystemClipboardImageInfo(): Promise<ClipboardImageInfo | null> {
  const cmd = 'read_system_clipboard_image_info';
  return decodeImageInfo(cmd, await invoke(cmd));
}

// Writes the clipboard's picture to a PNG file of the program's own; null when there is none.
export async function saveSystemClipboardImageToTemp(): Promise<SavedClipboardImage | null> {
  const cmd = 'save_system_clipboard_image_to_temp';
  return decodeSavedImage(cmd, await invoke(cmd));
}

// Checks the folder; a picture must be saved first (the answer then says so).
export async function pasteSystemClipboardImage(destinationPath: string): Promise<ClipboardPasteResult> {
  const cmd = 'paste_system_clipboard_image';
  return decodePasteResult(cmd, await invoke(cmd, { destinationPath }));
}

// Copies a saved picture into the folder as "clipboard-image.png" or a free variant of it.
export async function pasteSavedClipboardImage(sourcePath: string, destinationPath: string): Promise<ClipboardPasteResult> {
  const cmd = 'paste_saved_clipboard_image';
  return decodePasteResult(cmd, await invoke(cmd, { sourcePath, destinationPath }));
}

// Writes `data` to the file at `path` (created or truncated).
export async function writeFileBinary(path: string, data: number[]): Promise<void> {
  await invoke('write_file_binary', { path, data });
}

// Links and downloads --------------------------------------------------------------------------

export async function createLinks(sourcePaths: string[], destinationPath: string, linkKind: LinkKind): Promise<LinkCreationResult> {
  return decodeLinkResult('create_links', await invoke('create_links', { sourcePaths, destinationPath, linkKind }));
}

// Downloads `url` to `destPath`; an existing file there is answered as it is.
export async function downloadUrlToPath(url: string, destPath: string): Promise<string> {
  const cmd = 'download_url_to_path';
  return expect(cmd, await invoke(cmd, { url, destPath }), (v) => typeof v === 'string', 'a path');
}

// The first `maxBytes` bytes of a file, undecoded.
export async function readTextPreview(path: string, maxBytes: number): Promise<{ bytes: number[]; truncated: boolean }> {
  const cmd = 'read_text_preview';
  return expect(cmd, await invoke(cmd, { path, maxBytes }), (v) => {
    const o = v as { bytes?: unknown; truncated?: unknown } | null;
    return !!o && Array.isArray(o.bytes) && typeof o.truncated === 'boolean';
  }, 'a text preview');
}
