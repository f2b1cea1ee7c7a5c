// What a share request from the selection is: a folder (browse, download and upload, or as
// media), one file (as media), or a media hub of two or more files.

import type { ShareMode } from '../../ipc/lan_share';

export type ShareRequest =
  | { kind: 'folder'; path: string; name: string }
  | { kind: 'file'; path: string; name: string }
  | { kind: 'hub'; paths: string[]; names: string[] };

// What the request needs of a selected item (a listing's entry has it).
export interface SharedItem {
  path: string;
  name: string;
  is_dir: boolean;
}

// From the selected entries, or the current folder when nothing is selected. Folders among
// several selected items cannot go into a hub: null then.
export function shareRequest(selected: readonly SharedItem[], folder: string): ShareRequest | null {
  if (selected.length === 0) return { kind: 'folder', path: folder, name: folder.slice(folder.lastIndexOf('/') + 1) || folder };
  if (selected.length === 1) {
    const e = selected[0]!;
    return e.is_dir ? { kind: 'folder', path: e.path, name: e.name } : { kind: 'file', path: e.path, name: e.name };
  }
  if (selected.some((e) => e.is_dir)) return null;
  return { kind: 'hub', paths: selected.map((e) => e.path), names: selected.map((e) => e.name) };
}

export function modesFor(r: ShareRequest): ShareMode[] {
  return r.kind === 'folder' ? ['ftp', 'stream'] : ['stream'];
}

// The arguments of start_lan_share for a request in a mode.
export function startArguments(r: ShareRequest, mode: ShareMode): { path: string; shareMode: ShareMode; hubPaths: string[] | null } {
  if (r.kind === 'hub') return { path: r.paths[0]!, shareMode: 'stream', hubPaths: r.paths };
  return { path: r.path, shareMode: r.kind === 'file' ? 'stream' : mode, hubPaths: null };
}
