// What a drop does: the effect chosen from the keys held and the volumes of the items and the
// target, as desktop file managers choose it.

import { baseName, parentOf } from '../paths';
import { movesIntoItself } from './conflicts';

export type DropEffect = 'copy' | 'move' | 'link' | 'trash';

export interface DropKeys {
  ctrl: boolean;
  shift: boolean;
  alt: boolean;
}

export const NO_KEYS: DropKeys = { ctrl: false, shift: false, alt: false };

// The mount point `path` lies on: the longest of `mounts` that holds it (whole components).
export function volumeOf(path: string, mounts: readonly string[]): string {
  let best = '/';
  for (const m of mounts) {
    const root = m.length > 1 && m.endsWith('/') ? m.slice(0, -1) : m;
    const inside = root === '/' || path === root || path.startsWith(`${root}/`);
    if (inside && root.length > best.length) best = root;
  }
  return best;
}

// Alt (or Ctrl+Shift) links, Ctrl copies, Shift moves; with no key a drop moves on the same
// volume and copies across volumes.
export function chooseEffect(keys: DropKeys, sameVolume: boolean): Exclude<DropEffect, 'trash'> {
  if (keys.alt || (keys.ctrl && keys.shift)) return 'link';
  if (keys.ctrl) return 'copy';
  if (keys.shift) return 'move';
  return sameVolume ? 'move' : 'copy';
}

export interface DropTarget {
  path: string;
  // The trash: whatever the keys, the items go to the trash.
  trash: boolean;
}

// The effect of dropping `sources` on `target`, or null where the drop can do nothing: onto
// one of the items or into one of them, or a move into the folder they are already in.
export function dropEffect(sources: readonly string[], target: DropTarget, keys: DropKeys, mounts: readonly string[]): DropEffect | null {
  if (sources.length === 0) return null;
  if (target.trash) return sources.some((s) => s === target.path || target.path.startsWith(`${s}/`)) ? null : 'trash';
  if (movesIntoItself(sources, target.path)) return null;
  const volume = volumeOf(target.path, mounts);
  const effect = chooseEffect(keys, sources.every((s) => volumeOf(s, mounts) === volume));
  if (effect === 'move' && sources.every((s) => parentOf(s) === target.path)) return null;
  return effect;
}

// The file name a download of `url` gets: the address's last path part, decoded and made safe,
// or "download" when it has none.
export function urlFileName(url: string): string {
  let name = '';
  try {
    const u = new URL(url);
    const last = u.pathname.split('/').filter(Boolean).at(-1) ?? '';
    name = decodeURIComponent(last);
  } catch {
    name = '';
  }
  name = name.replace(/[/\\\0]/g, '_').trim();
  return !name || name === '.' || name === '..' ? 'download' : name.slice(0, 200);
}

// What the drag picture and the highlighted target say.
export function effectLabel(effect: DropEffect, target: string, count: number): string {
  const what = count === 1 ? '1 item' : `${count.toLocaleString('en')} items`;
  const where = baseName(target) || target;
  switch (effect) {
    case 'copy':
      return `Copy ${what} to ${where}`;
    case 'move':
      return `Move ${what} to ${where}`;
    case 'link':
      return `Link ${what} in ${where}`;
    case 'trash':
      return `Move ${what} to the trash`;
  }
}
