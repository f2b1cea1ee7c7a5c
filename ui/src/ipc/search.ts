// Global search, drives and the folder-size cache: commands, records and their shape checks.

import { IpcError, invoke } from './bridge';
import { decodeDirSizes, expect, isDirSizeResult } from './decode';
import type { DirEntry, DirSizeResult } from './types';

export type ScanPhase = 'idle' | 'scanning' | 'canceling' | 'committing';
export type ScanOutcome = 'completed' | 'canceled' | 'failed';
export type ScanReason = 'manual' | 'startup' | 'idle' | 'driveChange' | 'settingsChange';

export interface DriveScanError {
  drive_root: string;
  message: string;
}

export interface GlobalSearchStatus {
  is_scan_in_progress: boolean;
  is_committing: boolean;
  is_parallel_scan: boolean;
  scan_phase: ScanPhase;
  scan_reason: ScanReason | null;
  last_scan_time: number | null;
  last_scan_outcome: ScanOutcome | null;
  last_scan_reason: ScanReason | null;
  last_scan_started_time: number | null;
  last_scan_finished_time: number | null;
  last_scan_duration_ms: number | null;
  last_scan_indexed_item_count: number | null;
  last_scan_error: string | null;
  indexed_item_count: number;
  scan_indexed_item_count: number;
  indexed_drive_roots: string[];
  index_size_bytes: number;
  current_drive_root: string | null;
  current_scan_path: string | null;
  drive_scan_errors: DriveScanError[];
  is_index_valid: boolean;
  scanned_drives_count: number;
  total_drives_count: number;
}

export interface GlobalSearchSettings {
  scan_depth: number;
  ignored_paths: string[];
  drive_roots: string[];
  parallel_scan: boolean;
  scan_reason?: ScanReason;
}

export interface IndexPathsSettings {
  paths: string[];
  scan_depth: number;
  ignored_paths: string[];
}

export interface GlobalSearchQueryOptions {
  limit: number;
  include_files: boolean;
  include_directories: boolean;
  exact_match: boolean;
  typo_tolerance: boolean;
  min_score_threshold?: number | null;
}

// The keys a hit shares with a directory entry (the entry's first keys, without its link facts).
type HitEntryKeys =
  | 'name' | 'ext' | 'path' | 'size' | 'item_count' | 'modified_time' | 'accessed_time' | 'created_time'
  | 'mime' | 'is_file' | 'is_dir' | 'is_symlink' | 'is_hidden';

// One hit: the first keys of a directory entry and the name score.
export interface GlobalSearchHit extends Pick<DirEntry, HitEntryKeys> {
  score: number | null;
}

export interface MountableDevice {
  name: string;
  device_path: string;
  [key: string]: unknown;
}

export interface NetworkShareParams {
  protocol: 'smb' | 'nfs' | 'sshfs';
  host: string;
  port: number | null;
  username: string | null;
  password: string | null;
  remote_path: string;
  mount_name: string;
}

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isNull = (v: unknown) => v === null;
const isTexts = (v: unknown) => Array.isArray(v) && v.every((x) => typeof x === 'string');
const optNumber = (v: unknown) => v === null || typeof v === 'number';
const optText = (v: unknown) => v === null || typeof v === 'string';

function bad(cmd: string, what: string): never {
  throw new IpcError(cmd, `Unexpected answer from ${cmd}: ${what}`);
}

export function decodeStatus(cmd: string, v: unknown): GlobalSearchStatus {
  if (
    !isObject(v) ||
    typeof v.is_scan_in_progress !== 'boolean' ||
    typeof v.is_committing !== 'boolean' ||
    typeof v.scan_phase !== 'string' ||
    typeof v.indexed_item_count !== 'number' ||
    typeof v.scan_indexed_item_count !== 'number' ||
    typeof v.is_index_valid !== 'boolean' ||
    !isTexts(v.indexed_drive_roots) ||
    !Array.isArray(v.drive_scan_errors) ||
    !optNumber(v.last_scan_time) ||
    !optText(v.last_scan_outcome) ||
    !optText(v.last_scan_error) ||
    !optText(v.current_scan_path)
  ) {
    bad(cmd, 'not a search status');
  }
  return v as unknown as GlobalSearchStatus;
}

export function decodeHits(cmd: string, v: unknown): GlobalSearchHit[] {
  if (!Array.isArray(v)) bad(cmd, 'not a list');
  for (const h of v) {
    if (!isObject(h) || typeof h.name !== 'string' || typeof h.path !== 'string' || typeof h.is_dir !== 'boolean' || typeof h.is_file !== 'boolean') {
      bad(cmd, 'malformed hit');
    }
  }
  return v as GlobalSearchHit[];
}

export async function globalSearchInit(): Promise<GlobalSearchStatus> {
  return decodeStatus('global_search_init', await invoke('global_search_init'));
}

export async function globalSearchGetStatus(): Promise<GlobalSearchStatus> {
  return decodeStatus('global_search_get_status', await invoke('global_search_get_status'));
}

// Starts a full scan and returns at once; a scan already running is left as it is.
export async function globalSearchStartScan(settings: GlobalSearchSettings): Promise<void> {
  expect('global_search_start_scan', await invoke('global_search_start_scan', { settings }), isNull, 'null');
}

export async function globalSearchCancelScan(): Promise<void> {
  expect('global_search_cancel_scan', await invoke('global_search_cancel_scan'), isNull, 'null');
}

// Brings these folders' contents into the live index; answers the count of entries added.
export async function globalSearchIndexPaths(settings: IndexPathsSettings): Promise<number> {
  const cmd = 'global_search_index_paths';
  return expect(cmd, await invoke(cmd, { settings }), (v) => typeof v === 'number', 'a count');
}

export async function globalSearchQuery(query: string, options: GlobalSearchQueryOptions): Promise<GlobalSearchHit[]> {
  return decodeHits('global_search_query', await invoke('global_search_query', { query, options }));
}

// Drives and devices -------------------------------------------------------------------------

export async function getMountableDevices(): Promise<MountableDevice[]> {
  const cmd = 'get_mountable_devices';
  return expect(cmd, await invoke(cmd), (v) => Array.isArray(v) && v.every(isObject), 'a list of devices');
}

export async function mountDrive(devicePath: string): Promise<void> {
  await invoke('mount_drive', { devicePath });
}

export async function unmountDrive(devicePath: string, mountPoint: string): Promise<void> {
  await invoke('unmount_drive', { devicePath, mountPoint });
}

export async function disconnectDrive(devicePath: string, mountPoint: string, driveType: string): Promise<void> {
  await invoke('disconnect_drive', { devicePath, mountPoint, driveType });
}

// Connects a share; answers the place it was connected at (may be empty).
export async function mountNetworkShare(params: NetworkShareParams): Promise<string> {
  const cmd = 'mount_network_share';
  return expect(cmd, await invoke(cmd, { params }), (v) => typeof v === 'string', 'a text');
}

// The folder-size cache --------------------------------------------------------------------------

export async function invalidateDirSizeCache(paths: string[]): Promise<void> {
  await invoke('invalidate_dir_size_cache', { paths });
}

export async function remapDirSizeCache(oldPath: string, newPath: string): Promise<void> {
  await invoke('remap_dir_size_cache', { oldPath, newPath });
}

export async function getDirSizeProgress(path: string): Promise<DirSizeResult | null> {
  const cmd = 'get_dir_size_progress';
  return expect(cmd, await invoke(cmd, { path }), (v) => v === null || isDirSizeResult(v), 'a size or null');
}

export async function getActiveCalculations(): Promise<DirSizeResult[]> {
  return decodeDirSizes('get_active_calculations', await invoke('get_active_calculations'));
}

// Opens a hit with the system's default program (the shell's opener).
export async function openHitWithDefaultProgram(path: string): Promise<void> {
  await invoke('plugin:opener|open_path', { path });
}
