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

describe('Selection over keys made when asked', () => {
  // An order of `n` paths that counts the keys it makes.
  function counted(n: number, name = (i: number) => `/big/entry-${i}`) {
    const order = { made: 0, length: n, keyAt: (i: number) => (order.made++, name(i)) };
    return order;
  }

  it('finds the cursor and the anchor without making every key', () => {
    const order = counted(100_000);
    const s = new Selection();
    s.setOrder(order);
    s.click(70_000);
    s.moveTo(70_002, true);
    order.made = 0;
    for (let k = 0; k < 50; k++) expect(s.cursorIndex).toBe(70_002);
    expect(s.indexOf('/big/entry-70000')).toBe(70_000);
    expect(order.made).toBe(0);
    expect(s.selectedKeys()).toEqual(['/big/entry-70000', '/big/entry-70001', '/big/entry-70002']);
  });

  it('checks the selection against a new order in one pass', () => {
    const s = new Selection();
    s.setOrder(counted(1000));
    s.click(15);
    s.toggle(500);
    s.toggle(700);
    // The same paths in reverse order, without the first half.
    const order = counted(500, (i) => `/big/entry-${999 - i}`);
    s.setOrder(order);
    expect(order.made).toBe(500);
    order.made = 0;
    expect(s.selectedKeys()).toEqual(['/big/entry-700', '/big/entry-500']);
    expect(s.cursor).toBe('/big/entry-700');
    expect(s.anchor).toBe('/big/entry-700');
    expect(s.cursorIndex).toBe(299);
    s.moveTo(301, true);
    expect(s.selectedKeys()).toEqual(['/big/entry-700', '/big/entry-699', '/big/entry-698']);
  });

  it.each([
    ['first', 0],
    ['middle', 4321],
    ['last', 9999],
  ])('finds keys set from outside, once looked up (%s)', (_, at) => {
    const order = counted(10_000);
    const s = new Selection();
    s.setOrder(order);
    // Keys named by other parts of the program (a restored cursor, a created file).
    for (const key of [`/big/entry-${at}`, '/big/missing', `/big/entry-${9999 - at}`, '/big/other']) {
      s.cursor = key;
      const want = key.includes('missing') || key.includes('other') ? -1 : Number(key.slice(11));
      expect(s.cursorIndex, key).toBe(want);
      const made = order.made;
      expect(s.cursorIndex, key).toBe(want);
      if (want >= 0) expect(order.made, key).toBe(made);
    }
    // Shift from an anchor set from outside.
    s.cursor = `/big/entry-${at}`;
    s.anchor = `/big/entry-${at}`;
    s.moveTo(at === 9999 ? 9998 : at + 1, true);
    expect(s.selectedKeys()).toHaveLength(2);
  });
});
