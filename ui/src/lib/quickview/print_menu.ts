// What can be printed from a menu target: one picture or text file (its own page), or a folder's
// listing (a selected folder, or the folder whose background was clicked).

import type { DirEntry } from '../../ipc/types';
import type { MenuEntry, MenuTarget } from '../menu/model';
import { printTexts } from '../texts';
import { choosePreviewer, type PreviewItem } from './previewer';

export function baseName(path: string): string {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  return trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed;
}

export function folderItem(path: string): PreviewItem {
  return { path, name: baseName(path), is_dir: true, size: 0, modified_time: 0, mime: null };
}

export function entryItem(e: DirEntry): PreviewItem {
  return { path: e.path, name: e.name, is_dir: e.is_dir, size: e.size, modified_time: e.modified_time, mime: e.mime };
}

// The item a print of `target` shows, or null when it has nothing printable.
export function printableOf(target: MenuTarget, find: (path: string) => DirEntry | undefined): PreviewItem | null {
  if (target.kind === 'background') return folderItem(target.folder);
  if (target.kind !== 'selection' || target.paths.length !== 1) return null;
  const path = target.paths[0]!;
  if (target.dirs[0]) return folderItem(path);
  const e = target.items?.find((x) => x.path === path) ?? find(path);
  if (!e) return null;
  const kind = choosePreviewer(e);
  return kind === 'image' || kind === 'text' ? entryItem(e) : null;
}

export function printMenuEntries(target: MenuTarget, find: (path: string) => DirEntry | undefined, print: (item: PreviewItem) => void): MenuEntry[] {
  const item = printableOf(target, find);
  if (!item) return [];
  return [{ kind: 'item', id: 'print', label: printTexts.menuPrint, keys: printTexts.keys, enabled: true, run: () => print(item) }];
}
