// The folders a start of the program names: its arguments after the program path, without
// options, relative ones taken from the start's working folder.

import type { LaunchContext } from '../ipc/system';

export function launchFolders(c: LaunchContext): string[] {
  const out: string[] = [];
  for (const a of c.args.slice(1)) {
    if (a === '' || a.startsWith('-')) continue;
    let p = a;
    if (p.startsWith('file://')) {
      try {
        p = decodeURIComponent(new URL(p).pathname);
      } catch {
        continue;
      }
    }
    if (!p.startsWith('/')) {
      if (!c.cwd) continue;
      p = `${c.cwd.replace(/\/+$/, '')}/${p}`;
    }
    const clean = p.replace(/\/+$/, '') || '/';
    if (!out.includes(clean)) out.push(clean);
  }
  return out;
}
