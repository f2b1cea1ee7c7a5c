// Links to items: which kinds the selection allows, and what the native side's answer says.

import type { DirEntry, LinkCreationResult, LinkKind } from '../../ipc/types';
import { baseName } from '../paths';

// The kinds offered on this system, in menu order. (A junction is a folder's symbolic link here.)
export const LINK_KINDS: readonly LinkKind[] = ['symlink', 'hardlink', 'shortcut'];

export const linkLabel: Record<LinkKind, string> = {
  symlink: 'Create symbolic link',
  hardlink: 'Create hard link',
  shortcut: 'Create shortcut',
  junction: 'Create junction',
};

// Whether `kind` can link every one of `items`: a hard link only joins files.
export function canLink(kind: LinkKind, items: readonly DirEntry[]): boolean {
  if (items.length === 0) return false;
  if (kind === 'hardlink') return items.every((e) => e.is_file && !e.is_dir);
  return true;
}

// One plain line per item that could not be linked, with the native side's words.
export function linkFailures(result: LinkCreationResult): string[] {
  return result.failedItems.map((f) => `“${baseName(f.sourcePath.replace(/\\/g, '/'))}” could not be linked: ${f.error}`);
}
