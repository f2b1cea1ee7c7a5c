// Records of the native side, as its commands answer them (keys as serialised).

export type LinkType = 'symlink' | 'shortcut' | 'junction' | 'hardlink';
export type LinkStatus = 'valid' | 'broken' | 'unknown' | 'unsupported';

export interface DirEntry {
  name: string;
  ext: string | null;
  path: string;
  size: number;
  item_count: number | null;
  modified_time: number;
  accessed_time: number;
  created_time: number;
  mime: string | null;
  is_file: boolean;
  is_dir: boolean;
  is_symlink: boolean;
  is_hidden: boolean;
  link_type: LinkType | null;
  link_target: string | null;
  link_status: LinkStatus | null;
  hard_link_count: number | null;
}

export interface DirectoryTimes {
  modified_time: number;
  accessed_time: number;
  created_time: number;
}

export interface ReadDirResult {
  path: string;
  entries: DirEntry[];
  total_count: number;
  dir_count: number;
  file_count: number;
  opened_directory_times: DirectoryTimes;
}

export interface ReadDirOptions {
  includeShortcutTargets: boolean;
  includeHardLinkCounts: boolean;
  includeItemCounts?: boolean;
  includeHiddenItemCounts?: boolean;
  directoriesOnly?: boolean;
}

export interface DirItemCount {
  path: string;
  item_count: number;
}

export type DirSizeStatus = 'Complete' | 'Partial' | 'Timeout' | 'Error' | 'Cancelled';

export interface DirSizeResult {
  path: string;
  size: number;
  status: DirSizeStatus;
  file_count: number;
  dir_count: number;
  error: string | null;
  skipped_count: number;
}

export type DriveType = 'Network' | 'HDD' | 'SSD' | 'Unknown' | 'WSL';

export interface DriveInfo {
  name: string;
  path: string;
  mount_point: string;
  file_system: string;
  drive_type: DriveType;
  total_space: number;
  available_space: number;
  used_space: number;
  percent_used: number;
  is_removable: boolean;
  is_read_only: boolean;
  is_mounted: boolean;
  device_path: string;
}

export type DirChangeKind = 'create' | 'modify' | 'rename' | 'remove' | 'change';

export interface DirChangeEvent {
  watchedPath: string;
  changedPath: string;
  kind: DirChangeKind;
}

export type StorageFileStatus = 'ready' | 'missing' | 'invalid' | 'error';
export type StorageRecovery = 'restoredFromBackup' | 'resetToDefaults';

export interface StorageFileBootstrap {
  path: string;
  status: StorageFileStatus;
  data: Record<string, unknown> | null;
  schemaVersion: number | null;
  error: string | null;
  recovery: StorageRecovery | null;
}

export interface StartupStorageBootstrap {
  userSettings: StorageFileBootstrap;
  workspaces: StorageFileBootstrap;
  userStats: StorageFileBootstrap;
  extensions: StorageFileBootstrap;
}

export type StorageFileKey = keyof StartupStorageBootstrap;

// Directories that "plugin:path|resolve_directory" knows.
export type BaseDirectory =
  | 'Home'
  | 'Desktop'
  | 'Document'
  | 'Download'
  | 'Picture'
  | 'Video'
  | 'Audio'
  | 'Public'
  | 'Template'
  | 'Data'
  | 'AppData'
  | 'Config'
  | 'Cache'
  | 'Temp';

export type Theme = 'light' | 'dark';

// File operations ---------------------------------------------------------------------------

export interface MovedPath {
  from: string;
  to: string;
}

// The answer of the item commands (create, rename, ensure a folder).
export interface FileOperationResult {
  success: boolean;
  error: string | null;
  copied_count: number | null;
  failed_count: number | null;
  skipped_count: number | null;
  moved_paths: MovedPath[];
}

// "copy-move-job-progress" and "delete-job-progress"; the counts are left out when unknown.
export interface JobProgress {
  jobId: string;
  percent: number;
  detail: string;
  processedCount?: number;
  totalCount?: number;
}

export interface DeleteJobResult {
  jobId: string;
  success: boolean;
  cancelled: boolean;
  useTrash: boolean;
  error: string | null;
  deletedPaths: string[];
}

export interface CopyMoveJobResult {
  jobId: string;
  cancelled: boolean;
  success: boolean;
  error: string | null;
  copiedCount: number | null;
  failedCount: number | null;
  skippedCount: number | null;
  movedPaths: MovedPath[];
}

// Any resolution other than "replace" and "skip" keeps both (the native side picks a free name).
export type Resolution = 'replace' | 'skip' | 'keep_both';

export interface PathResolution {
  destination_path: string;
  resolution: Resolution;
}

export interface CopyMoveJobRequest {
  kind: 'copy' | 'move';
  sourcePaths: string[];
  destinationPath: string;
  conflictResolution?: string | null;
  perPathResolutions?: PathResolution[] | null;
  jobId: string;
}

export interface TransferConflict {
  source_path: string;
  source_name: string;
  source_is_dir: boolean;
  source_size: number | null;
  source_modified_ms: number | null;
  destination_path: string;
  destination_is_dir: boolean;
  destination_size: number | null;
  destination_modified_ms: number | null;
  relative_path: string;
  replace_removes_source: boolean;
}

export interface ClipboardFileList {
  paths: string[];
  operation: 'move' | 'copy';
}

// Clipboard pictures and links ----------------------------------------------------------------

// A bitmap on the clipboard, as its header says.
export interface ClipboardImageInfo {
  width: number;
  height: number;
  sizeBytes: number;
  clipboardSequence: number;
}

export interface SavedClipboardImage {
  path: string;
  sizeBytes: number;
}

export interface ClipboardPasteResult {
  success: boolean;
  error: string | null;
  copied_count: number | null;
  failed_count: number | null;
  skipped_count: number | null;
  path: string | null;
}

export type LinkKind = 'symlink' | 'shortcut' | 'hardlink' | 'junction';

export interface LinkCreationResult {
  success: boolean;
  createdPaths: string[];
  failedItems: { sourcePath: string; error: string }[];
}

// Drops on the window: the shell's file drag events and the two link events.
export interface DropPoint {
  x: number;
  y: number;
}

export interface FileDragEvent {
  paths: string[];
  position: DropPoint;
}

export interface UrlDropEvent {
  urls: string[];
  position: DropPoint;
}

// The outcome of a drag out of the window.
export interface DragOutcome {
  result: 'Dropped' | 'Cancel';
  cursorPos: DropPoint;
}
