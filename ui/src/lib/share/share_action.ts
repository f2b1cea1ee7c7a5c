// The "Share on the local network" entry of the context menus: one self-contained contributor to
// the menu's 'share' slot, for a selection, a folder's background and a sidebar place.

import { mdiShareVariantOutline } from '@mdi/js';
import type { MenuEntry, MenuTarget } from '../menu/model';
import { registerMenuSection } from '../menu/model';
import { share } from '../../state/share.svelte';
import { shareRequest, type SharedItem } from './request';

export const SHARE_LABEL = 'Share on the local network…';

const nameOf = (path: string) => path.slice(path.lastIndexOf('/') + 1) || path;

// The items a target shares: the selection, or the folder itself (background, place).
function sharedItems(target: MenuTarget): { items: SharedItem[]; folder: string } | null {
  switch (target.kind) {
    case 'selection':
      return {
        folder: target.folder,
        items: target.paths.map((path, i) => ({ path, name: nameOf(path), is_dir: target.dirs[i] ?? false })),
      };
    case 'background':
      return { folder: target.folder, items: [] };
    case 'place':
      return { folder: target.path, items: [] };
    case 'tab':
      return null;
  }
}

export function shareMenuEntries(target: MenuTarget): MenuEntry[] {
  const what = sharedItems(target);
  if (!what) return [];
  const request = shareRequest(what.items, what.folder);
  return [
    {
      kind: 'item',
      id: 'share-lan',
      label: SHARE_LABEL,
      icon: { svg: mdiShareVariantOutline },
      enabled: request !== null,
      run: () => {
        if (request) share.ask(request);
      },
    },
  ];
}

// Adds the entry to every menu; the returned function takes it away.
export function registerShareMenu(): () => void {
  return registerMenuSection('share', shareMenuEntries);
}
