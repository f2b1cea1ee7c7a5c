// Which rows of a fixed-height list are visible, and which rows a band covers.

export interface Window {
  start: number;
  end: number; // exclusive
}

export function visibleRange(scrollTop: number, viewport: number, rowHeight: number, count: number, overscan = 6): Window {
  if (count <= 0 || rowHeight <= 0) return { start: 0, end: 0 };
  const first = Math.floor(Math.max(0, scrollTop) / rowHeight);
  const last = Math.ceil((Math.max(0, scrollTop) + Math.max(0, viewport)) / rowHeight);
  return { start: Math.max(0, first - overscan), end: Math.min(count, last + overscan) };
}

// The indices shown in `slots` fixed slots, as an array by slot: `slots` consecutive indices from
// `first` on (pulled back at the end of `total`), index i in slot i % slots. A window that moves
// keeps every slot filled and in place, so a keyed list updates its rows and never makes, drops or
// moves one. Requires: the range shown is no longer than `slots`.
export function slotWindow(first: number, total: number, slots: number): number[] {
  const n = Math.min(slots, total);
  const from = Math.max(0, Math.min(first, total - n));
  const out = new Array<number>(n);
  for (let i = from; i < from + n; i++) out[i % slots] = i;
  return out;
}

// The scrollTop that brings row `i` into view, or null when it is already visible.
export function scrollToRow(i: number, scrollTop: number, viewport: number, rowHeight: number): number | null {
  const top = i * rowHeight;
  const bottom = top + rowHeight;
  if (top < scrollTop) return top;
  if (bottom > scrollTop + viewport) return bottom - viewport;
  return null;
}

// Rows (in grid view: cells) that a band from y0 to y1 (content coordinates) touches.
export function bandRows(y0: number, y1: number, rowHeight: number, count: number): [number, number] | null {
  const lo = Math.min(y0, y1);
  const hi = Math.max(y0, y1);
  const first = Math.max(0, Math.floor(lo / rowHeight));
  const last = Math.min(count - 1, Math.floor(hi / rowHeight));
  return first > last ? null : [first, last];
}

export function bandCells(
  x0: number, y0: number, x1: number, y1: number,
  cellW: number, cellH: number, cols: number, count: number,
): number[] {
  const out: number[] = [];
  const rows = bandRows(y0, y1, cellH, Math.ceil(count / cols));
  if (!rows) return out;
  const c0 = Math.max(0, Math.floor(Math.min(x0, x1) / cellW));
  const c1 = Math.min(cols - 1, Math.floor(Math.max(x0, x1) / cellW));
  for (let r = rows[0]; r <= rows[1]; r++) {
    for (let c = c0; c <= c1; c++) {
      const i = r * cols + c;
      if (i < count) out.push(i);
    }
  }
  return out;
}

// Column widths with `fill` widened so that all of them take at least `available` pixels (the
// free width goes to the name column, as desktop file managers do); never narrower than set.
export function fillWidths<C extends string>(
  widths: Readonly<Record<C, number>>,
  shown: readonly C[],
  fill: C,
  available: number,
): Record<C, number> {
  let others = 0;
  for (const c of shown) if (c !== fill) others += widths[c];
  const out: Record<C, number> = { ...widths };
  if (shown.includes(fill)) out[fill] = Math.max(widths[fill], Math.floor(available - others));
  return out;
}
