import { describe, expect, it } from 'vitest';
import { IpcError, setTransport } from './bridge';
import * as ipc from './index';
import { decodeListingFrame } from './listing_frame';
import type { DirEntry, ReadDirResult } from './types';

// Writes a frame by the native side's documented layout (src/dir_reader/listing_frame.hpp).
function frame(listing: ReadDirResult, prefix: string): ArrayBuffer {
  const table: string[] = [];
  const index = (t: string | null) => {
    if (t === null) return 0;
    let i = table.indexOf(t);
    if (i < 0) i = table.push(t) - 1;
    return i + 1;
  };
  const n = listing.entries.length;
  const own: string[] = [];
  const flags: number[] = [];
  const exts: number[] = [];
  const mimes: number[] = [];
  const types = [null, 'symlink', 'shortcut', 'junction', 'hardlink'];
  const statuses = [null, 'valid', 'broken', 'unknown', 'unsupported'];
  for (const e of listing.entries) {
    let f = (e.is_file ? 1 : 0) | (e.is_dir ? 2 : 0) | (e.is_symlink ? 4 : 0) | (e.is_hidden ? 8 : 0);
    if (e.item_count !== null) f |= 16;
    if (e.hard_link_count !== null) f |= 128;
    f |= types.indexOf(e.link_type) << 8;
    f |= statuses.indexOf(e.link_status) << 11;
    exts.push(index(e.ext));
    mimes.push(index(e.mime));
    own.push(e.name);
    if (e.path === prefix + e.name) f |= 32;
    else own.push(e.path);
    if (e.link_target !== null) {
      f |= 64;
      own.push(e.link_target);
    }
    flags.push(f);
  }
  const strings = [prefix, ...table, ...own];
  const utf8 = new TextEncoder();
  const head = utf8.encode(JSON.stringify({ ...listing, entries: [] }));
  const text = utf8.encode(strings.join(''));
  const size = 32 + n * 56 + strings.length * 4 + head.length + text.length;
  const buffer = new ArrayBuffer(size);
  const view = new DataView(buffer);
  new Uint8Array(buffer).set(utf8.encode('NLVF'), 0);
  [1, n, table.length, head.length, text.length, strings.length, 0].forEach((v, i) => view.setUint32(4 + 4 * i, v, true));
  let at = 32;
  const numbers: (keyof DirEntry)[] = ['size', 'modified_time', 'accessed_time', 'created_time', 'hard_link_count'];
  for (const key of numbers) {
    for (const e of listing.entries) {
      view.setFloat64(at, (e[key] as number | null) ?? 0, true);
      at += 8;
    }
  }
  const itemCounts = listing.entries.map((e) => e.item_count ?? 0);
  for (const column of [flags, itemCounts, exts, mimes, strings.map((s) => s.length)]) {
    for (const v of column) {
      view.setUint32(at, v, true);
      at += 4;
    }
  }
  new Uint8Array(buffer).set(head, at);
  new Uint8Array(buffer).set(text, at + head.length);
  return buffer;
}

function entry(folder: string, name: string, more: Partial<DirEntry> = {}): DirEntry {
  return {
    name,
    ext: null,
    path: `${folder}/${name}`,
    size: 0,
    item_count: null,
    modified_time: 0,
    accessed_time: 0,
    created_time: 0,
    mime: null,
    is_file: true,
    is_dir: false,
    is_symlink: false,
    is_hidden: false,
    link_type: null,
    link_target: null,
    link_status: null,
    hard_link_count: null,
    ...more,
  };
}

const FOLDER = '/d/été';
const LISTING: ReadDirResult = {
  path: FOLDER,
  entries: [
    entry(FOLDER, 'sub', { is_file: false, is_dir: true, item_count: 4_000_000_000, is_hidden: true }),
    entry(FOLDER, 'été \u2028.txt', { ext: 'txt', mime: 'text/plain', size: 2 ** 64, modified_time: 1_700_000_000_123 }),
    entry(FOLDER, '😀😀', { path: '/elsewhere/😀' }),
    entry(FOLDER, 'q"\\\n\t\u0001\u007f\ufffd', { ext: 'txt', mime: 'text/plain' }),
    entry(FOLDER, '', {}),
    entry(FOLDER, 'link', {
      is_symlink: true,
      link_type: 'junction',
      link_target: '/t/😀\ufffd',
      link_status: 'broken',
    }),
    entry(FOLDER, 'h', { link_type: 'hardlink', link_status: 'unsupported', hard_link_count: 3 }),
  ],
  total_count: 7,
  dir_count: 1,
  file_count: 6,
  opened_directory_times: { modified_time: 1, accessed_time: 2, created_time: 3 },
};

function decodeError(buffer: ArrayBuffer): unknown {
  try {
    decodeListingFrame('read_dir', buffer);
    return null;
  } catch (e) {
    return e;
  }
}

// A small deterministic generator, so a failure names its case.
function random(seed: number): () => number {
  let s = seed >>> 0;
  return () => {
    s = (s * 1664525 + 1013904223) >>> 0;
    return s / 2 ** 32;
  };
}

describe('listing frames', () => {
  it('decode into the same records as the JSON text, keys in their order', () => {
    const decoded = decodeListingFrame('read_dir', frame(LISTING, `${FOLDER}/`));
    expect(JSON.stringify(decoded)).toBe(JSON.stringify(LISTING));
    expect(decoded.entries[2]!.path).toBe('/elsewhere/😀');
    const empty = { ...LISTING, entries: [], total_count: 0, dir_count: 0, file_count: 0 };
    expect(decodeListingFrame('read_dir', frame(empty, `${FOLDER}/`))).toEqual(empty);
  });

  it('refuse every frame cut short and every length that does not add up', () => {
    const whole = frame(LISTING, `${FOLDER}/`);
    for (let size = 0; size < whole.byteLength; size++) {
      const e = decodeError(whole.slice(0, size));
      expect(e, `cut at ${size}`).toBeInstanceOf(IpcError);
    }
    // Header counts that promise more than the frame holds, up to the largest: refused before
    // anything is allocated for them.
    for (const field of [8, 12, 16, 20, 24]) {
      for (const value of [0xffffffff, 0x7fffffff, 1]) {
        const bad = whole.slice(0);
        const view = new DataView(bad);
        view.setUint32(field, view.getUint32(field, true) + value, true);
        expect(decodeError(bad), `field ${field} + ${value}`).toBeInstanceOf(IpcError);
      }
    }
  });

  it('turn garbled bytes into an error or well-formed records, never anything else', () => {
    const whole = new Uint8Array(frame(LISTING, `${FOLDER}/`));
    const next = random(81);
    let refused = 0;
    for (let trial = 0; trial < 3000; trial++) {
      const bad = whole.slice();
      const flips = 1 + Math.floor(next() * 4);
      for (let k = 0; k < flips; k++) {
        const at = Math.floor(next() * bad.length);
        bad[at] = bad[at]! ^ (1 << Math.floor(next() * 8));
      }
      let result: ReadDirResult;
      try {
        result = decodeListingFrame('read_dir', bad.buffer);
      } catch (e) {
        expect(e, `trial ${trial}`).toBeInstanceOf(IpcError);
        refused++;
        continue;
      }
      for (const e of result.entries) {
        expect(typeof e.name === 'string' && typeof e.path === 'string', `trial ${trial}`).toBe(true);
        for (const key of ['size', 'modified_time', 'accessed_time', 'created_time'] as const) {
          expect(Number.isInteger(e[key]) && e[key] >= 0, `trial ${trial} ${key}`).toBe(true);
        }
        expect(/[\ud800-\udbff]$/.test(e.name), `trial ${trial}: a name ends in half a character`).toBe(false);
      }
    }
    expect(refused).toBeGreaterThan(1000);
  });

  it('reach the typed client as binary answers, asked for by listing commands only', async () => {
    const asked: [string, unknown][] = [];
    setTransport({
      label: 'main',
      invoke: async (cmd, _args, options) => {
        asked.push([cmd, options]);
        return cmd === 'path_exists' ? true : frame(LISTING, `${FOLDER}/`);
      },
      listen: () => () => {},
    });
    try {
      expect(JSON.stringify(await ipc.readDir(FOLDER))).toBe(JSON.stringify(LISTING));
      expect((await ipc.readDirWithTimeout(FOLDER, 1000)).entries).toHaveLength(7);
      await ipc.pathExists(FOLDER);
      expect(asked).toEqual([
        ['read_dir', { binary: true }],
        ['read_dir_with_timeout', { binary: true }],
        ['path_exists', undefined],
      ]);
    } finally {
      setTransport(null);
    }
  });
});
