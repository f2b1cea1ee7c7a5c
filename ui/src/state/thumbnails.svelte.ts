// The window's thumbnails: pictures through the native side, video frames made here and kept by
// the native side, shown in the grid view in place of the icon once ready.

import * as ipc from '../ipc';
import type { DirEntry } from '../ipc/types';
import { ThumbnailQueue, type ThumbnailTask } from '../lib/thumbnails/queue';
import { loadVideo } from '../lib/thumbnails/video_frame';
import { mediaBlobUrl } from '../lib/media_blob';

const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'tif', 'tiff']);
const VIDEO = new Set(['mp4', 'm4v', 'webm', 'mkv', 'mov', 'ogv']);

// Twice the grid's picture box, so thumbnails stay crisp on a scaled screen.
export const THUMB_BOX = 192;
// Native requests at once: enough to fill a screen quickly, few enough to leave the folder's own
// commands room.
const IN_FLIGHT = 6;

export type ThumbKind = 'image' | 'video';

export function thumbKind(e: Pick<DirEntry, 'is_dir' | 'ext' | 'name'>): ThumbKind | null {
  if (e.is_dir) return null;
  const ext = (e.ext ?? e.name.slice(e.name.lastIndexOf('.') + 1)).toLowerCase();
  if (IMAGE.has(ext)) return 'image';
  if (VIDEO.has(ext)) return 'video';
  return null;
}

export function thumbKey(e: Pick<DirEntry, 'path' | 'modified_time' | 'size'>): string {
  return `${e.path}\u0000${Math.max(0, Math.floor(e.modified_time ?? 0))}\u0000${e.size}`;
}

// Videos above this size keep their icon: the frame is taken from the whole file in memory.
const VIDEO_MAX_BYTES = 64 * 2 ** 20;
// The start of a file is enough to learn its picture size, which keys the cached frame.
const VIDEO_HEAD_BYTES = 256 * 1024;

// Loads `path` (its head or all of it) into a hidden video.
async function openVideo(e: DirEntry, head: boolean, signal: AbortSignal) {
  const url = await mediaBlobUrl(e.path, e.size, { maxBytes: VIDEO_MAX_BYTES, ...(head ? { head: VIDEO_HEAD_BYTES } : {}), signal });
  try {
    const video = await loadVideo(url, THUMB_BOX, signal);
    return { ...video, release: () => (video.release(), URL.revokeObjectURL(url)) };
  } catch (x) {
    URL.revokeObjectURL(url);
    throw x;
  }
}

async function videoThumbnail(e: DirEntry, signal: AbortSignal): Promise<string> {
  const modifiedTime = Math.max(0, Math.floor(e.modified_time ?? 0));
  // The frame made in an earlier session is found from the file's head alone.
  let video = e.size > VIDEO_HEAD_BYTES ? await openVideo(e, true, signal).catch(() => null) : null;
  if (video) {
    const cached = await ipc.getCachedVideoThumbnail({ path: e.path, modifiedTime, size: e.size, width: video.width, height: video.height });
    video.release();
    if (cached) return cached;
  }
  video = await openVideo(e, false, signal);
  try {
    const key = { path: e.path, modifiedTime, size: e.size, width: video.width, height: video.height };
    const cached = await ipc.getCachedVideoThumbnail(key);
    if (cached) return cached;
    return await ipc.cacheVideoThumbnail(key, await video.grab());
  } finally {
    video.release();
  }
}

export class Thumbnails {
  // Bumped when any thumbnail changes, for the cells to read again.
  version = $state(0);
  private bump = 0;
  private readonly queue = new ThumbnailQueue(IN_FLIGHT, () => {
    // One change per frame is enough for the grid.
    if (this.bump) return;
    this.bump = requestAnimationFrame(() => {
      this.bump = 0;
      this.version++;
    });
  });

  // The address of the entry's thumbnail when ready, else null (the icon stays).
  url(e: DirEntry, _version: number): string | null {
    const s = this.queue.state(thumbKey(e));
    return s.kind === 'ready' ? s.url : null;
  }

  // The entries in view; only those get thumbnails made.
  want(entries: readonly DirEntry[]): void {
    const tasks: ThumbnailTask[] = [];
    for (const e of entries) {
      const kind = thumbKind(e);
      if (!kind) continue;
      tasks.push({
        key: thumbKey(e),
        make: async (signal) =>
          ipc.assetUrl(kind === 'image' ? await ipc.generateImageThumbnail(e.path, Math.max(0, Math.floor(e.modified_time ?? 0)), e.size, THUMB_BOX) : await videoThumbnail(e, signal)),
      });
    }
    this.queue.want(tasks);
  }

  // The picture answered did not load: the icon comes back and stays for the session.
  failed(e: DirEntry): void {
    this.queue.markFailed(thumbKey(e));
  }
}

export const thumbnails = new Thumbnails();
