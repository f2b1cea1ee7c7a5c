// The freedesktop trash: where a trashed item came from, read from its ".trashinfo" file.

import { baseName, parentOf } from '../paths';

// The info file of an item listed in "<trash>/files".
export function trashInfoPath(itemPath: string): string | null {
  const files = parentOf(itemPath);
  if (!files || baseName(files) !== 'files') return null;
  const root = parentOf(files);
  return root === null ? null : `${root === '/' ? '' : root}/info/${baseName(itemPath)}.trashinfo`;
}

// The "Path=" key of a ".trashinfo" file: percent-encoded, absolute (relative paths are not
// written by the trash we use).
export function originalPath(info: string): string | null {
  let section = '';
  for (const raw of info.split('\n')) {
    const line = raw.trim();
    if (line.startsWith('[')) section = line;
    else if (section === '[Trash Info]' && line.startsWith('Path=')) {
      try {
        const p = decodeURIComponent(line.slice(5));
        return p.startsWith('/') ? p : null;
      } catch {
        return null;
      }
    }
  }
  return null;
}
