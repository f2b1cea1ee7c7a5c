// The archive entries of the context menu for a selection: "Compress...", and for one archive
// "Extract here", "Extract to “name/”" and "Extract to...".

import { mdiArchiveArrowDownOutline, mdiArchiveArrowUpOutline } from '@mdi/js';
import type { DirEntry } from '../../ipc/types';
import type { MenuItem } from '../menu/model';
import { baseName } from '../paths';
import { isArchive, namedFolder } from './model';

export interface ArchiveActions {
  compress(items: DirEntry[]): void;
  extract(archive: string, target: 'here' | 'named' | 'choose'): void;
}

export function archiveMenuEntries(selected: readonly DirEntry[], act: ArchiveActions): MenuItem[] {
  const items = [...selected];
  const entries: MenuItem[] = [{ kind: 'item', id: 'compress', label: 'Compress…', icon: { svg: mdiArchiveArrowDownOutline }, enabled: items.length > 0, run: () => act.compress(items) }];
  const only = items.length === 1 ? items[0]! : null;
  if (only && isArchive(only)) {
    const archive = only.path;
    entries.push(
      { kind: 'item', id: 'extract-here', label: 'Extract here', icon: { svg: mdiArchiveArrowUpOutline }, enabled: true, run: () => act.extract(archive, 'here') },
      { kind: 'item', id: 'extract-named', label: `Extract to “${baseName(namedFolder(archive))}/”`, enabled: true, run: () => act.extract(archive, 'named') },
      { kind: 'item', id: 'extract-to', label: 'Extract to…', enabled: true, run: () => act.extract(archive, 'choose') },
    );
  }
  return entries;
}
