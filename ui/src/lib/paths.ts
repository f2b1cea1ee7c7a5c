// Paths as the path bar shows and reads them (POSIX).

export interface Crumb {
  name: string;
  path: string;
}

// The crumbs of `path`; under `home` they start at the home folder (named `homeName`), as the
// person thinks of it, instead of at the root.
export function crumbs(path: string, home?: string, homeName = 'Home'): Crumb[] {
  const underHome = !!home && home !== '/' && (path === home || path.startsWith(home + '/'));
  const out: Crumb[] = underHome ? [{ name: homeName, path: home! }] : [{ name: '/', path: '/' }];
  let acc = underHome ? home! : '';
  const rest = underHome ? path.slice(home!.length) : path;
  for (const part of rest.split('/')) {
    if (!part) continue;
    acc += '/' + part;
    out.push({ name: part, path: acc });
  }
  return out;
}

export function parentOf(path: string): string | null {
  const p = normalize(path);
  if (p === '/') return null;
  const i = p.lastIndexOf('/');
  return i <= 0 ? '/' : p.slice(0, i);
}

export function baseName(path: string): string {
  const p = normalize(path);
  if (p === '/') return '/';
  return p.slice(p.lastIndexOf('/') + 1);
}

// A folder's name as tabs and the window's title show it: the home folder is "Home".
export function folderTitle(path: string, home: string, homeName = 'Home'): string {
  return path === home && home !== '/' ? homeName : baseName(path);
}

export function join(dir: string, name: string): string {
  return dir.endsWith('/') ? dir + name : `${dir}/${name}`;
}

// Collapses repeated separators, "." and "..", and drops a trailing separator.
export function normalize(path: string): string {
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (!part || part === '.') continue;
    if (part === '..') parts.pop();
    else parts.push(part);
  }
  return '/' + parts.join('/');
}

export type ParsedInput = { ok: true; path: string } | { ok: false; reason: 'empty' | 'relative' };

// What the person typed, as an absolute path: "~" is the home folder; surrounding blanks and
// quotes (from pasting) go.
export function parseInput(text: string, home: string): ParsedInput {
  let s = text.trim();
  if (s.length >= 2 && ((s.startsWith('"') && s.endsWith('"')) || (s.startsWith("'") && s.endsWith("'")))) {
    s = s.slice(1, -1).trim();
  }
  if (!s) return { ok: false, reason: 'empty' };
  if (s.startsWith('file://')) {
    try {
      s = decodeURIComponent(s.slice('file://'.length));
    } catch {
      /* keep as typed */
    }
  }
  if (s === '~' || s.startsWith('~/')) s = home + s.slice(1);
  if (!s.startsWith('/')) return { ok: false, reason: 'relative' };
  return { ok: true, path: normalize(s) };
}

// Splits the typed text at its last separator: the folder to list and the name being typed.
export function completionBase(text: string, home: string): { dir: string; prefix: string } | null {
  let s = text;
  if (s === '~' || s.startsWith('~/')) s = home + s.slice(1);
  if (!s.startsWith('/')) return null;
  const i = s.lastIndexOf('/');
  const dir = i === 0 ? '/' : s.slice(0, i);
  return { dir: normalize(dir), prefix: s.slice(i + 1) };
}

// Folder names that complete `prefix` (case-insensitive first, then exact case), at most `limit`.
export function completions(names: readonly string[], prefix: string, showHidden: boolean, limit = 12): string[] {
  const p = prefix.toLowerCase();
  const out: string[] = [];
  for (const n of names) {
    if (!showHidden && n.startsWith('.') && !prefix.startsWith('.')) continue;
    if (n.toLowerCase().startsWith(p)) out.push(n);
    if (out.length >= limit) break;
  }
  return out;
}

// The longest start shared by all candidates (for Tab).
export function commonPrefix(names: readonly string[]): string {
  if (names.length === 0) return '';
  let prefix = names[0]!;
  for (const n of names) {
    let k = 0;
    while (k < prefix.length && k < n.length && prefix[k] === n[k]) k++;
    prefix = prefix.slice(0, k);
  }
  return prefix;
}
