// Listings in the native side's compact binary form (src/dir_reader/listing_frame.hpp): numbers
// read from typed views of the buffer, every text decoded by one call, entries rebuilt as the
// same records the JSON text gives. Every size and index is checked before it is used: a frame
// that does not add up is an IpcError, never a partial listing.

import { IpcError } from './bridge';
import { decodeReadDir } from './decode';
import type { DirEntry, LinkStatus, LinkType, ReadDirResult } from './types';

const MAGIC = 0x46564c4e; // "NLVF" read little-endian
const VERSION = 1;
const HEADER_BYTES = 32;
const BYTES_PER_ENTRY = 5 * 8 + 4 * 4;

const IS_FILE = 1;
const IS_DIR = 2;
const IS_SYMLINK = 4;
const IS_HIDDEN = 8;
const HAS_ITEM_COUNT = 16;
const JOINED_PATH = 32;
const HAS_LINK_TARGET = 64;
const HAS_HARD_LINK_COUNT = 128;
const KNOWN_FLAGS = (1 << 14) - 1;

const LINK_TYPES: readonly (LinkType | null)[] = [null, 'symlink', 'shortcut', 'junction', 'hardlink'];
const LINK_STATUSES: readonly (LinkStatus | null)[] = [null, 'valid', 'broken', 'unknown', 'unsupported'];

export function isListingFrame(v: unknown): v is ArrayBuffer {
  return v instanceof ArrayBuffer || Object.prototype.toString.call(v) === '[object ArrayBuffer]';
}

function fail(cmd: string, what: string): never {
  throw new IpcError(cmd, `Unexpected answer from ${cmd}: ${what}`);
}

function isCount(v: unknown): v is number {
  return typeof v === 'number' && Number.isInteger(v) && v >= 0;
}

function readHead(cmd: string, bytes: Uint8Array): ReadDirResult {
  let head: unknown;
  try {
    head = JSON.parse(new TextDecoder('utf-8', { fatal: true }).decode(bytes));
  } catch {
    fail(cmd, 'the listing head is not JSON');
  }
  const h = head as Record<string, unknown> | null;
  const times = h?.opened_directory_times as Record<string, unknown> | null | undefined;
  if (
    typeof h !== 'object' ||
    h === null ||
    typeof h.path !== 'string' ||
    !Array.isArray(h.entries) ||
    h.entries.length !== 0 ||
    !isCount(h.total_count) ||
    !isCount(h.dir_count) ||
    !isCount(h.file_count) ||
    typeof times !== 'object' ||
    times === null ||
    !isCount(times.modified_time) ||
    !isCount(times.accessed_time) ||
    !isCount(times.created_time)
  ) {
    fail(cmd, 'not a listing head');
  }
  return h as unknown as ReadDirResult;
}

// The listing held by `buffer`, with its entries in the frame's order.
export function decodeListingFrame(cmd: string, buffer: ArrayBuffer): ReadDirResult {
  const size = buffer.byteLength;
  if (size < HEADER_BYTES) fail(cmd, 'the listing is cut short');
  const header = new DataView(buffer, 0, HEADER_BYTES);
  const u32 = (at: number) => header.getUint32(at, true);
  if (u32(0) !== MAGIC || u32(4) !== VERSION) fail(cmd, 'not a listing of this version');
  const count = u32(8);
  const tableCount = u32(12);
  const headBytes = u32(16);
  const textBytes = u32(20);
  const stringCount = u32(24);
  if (u32(28) !== 0) fail(cmd, 'the listing header is damaged');
  // Each number is below 2^32, so these sums are exact.
  const expected = HEADER_BYTES + count * BYTES_PER_ENTRY + stringCount * 4 + headBytes + textBytes;
  if (expected !== size) fail(cmd, 'the listing is not the size it says');
  if (stringCount < 1 + tableCount + count) fail(cmd, 'the listing has too few texts');

  let at = HEADER_BYTES;
  const f64 = () => {
    const view = new Float64Array(buffer, at, count);
    at += count * 8;
    return view;
  };
  const u32s = (n: number) => {
    const view = new Uint32Array(buffer, at, n);
    at += n * 4;
    return view;
  };
  const sizes = f64();
  const modified = f64();
  const accessed = f64();
  const created = f64();
  const hardLinks = f64();
  const flags = u32s(count);
  const itemCounts = u32s(count);
  const exts = u32s(count);
  const mimes = u32s(count);
  const lengths = u32s(stringCount);
  const result = readHead(cmd, new Uint8Array(buffer, at, headBytes));
  at += headBytes;
  let text: string;
  try {
    text = new TextDecoder('utf-8', { fatal: true }).decode(new Uint8Array(buffer, at, textBytes));
  } catch {
    fail(cmd, 'the listing texts are not UTF-8');
  }

  // Where each text starts in `text` (and, after the last, where the texts end): every length
  // and every cut is checked here, once, though a text is made only when it is read.
  const starts = new Uint32Array(stringCount + 1);
  let next = 0;
  let pos = 0;
  const take = (): number => {
    if (next >= stringCount) fail(cmd, 'the listing has too few texts');
    const end = pos + lengths[next]!;
    if (end > text.length) fail(cmd, 'a listing text runs past the end');
    // A cut inside a surrogate pair would split a character.
    const low = text.charCodeAt(end);
    if (end < text.length && low >= 0xdc00 && low <= 0xdfff) fail(cmd, 'a listing text ends inside a character');
    starts[next] = pos;
    starts[next + 1] = end;
    pos = end;
    return next++;
  };
  const textAt = (k: number): string => text.slice(starts[k]!, starts[k + 1]!);
  const prefix = textAt(take());
  const table = new Array<string | null>(tableCount + 1);
  table[0] = null;
  for (let i = 1; i <= tableCount; i++) table[i] = textAt(take());
  const checkTable = (index: number): void => {
    if (index > tableCount) fail(cmd, 'a listing text index is out of range');
  };

  // Each entry's first text (its name; its path and link target follow when it has them).
  const firstText = new Uint32Array(count);
  let hidden = false;
  for (let i = 0; i < count; i++) {
    const f = flags[i]!;
    if ((f & ~KNOWN_FLAGS) !== 0) fail(cmd, `entry ${i} has unknown flags`);
    if (LINK_TYPES[(f >> 8) & 7] === undefined || LINK_STATUSES[(f >> 11) & 7] === undefined) {
      fail(cmd, `entry ${i} has an unknown link kind`);
    }
    checkTable(exts[i]!);
    checkTable(mimes[i]!);
    hidden ||= (f & IS_HIDDEN) !== 0 || text.charCodeAt(pos) === 0x2e;
    firstText[i] = take();
    if (!(f & JOINED_PATH)) take();
    if (f & HAS_LINK_TARGET) take();
  }
  if (next !== stringCount || pos !== text.length) fail(cmd, 'the listing has texts left over');
  // Numbers a record never holds: negative, fractional or not a number at all.
  for (const column of [sizes, modified, accessed, created, hardLinks]) {
    for (let i = 0; i < count; i++) {
      const v = column[i]!;
      if (!(v >= 0) || !Number.isInteger(v)) fail(cmd, `entry ${i} has a number out of range`);
    }
  }
  const columns: Columns = {
    text, starts, firstText, prefix, table, sizes, modified, accessed, created, hardLinks, flags, itemCounts, exts, mimes,
  };
  const entries = new Array<DirEntry>(count);
  for (let i = 0; i < count; i++) entries[i] = new FrameEntry(columns, i);
  result.entries = entries;
  if (!hidden) withoutHidden.add(entries);
  return result;
}

// A decoded frame's columns, shared by its entries: numbers in typed views of the frame, texts
// in one string.
interface Columns {
  text: string;
  starts: Uint32Array;
  firstText: Uint32Array;
  prefix: string;
  table: readonly (string | null)[];
  sizes: Float64Array;
  modified: Float64Array;
  accessed: Float64Array;
  created: Float64Array;
  hardLinks: Float64Array;
  flags: Uint32Array;
  itemCounts: Uint32Array;
  exts: Uint32Array;
  mimes: Uint32Array;
}

// One entry of a frame, read from its columns when asked: a long listing holds two numbers per
// entry, and a name or a path is made only for the rows that read it (those in view, mostly).
class FrameEntry implements DirEntry {
  constructor(
    private readonly c: Columns,
    private readonly i: number,
  ) {}

  private textAt(k: number): string {
    return this.c.text.slice(this.c.starts[k]!, this.c.starts[k + 1]!);
  }
  get name(): string {
    return this.textAt(this.c.firstText[this.i]!);
  }
  get ext(): string | null {
    return this.c.table[this.c.exts[this.i]!]!;
  }
  get path(): string {
    const f = this.c.flags[this.i]!;
    return f & JOINED_PATH ? this.c.prefix + this.name : this.textAt(this.c.firstText[this.i]! + 1);
  }
  get size(): number {
    return this.c.sizes[this.i]!;
  }
  get item_count(): number | null {
    return this.c.flags[this.i]! & HAS_ITEM_COUNT ? this.c.itemCounts[this.i]! : null;
  }
  get modified_time(): number {
    return this.c.modified[this.i]!;
  }
  get accessed_time(): number {
    return this.c.accessed[this.i]!;
  }
  get created_time(): number {
    return this.c.created[this.i]!;
  }
  get mime(): string | null {
    return this.c.table[this.c.mimes[this.i]!]!;
  }
  get is_file(): boolean {
    return (this.c.flags[this.i]! & IS_FILE) !== 0;
  }
  get is_dir(): boolean {
    return (this.c.flags[this.i]! & IS_DIR) !== 0;
  }
  get is_symlink(): boolean {
    return (this.c.flags[this.i]! & IS_SYMLINK) !== 0;
  }
  get is_hidden(): boolean {
    return (this.c.flags[this.i]! & IS_HIDDEN) !== 0;
  }
  get link_type(): LinkType | null {
    return LINK_TYPES[(this.c.flags[this.i]! >> 8) & 7]!;
  }
  get link_target(): string | null {
    const f = this.c.flags[this.i]!;
    if (!(f & HAS_LINK_TARGET)) return null;
    return this.textAt(this.c.firstText[this.i]! + (f & JOINED_PATH ? 1 : 2));
  }
  get link_status(): LinkStatus | null {
    return LINK_STATUSES[(this.c.flags[this.i]! >> 11) & 7]!;
  }
  get hard_link_count(): number | null {
    return this.c.flags[this.i]! & HAS_HARD_LINK_COUNT ? this.c.hardLinks[this.i]! : null;
  }

  // The record as the JSON text gives it, keys in their order (for the native side and copies).
  toJSON(): DirEntry {
    return {
      name: this.name,
      ext: this.ext,
      path: this.path,
      size: this.size,
      item_count: this.item_count,
      modified_time: this.modified_time,
      accessed_time: this.accessed_time,
      created_time: this.created_time,
      mime: this.mime,
      is_file: this.is_file,
      is_dir: this.is_dir,
      is_symlink: this.is_symlink,
      is_hidden: this.is_hidden,
      link_type: this.link_type,
      link_target: this.link_target,
      link_status: this.link_status,
      hard_link_count: this.hard_link_count,
    };
  }
}

// Listings decoded from frames in which no entry is hidden or has a name starting with a dot:
// showing them without hidden files needs no pass over their names.
const withoutHidden = new WeakSet<readonly DirEntry[]>();

export function knownWithoutHidden(entries: readonly DirEntry[]): boolean {
  return withoutHidden.has(entries);
}

// A listing answer in either form: a binary frame or the JSON records.
export function decodeListing(cmd: string, v: unknown): ReadDirResult {
  if (!isListingFrame(v)) return decodeReadDir(cmd, v);
  const result = decodeListingFrame(cmd, v);
  // For the benchmark: where the time of a big answer goes.
  performance.mark('answer-parsed');
  return result;
}
