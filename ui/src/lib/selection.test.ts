import { describe, expect, it } from 'vitest';
import { Selection, findByPrefix } from './selection';

const keys = ['a', 'b', 'c', 'd', 'e', 'f'];
function make(): Selection {
  const s = new Selection();
  s.setOrder(keys);
  return s;
}
const sel = (s: Selection) => s.selectedKeys();

describe('Selection', () => {
  it('click selects one row and sets the anchor', () => {
    const s = make();
    s.click(2);
    expect(sel(s)).toEqual(['c']);
    expect(s.anchor).toBe('c');
    expect(s.cursor).toBe('c');
  });
  it('ctrl-click toggles rows', () => {
    const s = make();
    s.click(0);
    s.toggle(2);
    s.toggle(4);
    s.toggle(0);
    expect(sel(s)).toEqual(['c', 'e']);
  });
  it('shift-click selects the range from the anchor, in both directions', () => {
    const s = make();
    s.click(2);
    s.extendTo(4);
    expect(sel(s)).toEqual(['c', 'd', 'e']);
    s.extendTo(0);
    expect(sel(s)).toEqual(['a', 'b', 'c']);
  });
  it('ctrl+shift-click adds a range to what is selected', () => {
    const s = make();
    s.click(0);
    s.toggle(3);
    s.extendTo(5, true);
    expect(sel(s)).toEqual(['a', 'd', 'e', 'f']);
  });
  it('shift+arrows grow and shrink from the anchor', () => {
    const s = make();
    s.click(1);
    s.moveTo(2, true);
    s.moveTo(3, true);
    expect(sel(s)).toEqual(['b', 'c', 'd']);
    s.moveTo(2, true);
    expect(sel(s)).toEqual(['b', 'c']);
    s.moveTo(0, true);
    expect(sel(s)).toEqual(['a', 'b']);
    s.moveTo(5, false);
    expect(sel(s)).toEqual(['f']);
  });
  it('ctrl+arrows move only the cursor', () => {
    const s = make();
    s.click(1);
    s.moveTo(3, false, true);
    expect(sel(s)).toEqual(['b']);
    expect(s.cursor).toBe('d');
  });
  it('keeps the selection by key when the order changes, dropping vanished rows', () => {
    const s = make();
    s.click(1);
    s.extendTo(3);
    s.setOrder(['d', 'x', 'c', 'a']);
    expect(sel(s)).toEqual(['d', 'c']);
    expect(s.cursor).toBe('d');
    expect(s.anchor).toBeNull();
  });
  it('a band selects a range, added to the base with Ctrl', () => {
    const s = make();
    s.selectRange(4, 2, null);
    expect(sel(s)).toEqual(['c', 'd', 'e']);
    s.selectRange(0, 0, new Set(['f']));
    expect(sel(s)).toEqual(['a', 'f']);
  });
  it('select all and clear', () => {
    const s = make();
    s.selectAll();
    expect(sel(s)).toEqual(keys);
    s.clear();
    expect(sel(s)).toEqual([]);
  });
});

describe('findByPrefix', () => {
  const names = ['apple', 'Banana', 'blueberry', 'cherry'];
  it.each([
    ['b', 0, 1],
    ['b', 2, 2],
    ['b', 3, 1],
    ['BL', 0, 2],
    ['z', 0, -1],
    ['', 0, -1],
  ])('%s from %d finds %d', (prefix, from, found) => {
    expect(findByPrefix(names, prefix, from)).toBe(found);
  });
});

describe('findByPrefix over records', () => {
  it('reads names through the given function', () => {
    const rows = [{ name: 'apple' }, { name: 'Banana' }, { name: 'blueberry' }];
    expect(findByPrefix(rows, 'bl', 0, (r) => r.name)).toBe(2);
  });
});

describe('Selection order changes', () => {
  it('keeps what is still shown and drops the rest', () => {
    const s = new Selection();
    s.setOrder(['a', 'b', 'c']);
    s.click(1);
    s.setOrder(['c', 'b']);
    expect(s.selectedKeys()).toEqual(['b']);
    expect(s.cursorIndex).toBe(1);
    s.setOrder(['c']);
    expect(s.selectedKeys()).toEqual([]);
    expect(s.cursor).toBeNull();
  });
});
