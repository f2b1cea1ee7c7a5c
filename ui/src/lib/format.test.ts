import { describe, expect, it } from 'vitest';
import { formatDate, formatDateCached, formatSize, kindOf } from './format';

describe('formatSize', () => {
  it.each([
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1.0 KB'],
    [1234, '1.2 KB'],
    [12_345, '12 KB'],
    [999_499, '999 KB'],
    [999_600, '1.0 MB'],
    [1_500_000, '1.5 MB'],
    [3_000_000_000, '3.0 GB'],
    [-1, ''],
  ])('%d bytes is %s', (bytes, text) => {
    expect(formatSize(bytes)).toBe(text);
  });
});

describe('formatDate', () => {
  const now = new Date(2024, 2, 3, 18, 0);
  it('shows only the time for today', () => {
    expect(formatDate(new Date(2024, 2, 3, 14, 5).getTime(), now)).toBe('Today 14:05');
  });
  it('shows the date otherwise', () => {
    expect(formatDate(new Date(2023, 11, 24, 9, 30).getTime(), now)).toMatch(/24 Dec 2023.*09:30/);
  });
  it('shows nothing for an unknown time', () => {
    expect(formatDate(0, now)).toBe('');
  });
});

describe('kindOf', () => {
  const base = { is_dir: false, is_file: true, is_symlink: false, ext: null as string | null };
  it.each([
    [{ ...base, is_dir: true, is_file: false }, 'Folder'],
    [{ ...base, is_dir: true, is_file: false, is_symlink: true }, 'Link to folder'],
    [{ ...base, is_file: false, is_symlink: true }, 'Broken link'],
    [{ ...base, ext: 'pdf' }, 'PDF document'],
    [{ ...base, ext: 'qqq' }, 'QQQ file'],
    [{ ...base }, 'File'],
    [{ ...base, ext: 'png', is_symlink: true }, 'Link to PNG image'],
  ])('%o is %s', (e, kind) => {
    expect(kindOf(e)).toBe(kind);
  });
});

describe('formatDateCached', () => {
  it('reads as formatDate', () => {
    const t = new Date(2024, 2, 3, 14, 5).getTime();
    expect(formatDateCached(t)).toBe(formatDate(t));
    expect(formatDateCached(t)).toBe(formatDate(t));
    expect(formatDateCached(Date.now())).toMatch(/^Today /);
    expect(formatDateCached(0)).toBe('');
  });
});
