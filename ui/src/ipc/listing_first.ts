// A listing whose first rows may come ahead of it: the native side sends the first entries of a
// long listing as soon as it is read and sorted, before the whole of it is encoded and carried.

import { invoke } from './bridge';
import { decodeReadDir } from './decode';
import { decodeListing, decodeListingFrame, isListingFrame } from './listing_frame';
import type { DirEntry, ReadDirOptions, ReadDirResult } from './types';

// The listing of `path` as readDirWithTimeout gives it; `onFirst` may hear its first `first`
// entries before the answer settles (never after it, and not at all for a short listing). Early
// entries that do not decode are dropped: the answer itself decides.
export async function readDirFirstRows(
  path: string,
  timeoutMs: number,
  options: ReadDirOptions | undefined,
  first: number,
  onFirst: (entries: DirEntry[]) => void,
): Promise<ReadDirResult> {
  const cmd = 'read_dir_with_timeout';
  let settled = false;
  const early = (value: unknown) => {
    if (settled) return;
    let entries: DirEntry[];
    try {
      entries = (isListingFrame(value) ? decodeListingFrame(cmd, value) : decodeReadDir(cmd, value)).entries;
    } catch {
      return;
    }
    if (entries.length > 0 && entries.length <= first) onFirst(entries);
  };
  try {
    const answer = await invoke(cmd, { path, timeoutMs, options: options ?? null }, { binary: true, first, onFirst: early });
    return decodeListing(cmd, answer);
  } finally {
    settled = true;
  }
}
