import { describe, expect, it } from 'vitest';
import { FOLDER_PROBE, MAX_PATH_KEYS, SystemIconCache, iconPixels, iconRequest, type IconSubject } from './system_icons';

const file = (path: string, ext: string | null): IconSubject => ({ path, ext, is_dir: false, is_file: true, is_symlink: false });
const dir = (path: string): IconSubject => ({ path, ext: null, is_dir: true, is_file: false, is_symlink: false });

async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
}

describe('system icon keys', () => {
  it('keys files by extension and size, folders as one kind, own-icon types by path', () => {
    expect(iconRequest(file('/a/x.PDF', 'PDF'), 16)).toEqual({ key: 'ext:pdf:16', path: '/a/x.PDF', isDir: false, extension: 'pdf', size: 16 });
    expect(iconRequest(file('/b/y.pdf', 'pdf'), 16)!.key).toBe('ext:pdf:16');
    expect(iconRequest(file('/b/y.pdf', 'pdf'), 48)!.key).toBe('ext:pdf:48');
    expect(iconRequest(dir('/home/me/Music'), 18)).toEqual({ key: 'dir:18', path: FOLDER_PROBE, isDir: true, extension: null, size: 18 });
    // Without an extension (a program or a text alike) and types with icons of their own: per path.
    expect(iconRequest(file('/bin/tool', null), 16)).toEqual({ key: 'path:/bin/tool:16', path: '/bin/tool', isDir: false, extension: null, size: 16 });
    expect(iconRequest(file('/w/setup.exe', 'exe'), 16)!.key).toBe('path:/w/setup.exe:16');
    // A broken link keeps the bundled icon.
    expect(iconRequest({ path: '/l', ext: 'txt', is_dir: false, is_file: false, is_symlink: true }, 16)).toBeNull();
    expect([iconPixels(18, 1), iconPixels(18, 2), iconPixels(2, 1), iconPixels(200, 2)]).toEqual([18, 36, 8, 256]);
  });

  it('makes one call per type over 100,000 rows, and the answer serves every row', async () => {
    const calls: string[] = [];
    let changed = 0;
    const cache = new SystemIconCache(async (path, isDir, ext, size) => {
      calls.push(`${isDir ? 'dir' : ext}:${size}`);
      return `data:${isDir ? 'dir' : ext}`;
    }, () => changed++);
    const exts = ['txt', 'png', 'pdf', 'mp4', 'c'];
    const rows: IconSubject[] = [];
    for (let i = 0; i < 100_000; i++) rows.push(i % 1000 === 0 ? dir(`/big/d${i}`) : file(`/big/f${i}.${exts[i % 5]}`, exts[i % 5]!));
    // Scrolled end to end twice, in two sizes (details and grid).
    for (let pass = 0; pass < 2; pass++) for (const r of rows) cache.icon(r, pass ? 48 : 18);
    await settle();
    expect(calls.sort()).toEqual(['c:18', 'c:48', 'dir:18', 'dir:48', 'mp4:18', 'mp4:48', 'pdf:18', 'pdf:48', 'png:18', 'png:48', 'txt:18', 'txt:48']);
    expect(changed).toBe(12);
    expect(cache.answered).toBe(12);
    expect(cache.icon(rows[1]!, 18)).toBe('data:png');
    expect(cache.icon(rows[0]!, 48)).toBe('data:dir');
    for (const r of rows) cache.icon(r, 18);
    await settle();
    expect(calls).toHaveLength(12);
  });

  it('asks per path only up to its bound, and remembers failures', async () => {
    let calls = 0;
    const cache = new SystemIconCache(async (path) => {
      calls++;
      if (path.endsWith('bad.xyz')) throw new Error('no');
      return path.endsWith('.none') ? null : 'data:x';
    }, () => {});
    for (let i = 0; i < MAX_PATH_KEYS * 3; i++) cache.icon(file(`/bin/tool${i}`, null), 16);
    await settle();
    expect(calls).toBe(MAX_PATH_KEYS);
    expect(cache.icon(file('/bin/tool1', null), 16)).toBe('data:x');
    expect(cache.icon(file(`/bin/tool${MAX_PATH_KEYS + 1}`, null), 16)).toBeNull();
    calls = 0;
    expect(cache.icon(file('/a/bad.xyz', 'xyz'), 16)).toBeNull();
    expect(cache.icon(file('/a/b.none', 'none'), 16)).toBeNull();
    await settle();
    cache.icon(file('/a/other.xyz', 'xyz'), 16);
    cache.icon(file('/a/c.none', 'none'), 16);
    await settle();
    expect(calls).toBe(2);
    expect(cache.icon(file('/a/other.xyz', 'xyz'), 16)).toBeNull();
  });

  it('keeps a bounded number of calls in flight', async () => {
    let inFlight = 0;
    let most = 0;
    const gates: (() => void)[] = [];
    const cache = new SystemIconCache(
      (path) =>
        new Promise((resolve) => {
          inFlight++;
          most = Math.max(most, inFlight);
          gates.push(() => {
            inFlight--;
            resolve(`data:${path}`);
          });
        }),
      () => {},
    );
    for (let i = 0; i < 40; i++) cache.icon(file(`/f.e${i}`, `e${i}`), 16);
    expect(gates.length).toBe(6);
    let answered = 0;
    while (gates.length) {
      gates.shift()!();
      answered++;
      await settle();
    }
    expect(answered).toBe(40);
    expect(most).toBe(6);
  });
});
