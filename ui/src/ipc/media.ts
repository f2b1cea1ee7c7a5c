// Archives, thumbnails and the auxiliary windows: commands, events and the shell services they use.

import { invoke, listen } from './bridge';
import { decodeConflicts, expect, isJobProgress } from './decode';
import type { JobProgress, PathResolution, TransferConflict } from './types';

const isText = (v: unknown) => typeof v === 'string';
const isBool = (v: unknown) => typeof v === 'boolean';
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

// Archives ---------------------------------------------------------------------------------------

export type ArchiveJobRequest =
  | { kind: 'compress'; sourcePaths: string[]; destinationZipPath: string }
  | {
      kind: 'extractHere';
      archivePath: string;
      destinationDir: string;
      password?: string | null;
      encoding?: string | null;
      perPathResolutions?: PathResolution[] | null;
    }
  | {
      kind: 'extractToNamedFolder';
      archivePath: string;
      password?: string | null;
      encoding?: string | null;
      perPathResolutions?: PathResolution[] | null;
    };

export interface ArchiveCheckResult {
  encrypted: boolean;
  encodingUndetermined: boolean;
  detectedEncoding: string | null;
}

export interface ArchiveJobFinished {
  jobId: string;
  success: boolean;
  cancelled: boolean;
  error: string | null;
  resultPath?: string;
}

// Starts the job under `jobId`; answers the id in use.
export async function startArchiveJob(request: ArchiveJobRequest, jobId: string): Promise<string> {
  // An absent optional field and null mean the same; an absent resolution list does not mean an
  // empty one, so it is left out rather than sent as null.
  const body: Record<string, unknown> = { ...request };
  for (const k of Object.keys(body)) if (body[k] === undefined || (body[k] === null && k !== 'perPathResolutions')) delete body[k];
  if (body.perPathResolutions === null) delete body.perPathResolutions;
  return expect('start_archive_job', await invoke('start_archive_job', { request: body, jobId }), isText, 'a job id');
}

export async function cancelArchiveJob(jobId: string): Promise<boolean> {
  return expect('cancel_archive_job', await invoke('cancel_archive_job', { jobId }), isBool, 'a boolean');
}

export async function checkArchive(archivePath: string): Promise<ArchiveCheckResult> {
  const v = await invoke('check_archive', { archivePath });
  return expect('check_archive', v, (x) => isObject(x) && isBool(x.encrypted) && isBool(x.encodingUndetermined) &&
    (x.detectedEncoding === null || isText(x.detectedEncoding)), 'an archive check');
}

// The clashes an extraction would meet; without `destinationDir`, those of the folder named after
// the archive.
export async function checkExtractConflicts(archivePath: string, destinationDir: string | null, encoding: string | null): Promise<TransferConflict[]> {
  const args: Record<string, unknown> = { archivePath };
  if (destinationDir !== null) args.destinationDir = destinationDir;
  if (encoding !== null) args.encoding = encoding;
  return decodeConflicts('check_extract_conflicts', await invoke('check_extract_conflicts', args));
}

export function onArchiveJobProgress(handler: (p: JobProgress) => void): () => void {
  return listen<unknown>('archive-job-progress', (p) => {
    if (isJobProgress(p)) handler(p);
  });
}

export function onArchiveJobFinished(handler: (r: ArchiveJobFinished) => void): () => void {
  return listen<unknown>('archive-job-finished', (p) => {
    if (isObject(p) && isText(p.jobId) && isBool(p.success) && isBool(p.cancelled) && (p.error === null || isText(p.error))) {
      handler(p as unknown as ArchiveJobFinished);
    }
  });
}

// Thumbnails -------------------------------------------------------------------------------------

// The path of a picture to show for the image: the file itself when small, else a cached PNG.
export async function generateImageThumbnail(path: string, modifiedTime: number, size: number, maxDimension: number): Promise<string> {
  const cmd = 'generate_image_thumbnail';
  return expect(cmd, await invoke(cmd, { path, modifiedTime, size, maxDimension }), isText, 'a path');
}

export interface VideoKey {
  path: string;
  modifiedTime: number;
  size: number;
  width: number;
  height: number;
}

export async function getCachedVideoThumbnail(key: VideoKey): Promise<string | null> {
  const cmd = 'get_cached_video_thumbnail';
  return expect(cmd, await invoke(cmd, { ...key }), (v) => v === null || isText(v), 'a path or null');
}

export async function cacheVideoThumbnail(key: VideoKey, thumbnailDataUrl: string): Promise<string> {
  const cmd = 'cache_video_thumbnail';
  return expect(cmd, await invoke(cmd, { ...key, thumbnailDataUrl }), isText, 'a path');
}

// Shell services ---------------------------------------------------------------------------------

export interface AuxWindowOptions {
  label: string;
  url: string;
  title: string;
  width?: number;
  height?: number;
}

export const auxWindows = {
  async create(o: AuxWindowOptions): Promise<void> {
    await invoke('plugin:webview|create_webview_window', { ...o, visible: false });
  },
  async exists(label: string): Promise<boolean> {
    const v = await invoke('plugin:webview|get_all_webviews');
    return Array.isArray(v) && v.some((w) => isObject(w) && w.label === label);
  },
  show: (label: string) => invoke<null>('plugin:window|show', { label }),
  hide: (label: string) => invoke<null>('plugin:window|hide', { label }),
  focus: (label: string) => invoke<null>('plugin:window|set_focus', { label }),
  async isVisible(label: string): Promise<boolean> {
    return expect('plugin:window|is_visible', await invoke('plugin:window|is_visible', { label }), isBool, 'a boolean');
  },
  setTitle: (label: string, title: string) => invoke<null>('plugin:window|set_title', { label, title }),
};

// Sends a page event to one window.
export async function emitTo(target: string, event: string, payload: unknown): Promise<void> {
  await invoke('plugin:event|emit_to', { target, event, payload });
}

export function onPageEvent<T>(event: string, handler: (payload: T) => void): () => void {
  return listen<T>(event, handler);
}

// The system's folder chooser; null when the person cancels.
export async function chooseFolder(title: string, defaultPath: string): Promise<string | null> {
  const v = await invoke('plugin:dialog|open', { title, defaultPath, directory: true, multiple: false });
  return expect('plugin:dialog|open', v, (x) => x === null || isText(x), 'a path or null');
}
