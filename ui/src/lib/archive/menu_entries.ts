// The archive entries of the actions menu for a selection: "Compress...", and for one archive
// "Extract here", "Extract to “name/”" and "Extract to...".

import type { DirEntry } from '../../ipc/types';
import { baseName } from '../paths';
import { isArchive, namedFolder } from './model';

export interface MenuEntry {
  id: string;
  label: string;
  keys?: string;
  enabled: boolean;
  run: () => void;
}

export interface ArchiveActions {
  compress(items: DirEntry[]): void;
  extract(archive: string, target: 'here' | 'named' | 'choose'): void;
}

export function archiveMenuEntries(selected: readonly DirEntry[], act: ArchiveActions): MenuEntry[] {
  const items = [...selected];
  const entries: MenuEntry[] = [{ id: 'compress', label: 'Compress…', enabled: items.length > 0, run: () => act.compress(items) }];
  const only = items.length === 1 ? items[0]! : null;
  if (only && isArchive(only)) {
    const archive = only.path;
    entries.push(
      { id: 'extract-here', label: 'Extract here', enabled: true, run: () => act.extract(archive, 'here') },
      { id: 'extract-named', label: `Extract to “${baseName(namedFolder(archive))}/”`, enabled: true, run: () => act.extract(archive, 'named') },
      { id: 'extract-to', label: 'Extract to…', enabled: true, run: () => act.extract(archive, 'choose') },
    );
  }
  return entries;
}
