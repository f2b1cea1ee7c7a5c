// Hits after one of them was renamed by our own work: the renamed hit and those inside it (a
// renamed folder) take the new path at once, before the index answers again.

import type { GlobalSearchHit } from '../../ipc/search';
import { baseName } from '../paths';

// The extension as the index gives it: after the last '.', lower-cased; none for a name without
// '.' or whose only '.' leads it, or ending in ".."; empty for a name ending in one '.'.
export function hitExtension(name: string): string | null {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || name.endsWith('..')) return null;
  return name.slice(dot + 1).toLowerCase();
}

const under = (path: string, folder: string) => path.startsWith(folder.endsWith('/') ? folder : folder + '/');

export function renamedHits(hits: readonly GlobalSearchHit[], from: string, to: string): GlobalSearchHit[] {
  const name = baseName(to);
  return hits.map((h) => {
    if (h.path === from) return { ...h, name, path: to, ext: hitExtension(name) };
    if (under(h.path, from)) return { ...h, path: to + h.path.slice(from.length) };
    return h;
  });
}
