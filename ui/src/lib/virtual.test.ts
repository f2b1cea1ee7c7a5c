import { describe, expect, it } from 'vitest';
import { bandCells, bandRows, fillWidths, scrollToRow, slotWindow, visibleRange } from './virtual';

describe('visibleRange', () => {
  it('covers the viewport plus the overscan', () => {
    expect(visibleRange(0, 260, 26, 100_000, 5)).toEqual({ start: 0, end: 15 });
    expect(visibleRange(26 * 1000, 260, 26, 100_000, 5)).toEqual({ start: 995, end: 1015 });
  });
  it('ends at the last row', () => {
    expect(visibleRange(26 * 99_995, 260, 26, 100_000, 5)).toEqual({ start: 99_990, end: 100_000 });
    expect(visibleRange(0, 260, 26, 0)).toEqual({ start: 0, end: 0 });
  });
  it('holds a bounded number of rows however long the list', () => {
    const r = visibleRange(1e6, 800, 26, 100_000);
    expect(r.end - r.start).toBeLessThan(50);
  });
});

describe('slotWindow', () => {
  it('keeps each index in its own slot, every slot filled, as the window moves', () => {
    expect(slotWindow(0, 100, 4)).toEqual([0, 1, 2, 3]);
    expect(slotWindow(1, 100, 4)).toEqual([4, 1, 2, 3]);
    expect(slotWindow(50, 100, 4)).toEqual([52, 53, 50, 51]);
    for (const first of [0, 7, 1000, 99_990, 99_999]) {
      const w = slotWindow(first, 100_000, 40);
      expect(w).toHaveLength(40);
      w.forEach((index, slot) => expect(index % 40).toBe(slot));
    }
  });
  it('is pulled back at the end and short for a short list', () => {
    expect(slotWindow(98, 100, 4)).toEqual([96, 97, 98, 99]);
    expect(slotWindow(0, 3, 4)).toEqual([0, 1, 2]);
    expect(slotWindow(5, 0, 4)).toEqual([]);
  });
});

describe('scrollToRow', () => {
  it('scrolls only when the row is out of view', () => {
    expect(scrollToRow(5, 0, 260, 26)).toBeNull();
    expect(scrollToRow(20, 0, 260, 26)).toBe(21 * 26 - 260);
    expect(scrollToRow(2, 260, 260, 26)).toBe(52);
  });
});

describe('bands', () => {
  it('rows touched by a band', () => {
    expect(bandRows(30, 70, 26, 100)).toEqual([1, 2]);
    expect(bandRows(70, 30, 26, 100)).toEqual([1, 2]);
    expect(bandRows(2000, 3000, 26, 10)).toBeNull();
  });
  it('cells touched by a band in a grid', () => {
    expect(bandCells(10, 10, 150, 120, 100, 100, 4, 10)).toEqual([0, 1, 4, 5]);
    expect(bandCells(10, 210, 390, 230, 100, 100, 4, 10)).toEqual([8, 9]);
  });
});

describe('fillWidths', () => {
  const set = { name: 320, modified: 150, size: 90, type: 130 };
  it('gives the free width to the name column', () => {
    expect(fillWidths(set, ['name', 'modified', 'size'], 'name', 1000)).toEqual({ ...set, name: 760 });
  });
  it('never makes it narrower than set, and leaves a hidden column alone', () => {
    expect(fillWidths(set, ['name', 'modified', 'size', 'type'], 'name', 500)).toEqual(set);
    expect(fillWidths(set, ['modified', 'size'], 'name', 1000)).toEqual(set);
  });
});
