// Sorting and filtering of listings in plain arrays: keys are computed once per entry, indices
// are sorted, nothing is reactive.

import type { DirEntry } from '../ipc/types';
import { knownWithoutHidden } from '../ipc/listing_frame';
import { kindOf } from './format';

export type Column = 'name' | 'modified' | 'type' | 'size' | 'created' | 'accessed' | 'target';
export const ALL_COLUMNS: Column[] = ['name', 'modified', 'type', 'size', 'created', 'accessed', 'target'];
export type Direction = 'asc' | 'desc';

export interface SortSpec {
  column: Column;
  direction: Direction;
}

export const DEFAULT_SORT: SortSpec = { column: 'name', direction: 'asc' };

export function isColumn(v: unknown): v is Column {
  return typeof v === 'string' && (ALL_COLUMNS as string[]).includes(v);
}

// Sizes of folders where known (the folder-size results), by path.
export type DirSizes = ReadonlyMap<string, number>;

function numericKey(e: DirEntry, column: Column, dirSizes: DirSizes | undefined): number {
  switch (column) {
    case 'modified':
      return e.modified_time;
    case 'created':
      return e.created_time;
    case 'accessed':
      return e.accessed_time;
    case 'size':
      if (e.is_dir) return dirSizes?.get(e.path) ?? -1;
      return e.size;
    default:
      return 0;
  }
}

// The entries in display order: folders first (unless `foldersFirst` is false), then by the
// column; ties keep the native order (the native side lists by lower-cased name, folders first).
// The result may be `entries` itself (by name, ascending): listings are never changed in place.
export function sortEntries(
  entries: readonly DirEntry[],
  sort: SortSpec,
  dirSizes?: DirSizes,
  foldersFirst = true,
): readonly DirEntry[] {
  const n = entries.length;
  if (sort.column === 'name') {
    const ordered = nativeOrder(entries, sort.direction);
    return foldersFirst ? ordered : mixedByName(ordered, sort.direction);
  }
  const sign = sort.direction === 'asc' ? 1 : -1;
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  const dirs = new Uint8Array(n);
  if (foldersFirst) for (let i = 0; i < n; i++) dirs[i] = entries[i]!.is_dir ? 0 : 1;

  let compare: (a: number, b: number) => number;
  if (sort.column === 'type' || sort.column === 'target') {
    const keys = new Array<string>(n);
    for (let i = 0; i < n; i++) {
      const e = entries[i]!;
      keys[i] = (sort.column === 'type' ? kindOf(e) : (e.link_target ?? '')).toLowerCase();
    }
    compare = (a, b) => {
      const ka = keys[a]!;
      const kb = keys[b]!;
      return dirs[a]! - dirs[b]! || (ka < kb ? -sign : ka > kb ? sign : a - b);
    };
  } else {
    const keys = new Float64Array(n);
    for (let i = 0; i < n; i++) keys[i] = numericKey(entries[i]!, sort.column, dirSizes);
    compare = (a, b) => dirs[a]! - dirs[b]! || sign * (keys[a]! - keys[b]!) || a - b;
  }
  order.sort(compare);
  const out = new Array<DirEntry>(n);
  for (let i = 0; i < n; i++) out[i] = entries[order[i]!]!;
  return out;
}

// By name: the native order (folders first, then by lower-cased name), or its reverse inside
// each group; linear, no sort needed.
function nativeOrder(entries: readonly DirEntry[], direction: 'asc' | 'desc'): readonly DirEntry[] {
  if (direction === 'asc') return entries;
  const dirs: DirEntry[] = [];
  const rest: DirEntry[] = [];
  for (const e of entries) (e.is_dir ? dirs : rest).push(e);
  return [...dirs.reverse(), ...rest.reverse()];
}

// Folders and files together by name: the two groups of the native order (each already by
// lower-cased name) merged, in one pass.
function mixedByName(grouped: readonly DirEntry[], direction: 'asc' | 'desc'): readonly DirEntry[] {
  let split = 0;
  while (split < grouped.length && grouped[split]!.is_dir) split++;
  if (split === 0 || split === grouped.length) return grouped;
  const key = (e: DirEntry) => e.name.toLowerCase();
  const before = direction === 'asc' ? (a: string, b: string) => a <= b : (a: string, b: string) => a >= b;
  const out = new Array<DirEntry>(grouped.length);
  let i = 0;
  let j = split;
  let k = 0;
  while (i < split && j < grouped.length) {
    out[k++] = before(key(grouped[i]!), key(grouped[j]!)) ? grouped[i++]! : grouped[j++]!;
  }
  while (i < split) out[k++] = grouped[i++]!;
  while (j < grouped.length) out[k++] = grouped[j++]!;
  return out;
}

// Kept in step with the frame decoder's own look (knownWithoutHidden).
export function isHiddenEntry(e: DirEntry): boolean {
  return e.is_hidden || e.name.startsWith('.');
}

// Lower-cased names, computed once per listing.
const lowerNames = new WeakMap<readonly DirEntry[], string[]>();

function lowered(entries: readonly DirEntry[]): string[] {
  let names = lowerNames.get(entries);
  if (!names) {
    names = entries.map((e) => e.name.toLowerCase());
    lowerNames.set(entries, names);
  }
  return names;
}

// The entries shown: hidden ones only on demand, and only names holding `filter` (any case).
// `entries` itself when nothing is left out, so a large folder is not copied.
export function filterEntries(entries: readonly DirEntry[], showHidden: boolean, filter: string): readonly DirEntry[] {
  const needle = filter.trim().toLowerCase();
  if (!needle && (showHidden || knownWithoutHidden(entries) || !entries.some(isHiddenEntry))) return entries;
  const names = needle ? lowered(entries) : null;
  const out: DirEntry[] = [];
  for (let i = 0; i < entries.length; i++) {
    const e = entries[i]!;
    if (!showHidden && isHiddenEntry(e)) continue;
    if (names && !names[i]!.includes(needle)) continue;
    out.push(e);
  }
  return out;
}

// Folders first, then by lower-cased name, as the native side lists: for entries that may come
// in another order. Ties keep their order.
export function sortByName(entries: readonly DirEntry[]): DirEntry[] {
  const keys = entries.map((e) => e.name.toLowerCase());
  const order = entries.map((_, i) => i);
  order.sort((a, b) => Number(entries[b]!.is_dir) - Number(entries[a]!.is_dir) || (keys[a]! < keys[b]! ? -1 : keys[a]! > keys[b]! ? 1 : a - b));
  return order.map((i) => entries[i]!);
}
