import { describe, expect, it } from 'vitest';
import { entry } from '../test/fake_native';
import { filterEntries, sortEntries } from './sort';

// As the native side lists them: folders first, then by lower-cased name.
const native = [
  entry('/d/alpha', 'dir', 0, 30),
  entry('/d/Beta', 'dir', 0, 10),
  entry('/d/a.txt', 'file', 500, 20),
  entry('/d/b.pdf', 'file', 100, 40),
  entry('/d/c.png', 'file', 300, 10),
  entry('/d/dangling', 'broken', 0, 5),
];
const names = (list: readonly { name: string }[]) => list.map((e) => e.name);

describe('sortEntries', () => {
  it('keeps the native order for names ascending', () => {
    expect(names(sortEntries(native, { column: 'name', direction: 'asc' }))).toEqual(names(native));
  });
  it('reverses names inside each group, folders still first', () => {
    expect(names(sortEntries(native, { column: 'name', direction: 'desc' }))).toEqual([
      'Beta', 'alpha', 'dangling', 'c.png', 'b.pdf', 'a.txt',
    ]);
  });
  it('sorts by size with folder sizes where known, folders first', () => {
    const sizes = new Map([['/d/Beta', 9000]]);
    expect(names(sortEntries(native, { column: 'size', direction: 'desc' }, sizes))).toEqual([
      'Beta', 'alpha', 'a.txt', 'c.png', 'b.pdf', 'dangling',
    ]);
    expect(names(sortEntries(native, { column: 'size', direction: 'asc' }, sizes))).toEqual([
      'alpha', 'Beta', 'dangling', 'b.pdf', 'c.png', 'a.txt',
    ]);
  });
  it('sorts by modified time, ties in native order', () => {
    expect(names(sortEntries(native, { column: 'modified', direction: 'asc' }))).toEqual([
      'Beta', 'alpha', 'dangling', 'c.png', 'a.txt', 'b.pdf',
    ]);
  });
  it('sorts by type', () => {
    expect(names(sortEntries(native, { column: 'type', direction: 'asc' }))).toEqual([
      'alpha', 'Beta', 'dangling', 'b.pdf', 'c.png', 'a.txt',
    ]);
  });
  it('mixes folders and files when folders do not come first', () => {
    const mixed = (column: 'name' | 'size', direction: 'asc' | 'desc') =>
      names(sortEntries(native, { column, direction }, new Map([['/d/Beta', 9000]]), false));
    expect(mixed('name', 'asc')).toEqual(['a.txt', 'alpha', 'b.pdf', 'Beta', 'c.png', 'dangling']);
    expect(mixed('name', 'desc')).toEqual(['dangling', 'c.png', 'Beta', 'b.pdf', 'alpha', 'a.txt']);
    expect(mixed('size', 'desc')).toEqual(['Beta', 'a.txt', 'c.png', 'b.pdf', 'dangling', 'alpha']);
  });
  it('does not change its input', () => {
    const copy = [...native];
    sortEntries(native, { column: 'size', direction: 'desc' });
    expect(native).toEqual(copy);
  });
  it('sorts 100,000 entries', () => {
    const many = Array.from({ length: 100_000 }, (_, i) => entry(`/big/f${i}`, 'file', (i * 7919) % 100_003));
    const sorted = sortEntries(many, { column: 'size', direction: 'asc' });
    expect(sorted).toHaveLength(100_000);
    let ordered = true;
    for (let i = 1; i < sorted.length; i++) ordered &&= sorted[i - 1]!.size <= sorted[i]!.size;
    expect(ordered).toBe(true);
  });
});

describe('filterEntries', () => {
  const list = [entry('/d/.git', 'dir'), entry('/d/Notes.md', 'file'), entry('/d/notes-old.md', 'file'), { ...entry('/d/x', 'file'), is_hidden: true }];
  it('hides dot names and hidden entries unless asked', () => {
    expect(names(filterEntries(list, false, ''))).toEqual(['Notes.md', 'notes-old.md']);
    expect(names(filterEntries(list, true, ''))).toHaveLength(4);
  });
  it('filters by name in any case', () => {
    expect(names(filterEntries(list, false, 'NOTES'))).toEqual(['Notes.md', 'notes-old.md']);
    expect(names(filterEntries(list, true, 'git'))).toEqual(['.git']);
    expect(filterEntries(list, true, 'zzz')).toEqual([]);
  });
});

describe('large listings are not copied', () => {
  it('hands back the listing itself when nothing is left out or reordered', () => {
    const plain = [entry('/d/a', 'dir'), entry('/d/b', 'file')];
    expect(filterEntries(plain, false, '')).toBe(plain);
    expect(filterEntries(plain, true, '')).toBe(plain);
    expect(sortEntries(plain, { column: 'name', direction: 'asc' })).toBe(plain);
  });
  it('still leaves hidden entries out when there are some', () => {
    const withHidden = [entry('/d/.a', 'file'), entry('/d/b', 'file')];
    expect(names(filterEntries(withHidden, false, ''))).toEqual(['b']);
  });
});
