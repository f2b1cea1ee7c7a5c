// The "Share on the local network" entry of the menus: one self-contained action, so any menu
// (the actions menu now, the context menu later) offers it the same way.

import type { DirEntry } from '../../ipc/types';
import { share } from '../../state/share.svelte';
import { shareRequest } from './request';

export interface ShareMenuItem {
  id: string;
  label: string;
  enabled: boolean;
  run: () => void;
}

export const SHARE_LABEL = 'Share on the local network…';

export function shareMenuItem(selected: readonly DirEntry[], folder: string): ShareMenuItem {
  const request = shareRequest(selected, folder);
  return {
    id: 'share-lan',
    label: SHARE_LABEL,
    enabled: request !== null,
    run: () => {
      if (request) share.ask(request);
    },
  };
}
