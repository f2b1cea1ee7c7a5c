// What the archive dialogs decide before a job starts: the archive's name and where it goes, the
// folder an extraction makes, and which files are archives this program can open.

import type { DirEntry } from '../../ipc/types';
import { baseName, join, parentOf } from '../paths';

// The archive format the native side writes and reads.
export const ARCHIVE_FORMATS = [{ id: 'zip', label: 'ZIP (.zip)', extension: '.zip' }] as const;

// Names of legacy encodings the native side can decode entry names with, in its order.
export const NAME_ENCODINGS = [
  'shift_jis', 'gb2312', 'big5', 'ks_c_5601-1987', 'Windows-1258', 'Windows-874', 'Windows-1256', 'Windows-1255',
  'Windows-1254', 'Windows-1252', 'Windows-1250', 'Windows-1251', 'Windows-1253', 'Windows-1257', 'macintosh',
] as const;

export function isArchive(e: Pick<DirEntry, 'name' | 'is_dir'>): boolean {
  return !e.is_dir && /\.zip$/i.test(e.name);
}

// The file name without its last extension; a name whose only dot leads keeps it (".zip").
export function stemOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

// The folder an "extract to a folder of its own" job makes: beside the archive, named by its stem.
export function namedFolder(archivePath: string): string {
  return join(parentOf(archivePath) ?? '/', stemOf(baseName(archivePath)));
}

// The name first offered for an archive of `items` in the folder `folder`.
export function defaultArchiveName(items: readonly Pick<DirEntry, 'name' | 'is_dir'>[], folder: string): string {
  if (items.length === 1) {
    const only = items[0]!;
    return `${only.is_dir ? only.name : stemOf(only.name)}.zip`;
  }
  return `${baseName(folder) || 'Archive'}.zip`;
}

export interface NameCheck {
  // The file name to ask for (".zip" added when missing), or null with `error`.
  name: string | null;
  error: string | null;
}

export function checkArchiveName(text: string): NameCheck {
  const name = text.trim();
  if (!name) return { name: null, error: 'Give the archive a name.' };
  if (name.includes('/')) return { name: null, error: 'A name cannot contain “/”.' };
  if (name === '.' || name === '..') return { name: null, error: 'This name is not allowed.' };
  if (/\.zip$/i.test(name) && stemOf(name) === '') return { name: null, error: 'Give the archive a name.' };
  const full = /\.zip$/i.test(name) ? name : `${name}.zip`;
  if (new TextEncoder().encode(full).length > 255) return { name: null, error: 'This name is too long.' };
  return { name: full, error: null };
}

// The name the native side will use when `name` is taken: the stem, a space, a counter from 1 in
// parentheses and the extension ("photos (1).zip").
export function freeArchiveName(name: string, taken: ReadonlySet<string>): string {
  if (!taken.has(name)) return name;
  const dot = name.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, ''];
  for (let i = 1; ; i++) {
    const candidate = `${stem} (${i})${ext}`;
    if (!taken.has(candidate)) return candidate;
  }
}

// A destination folder that lies inside one of the folders being compressed.
export function insideSources(destinationFolder: string, sources: readonly Pick<DirEntry, 'path' | 'is_dir'>[]): string | null {
  for (const s of sources) {
    if (!s.is_dir) continue;
    if (destinationFolder === s.path || destinationFolder.startsWith(s.path === '/' ? '/' : `${s.path}/`)) return s.path;
  }
  return null;
}

// The names new in a folder after an extraction: the items it put there.
export function newNames(before: ReadonlySet<string>, after: readonly string[]): string[] {
  return after.filter((n) => !before.has(n));
}
