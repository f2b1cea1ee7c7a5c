// The selection of a listing: selected paths, the anchor of Shift ranges and the cursor (focused
// row). Rows are addressed by index in the shown order; paths keep the selection across
// re-sorting and live updates.

// The shown order's keys: an array, or a view that makes each key when asked (a long listing's
// paths are made for the rows that need them, not all at once).
export interface KeyOrder {
  readonly length: number;
  keyAt(i: number): string;
}

// Look-ups of keys whose index is not known, before the order gets an index of every key.
const SCANS_BEFORE_INDEX = 2;
// Keys whose index is remembered (the cursor, the anchor and the last few looked up).
const KNOWN_KEYS = 8;

export class Selection {
  selected = new Set<string>();
  anchor: string | null = null;
  cursor: string | null = null;

  private order: KeyOrder = { length: 0, keyAt: () => '' };
  // The index of every key, built only when looking keys up one by one has not been enough: a
  // folder shown with a cursor and a few selected rows never needs one.
  private index: Map<string, number> | null = null;
  private known = new Map<string, number>();
  private scans = 0;

  // The shown order changed: remembers it and drops selected paths that are no longer shown.
  setOrder(keys: readonly string[] | KeyOrder): void {
    this.order = Array.isArray(keys) ? arrayOrder(keys as readonly string[]) : (keys as KeyOrder);
    this.index = null;
    this.known.clear();
    this.scans = 0;
    if (this.selected.size === 0 && this.anchor === null && this.cursor === null) return;
    // One pass over the order finds which of the selection's keys are still shown.
    const kept = new Set<string>();
    const n = this.order.length;
    for (let i = 0; i < n; i++) {
      const k = this.order.keyAt(i);
      if (k === this.cursor || k === this.anchor) this.remember(k, i);
      if (this.selected.has(k)) kept.add(k);
    }
    if (kept.size !== this.selected.size) for (const k of this.selected) if (!kept.has(k)) this.selected.delete(k);
    if (this.anchor !== null && !this.known.has(this.anchor)) this.anchor = null;
    if (this.cursor !== null && !this.known.has(this.cursor)) this.cursor = null;
  }

  private keyAt(i: number): string | undefined {
    return i >= 0 && i < this.order.length ? this.order.keyAt(i) : undefined;
  }

  private remember(key: string, i: number): void {
    if (this.known.size >= KNOWN_KEYS && !this.known.has(key)) this.known.clear();
    this.known.set(key, i);
  }

  get count(): number {
    return this.order.length;
  }

  indexOf(key: string | null): number {
    if (key === null) return -1;
    const known = this.known.get(key);
    if (known !== undefined) return known;
    if (!this.index && ++this.scans > SCANS_BEFORE_INDEX) {
      this.index = new Map();
      for (let i = 0; i < this.order.length; i++) this.index.set(this.order.keyAt(i), i);
    }
    let i = -1;
    if (this.index) {
      i = this.index.get(key) ?? -1;
    } else {
      for (let k = 0; k < this.order.length; k++) {
        if (this.order.keyAt(k) === key) {
          i = k;
          break;
        }
      }
    }
    if (i >= 0) this.remember(key, i);
    return i;
  }

  get cursorIndex(): number {
    return this.indexOf(this.cursor);
  }

  isSelected(key: string): boolean {
    return this.selected.has(key);
  }

  clear(): void {
    this.selected.clear();
    this.anchor = null;
  }

  // A plain click: only this row.
  click(i: number): void {
    const key = this.keyAt(i);
    if (key === undefined) return this.clear();
    this.remember(key, i);
    this.selected = new Set([key]);
    this.anchor = key;
    this.cursor = key;
  }

  // Ctrl-click: this row in or out, the rest unchanged.
  toggle(i: number): void {
    const key = this.keyAt(i);
    if (key === undefined) return;
    this.remember(key, i);
    if (this.selected.has(key)) this.selected.delete(key);
    else this.selected.add(key);
    this.anchor = key;
    this.cursor = key;
  }

  // Shift-click (with `add`, Ctrl+Shift-click): the range from the anchor to this row.
  extendTo(i: number, add = false): void {
    const key = this.keyAt(i);
    if (key === undefined) return;
    this.remember(key, i);
    let from = this.indexOf(this.anchor);
    if (from < 0) {
      from = i;
      this.anchor = key;
    }
    const [lo, hi] = from <= i ? [from, i] : [i, from];
    if (!add) this.selected = new Set();
    for (let k = lo; k <= hi; k++) this.selected.add(this.order.keyAt(k));
    this.cursor = key;
  }

  selectAll(): void {
    const all = new Set<string>();
    for (let i = 0; i < this.order.length; i++) all.add(this.order.keyAt(i));
    this.selected = all;
  }

  // Rows lo..hi (a rubber band); `add` keeps what was selected before the band started.
  selectRange(lo: number, hi: number, base: ReadonlySet<string> | null): void {
    this.selected = new Set(base ?? []);
    const a = Math.max(0, Math.min(lo, hi));
    const b = Math.min(this.order.length - 1, Math.max(lo, hi));
    for (let k = a; k <= b; k++) this.selected.add(this.order.keyAt(k));
  }

  // Keyboard move of the cursor to row `i`: with Shift the range grows from the anchor, with
  // `keep` (Ctrl) only the cursor moves, otherwise the row alone is selected.
  moveTo(i: number, shift: boolean, keep = false): void {
    if (this.order.length === 0) return;
    const target = Math.max(0, Math.min(this.order.length - 1, i));
    if (shift) {
      if (this.anchor === null || this.indexOf(this.anchor) < 0) this.anchor = this.cursor ?? this.order.keyAt(target);
      this.extendTo(target);
    } else if (keep) {
      this.cursor = this.order.keyAt(target);
      this.remember(this.cursor, target);
    } else {
      this.click(target);
    }
  }

  selectedKeys(): string[] {
    // In shown order.
    const out: string[] = [];
    if (this.selected.size === 0) return out;
    for (let i = 0; i < this.order.length; i++) {
      const k = this.order.keyAt(i);
      if (this.selected.has(k)) out.push(k);
    }
    return out;
  }
}

function arrayOrder(keys: readonly string[]): KeyOrder {
  return { length: keys.length, keyAt: (i) => keys[i]! };
}

// Type-ahead: the first row at or after `from` whose name starts with `prefix` (any case),
// wrapping around; -1 when none.
export function findByPrefix(names: readonly string[], prefix: string, from: number): number;
export function findByPrefix<T>(items: readonly T[], prefix: string, from: number, nameOf: (item: T) => string): number;
export function findByPrefix<T>(
  items: readonly T[],
  prefix: string,
  from: number,
  nameOf: (item: T) => string = (item) => item as unknown as string,
): number {
  const p = prefix.toLowerCase();
  if (!p || items.length === 0) return -1;
  const n = items.length;
  const start = ((from % n) + n) % n;
  for (let k = 0; k < n; k++) {
    const i = (start + k) % n;
    if (nameOf(items[i]!).toLowerCase().startsWith(p)) return i;
  }
  return -1;
}
