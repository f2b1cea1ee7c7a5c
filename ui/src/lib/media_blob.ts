// Local media for <video> and <audio>. WebKitGTK's media player does not load addresses of a
// program's own schemes (it answers "source not supported" for asset://), so the file is fetched
// through the asset protocol and handed to the player as a blob, within a size bound.

import { assetUrl } from '../ipc/system';

export class MediaTooLarge extends Error {}

// A blob address of the file's first `limit` bytes (all of it when `whole`); the caller revokes it.
export async function mediaBlobUrl(path: string, size: number, opts: { maxBytes: number; head?: number; signal?: AbortSignal }): Promise<string> {
  const head = opts.head !== undefined && opts.head < size ? opts.head : null;
  if (head === null && size > opts.maxBytes) throw new MediaTooLarge(`The file is larger than ${Math.round(opts.maxBytes / 2 ** 20)} MB`);
  const headers: Record<string, string> = head === null ? {} : { Range: `bytes=0-${head - 1}` };
  const init: RequestInit = { headers };
  if (opts.signal) init.signal = opts.signal;
  const r = await fetch(assetUrl(path), init);
  if (!r.ok) throw new Error(`The file cannot be read (${r.status})`);
  const type = r.headers.get('content-type') ?? '';
  const blob = new Blob([await r.arrayBuffer()], { type });
  return URL.createObjectURL(blob);
}
