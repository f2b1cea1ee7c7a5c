// Shape checks of answers: a malformed answer becomes an IpcError instead of undefined fields
// deep inside the interface. Cheap enough for 100,000 entries (one pass, no copies).

import { IpcError } from './bridge';
import type {
  DirEntry,
  DirItemCount,
  DirSizeResult,
  DriveInfo,
  ReadDirResult,
  StartupStorageBootstrap,
  StorageFileBootstrap,
  DirChangeEvent,
  FileOperationResult,
  JobProgress,
  DeleteJobResult,
  CopyMoveJobResult,
  TransferConflict,
  ClipboardFileList,
  ClipboardImageInfo,
  SavedClipboardImage,
  ClipboardPasteResult,
  LinkCreationResult,
  FileDragEvent,
  UrlDropEvent,
  DropPoint,
} from './types';

type Obj = Record<string, unknown>;

function isObject(v: unknown): v is Obj {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function fail(cmd: string, what: string): never {
  throw new IpcError(cmd, `Unexpected answer from ${cmd}: ${what}`);
}

function isEntry(v: unknown): v is DirEntry {
  return (
    isObject(v) &&
    typeof v.name === 'string' &&
    typeof v.path === 'string' &&
    typeof v.is_dir === 'boolean' &&
    typeof v.is_file === 'boolean' &&
    typeof v.size === 'number' &&
    typeof v.modified_time === 'number'
  );
}

export function decodeDirEntry(cmd: string, v: unknown): DirEntry {
  if (!isEntry(v)) fail(cmd, 'not an entry');
  return v;
}

export function decodeReadDir(cmd: string, v: unknown): ReadDirResult {
  if (!isObject(v) || typeof v.path !== 'string' || !Array.isArray(v.entries)) fail(cmd, 'not a listing');
  const entries = v.entries as unknown[];
  for (let i = 0; i < entries.length; i++) {
    if (!isEntry(entries[i])) fail(cmd, `entry ${i} is malformed`);
  }
  return v as unknown as ReadDirResult;
}

export function decodeItemCounts(cmd: string, v: unknown): DirItemCount[] {
  if (!Array.isArray(v)) fail(cmd, 'not a list');
  for (const r of v) {
    if (!isObject(r) || typeof r.path !== 'string' || typeof r.item_count !== 'number') fail(cmd, 'malformed count');
  }
  return v as DirItemCount[];
}

export function isDirSizeResult(r: unknown): r is DirSizeResult {
  return isObject(r) && typeof r.path === 'string' && typeof r.size === 'number' && typeof r.status === 'string';
}

export function decodeDirSizes(cmd: string, v: unknown): DirSizeResult[] {
  if (!Array.isArray(v)) fail(cmd, 'not a list');
  for (const r of v) if (!isDirSizeResult(r)) fail(cmd, 'malformed size');
  return v as DirSizeResult[];
}

export function decodeDrives(cmd: string, v: unknown): DriveInfo[] {
  if (!Array.isArray(v)) fail(cmd, 'not a list');
  for (const d of v) {
    if (!isObject(d) || typeof d.path !== 'string' || typeof d.name !== 'string' || typeof d.total_space !== 'number') {
      fail(cmd, 'malformed drive');
    }
  }
  return v as DriveInfo[];
}

function isFileBootstrap(v: unknown): v is StorageFileBootstrap {
  return isObject(v) && typeof v.status === 'string' && (v.data === null || isObject(v.data));
}

export function decodeBootstrap(cmd: string, v: unknown): StartupStorageBootstrap {
  if (!isObject(v)) fail(cmd, 'not an object');
  for (const key of ['userSettings', 'workspaces', 'userStats', 'extensions']) {
    if (!isFileBootstrap(v[key])) fail(cmd, `${key} is malformed`);
  }
  return v as unknown as StartupStorageBootstrap;
}

export function isDirChange(v: unknown): v is DirChangeEvent {
  return isObject(v) && typeof v.watchedPath === 'string' && typeof v.kind === 'string';
}

export function expect<T>(cmd: string, v: unknown, test: (v: unknown) => boolean, what: string): T {
  if (!test(v)) fail(cmd, `expected ${what}`);
  return v as T;
}

const isCount = (v: unknown) => v === null || typeof v === 'number';

function isMovedPaths(v: unknown): boolean {
  return Array.isArray(v) && v.every((m) => isObject(m) && typeof m.from === 'string' && typeof m.to === 'string');
}

export function decodeOperationResult(cmd: string, v: unknown): FileOperationResult {
  if (
    !isObject(v) ||
    typeof v.success !== 'boolean' ||
    !(v.error === null || typeof v.error === 'string') ||
    !isCount(v.copied_count) ||
    !isCount(v.failed_count) ||
    !isCount(v.skipped_count) ||
    !isMovedPaths(v.moved_paths)
  ) {
    fail(cmd, 'not an operation result');
  }
  return v as unknown as FileOperationResult;
}

export function isJobProgress(v: unknown): v is JobProgress {
  return isObject(v) && typeof v.jobId === 'string' && typeof v.percent === 'number' && typeof v.detail === 'string';
}

export function isDeleteJobResult(v: unknown): v is DeleteJobResult {
  return (
    isObject(v) &&
    typeof v.jobId === 'string' &&
    typeof v.success === 'boolean' &&
    typeof v.cancelled === 'boolean' &&
    Array.isArray(v.deletedPaths) &&
    v.deletedPaths.every((p) => typeof p === 'string')
  );
}

export function isCopyMoveJobResult(v: unknown): v is CopyMoveJobResult {
  return (
    isObject(v) &&
    typeof v.jobId === 'string' &&
    typeof v.success === 'boolean' &&
    typeof v.cancelled === 'boolean' &&
    isCount(v.copiedCount) &&
    isCount(v.failedCount) &&
    isCount(v.skippedCount) &&
    isMovedPaths(v.movedPaths)
  );
}

export function decodeConflicts(cmd: string, v: unknown): TransferConflict[] {
  if (!Array.isArray(v)) fail(cmd, 'not a list');
  for (const c of v) {
    if (!isObject(c) || typeof c.source_path !== 'string' || typeof c.destination_path !== 'string' || typeof c.source_is_dir !== 'boolean') {
      fail(cmd, 'malformed conflict');
    }
  }
  return v as TransferConflict[];
}

export function decodeClipboardFiles(cmd: string, v: unknown): ClipboardFileList {
  if (!isObject(v) || !Array.isArray(v.paths) || !v.paths.every((p) => typeof p === 'string') || (v.operation !== 'move' && v.operation !== 'copy')) {
    fail(cmd, 'not a file list');
  }
  return v as unknown as ClipboardFileList;
}

const isText = (v: unknown) => typeof v === 'string';
const isTexts = (v: unknown) => Array.isArray(v) && v.every(isText);

export function decodeImageInfo(cmd: string, v: unknown): ClipboardImageInfo | null {
  if (v === null) return null;
  if (!isObject(v) || typeof v.width !== 'number' || typeof v.height !== 'number' || typeof v.sizeBytes !== 'number') fail(cmd, 'not image info');
  return v as unknown as ClipboardImageInfo;
}

export function decodeSavedImage(cmd: string, v: unknown): SavedClipboardImage | null {
  if (v === null) return null;
  if (!isObject(v) || typeof v.path !== 'string' || typeof v.sizeBytes !== 'number') fail(cmd, 'not a saved image');
  return v as unknown as SavedClipboardImage;
}

export function decodePasteResult(cmd: string, v: unknown): ClipboardPasteResult {
  if (
    !isObject(v) ||
    typeof v.success !== 'boolean' ||
    !(v.error === null || typeof v.error === 'string') ||
    !(v.path === null || typeof v.path === 'string') ||
    !isCount(v.copied_count) ||
    !isCount(v.failed_count)
  ) {
    fail(cmd, 'not a paste result');
  }
  return v as unknown as ClipboardPasteResult;
}

export function decodeLinkResult(cmd: string, v: unknown): LinkCreationResult {
  if (
    !isObject(v) ||
    typeof v.success !== 'boolean' ||
    !isTexts(v.createdPaths) ||
    !Array.isArray(v.failedItems) ||
    !v.failedItems.every((f) => isObject(f) && typeof f.sourcePath === 'string' && typeof f.error === 'string')
  ) {
    fail(cmd, 'not a link result');
  }
  return v as unknown as LinkCreationResult;
}

function isPoint(v: unknown): v is DropPoint {
  return isObject(v) && typeof v.x === 'number' && typeof v.y === 'number';
}

export function isFileDragEvent(v: unknown): v is FileDragEvent {
  return isObject(v) && isTexts(v.paths) && isPoint(v.position);
}

export function isDragPosition(v: unknown): v is { position: DropPoint } {
  return isObject(v) && isPoint(v.position);
}

export function isUrlDropEvent(v: unknown): v is UrlDropEvent {
  return isObject(v) && isTexts(v.urls) && isPoint(v.position);
}
