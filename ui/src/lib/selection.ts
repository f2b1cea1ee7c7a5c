// The selection of a listing: selected paths, the anchor of Shift ranges and the cursor (focused
// row). Rows are addressed by index in the shown order; paths keep the selection across
// re-sorting and live updates.

export class Selection {
  selected = new Set<string>();
  anchor: string | null = null;
  cursor: string | null = null;

  private keys: readonly string[] = [];
  // Built on the first look-up after an order change: a folder shown with nothing selected
  // never needs one.
  private index: Map<string, number> | null = null;

  // The shown order changed: remembers it and drops selected paths that are no longer shown.
  setOrder(keys: readonly string[]): void {
    this.keys = keys;
    this.index = null;
    if (this.selected.size === 0 && this.anchor === null && this.cursor === null) return;
    const index = this.lookup();
    for (const k of this.selected) if (!index.has(k)) this.selected.delete(k);
    if (this.anchor !== null && !index.has(this.anchor)) this.anchor = null;
    if (this.cursor !== null && !index.has(this.cursor)) this.cursor = null;
  }

  private lookup(): Map<string, number> {
    if (!this.index) {
      this.index = new Map();
      for (let i = 0; i < this.keys.length; i++) this.index.set(this.keys[i]!, i);
    }
    return this.index;
  }

  get count(): number {
    return this.keys.length;
  }

  indexOf(key: string | null): number {
    return key === null ? -1 : (this.lookup().get(key) ?? -1);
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
    const key = this.keys[i];
    if (key === undefined) return this.clear();
    this.selected = new Set([key]);
    this.anchor = key;
    this.cursor = key;
  }

  // Ctrl-click: this row in or out, the rest unchanged.
  toggle(i: number): void {
    const key = this.keys[i];
    if (key === undefined) return;
    if (this.selected.has(key)) this.selected.delete(key);
    else this.selected.add(key);
    this.anchor = key;
    this.cursor = key;
  }

  // Shift-click (with `add`, Ctrl+Shift-click): the range from the anchor to this row.
  extendTo(i: number, add = false): void {
    const key = this.keys[i];
    if (key === undefined) return;
    let from = this.indexOf(this.anchor);
    if (from < 0) {
      from = i;
      this.anchor = key;
    }
    const [lo, hi] = from <= i ? [from, i] : [i, from];
    if (!add) this.selected = new Set();
    for (let k = lo; k <= hi; k++) this.selected.add(this.keys[k]!);
    this.cursor = key;
  }

  selectAll(): void {
    this.selected = new Set(this.keys);
  }

  // Rows lo..hi (a rubber band); `add` keeps what was selected before the band started.
  selectRange(lo: number, hi: number, base: ReadonlySet<string> | null): void {
    this.selected = new Set(base ?? []);
    const a = Math.max(0, Math.min(lo, hi));
    const b = Math.min(this.keys.length - 1, Math.max(lo, hi));
    for (let k = a; k <= b; k++) this.selected.add(this.keys[k]!);
  }

  // Keyboard move of the cursor to row `i`: with Shift the range grows from the anchor, with
  // `keep` (Ctrl) only the cursor moves, otherwise the row alone is selected.
  moveTo(i: number, shift: boolean, keep = false): void {
    if (this.keys.length === 0) return;
    const target = Math.max(0, Math.min(this.keys.length - 1, i));
    if (shift) {
      if (this.anchor === null || this.indexOf(this.anchor) < 0) this.anchor = this.cursor ?? this.keys[target]!;
      this.extendTo(target);
    } else if (keep) {
      this.cursor = this.keys[target]!;
    } else {
      this.click(target);
    }
  }

  selectedKeys(): string[] {
    // In shown order.
    return this.keys.filter((k) => this.selected.has(k));
  }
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
