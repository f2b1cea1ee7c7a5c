import { describe, expect, it } from 'vitest';
import { baseName, commonPrefix, folderTitle, completionBase, completions, crumbs, normalize, parentOf, parseInput } from './paths';

describe('crumbs', () => {
  it('splits a path into its folders', () => {
    expect(crumbs('/home/me/Documents')).toEqual([
      { name: '/', path: '/' },
      { name: 'home', path: '/home' },
      { name: 'me', path: '/home/me' },
      { name: 'Documents', path: '/home/me/Documents' },
    ]);
    expect(crumbs('/')).toEqual([{ name: '/', path: '/' }]);
  });
  it('starts at the home folder under it', () => {
    expect(crumbs('/home/me/Documents', '/home/me')).toEqual([
      { name: 'Home', path: '/home/me' },
      { name: 'Documents', path: '/home/me/Documents' },
    ]);
    expect(crumbs('/home/me', '/home/me')).toEqual([{ name: 'Home', path: '/home/me' }]);
    // A sibling whose name merely starts the same is not under home.
    expect(crumbs('/home/me2', '/home/me').map((c) => c.name)).toEqual(['/', 'home', 'me2']);
    expect(crumbs('/etc', '/home/me').map((c) => c.name)).toEqual(['/', 'etc']);
  });
});

describe('paths', () => {
  it.each([
    ['/a/b', '/a'],
    ['/a', '/'],
    ['/', null],
    ['/a/b/', '/a'],
  ])('parent of %s is %s', (p, parent) => {
    expect(parentOf(p)).toBe(parent);
  });
  it.each([
    ['/a//b/./c/', '/a/b/c'],
    ['/a/b/../c', '/a/c'],
    ['/../..', '/'],
  ])('normalize %s', (p, n) => {
    expect(normalize(p)).toBe(n);
  });
  it('base names', () => {
    expect(baseName('/a/b.txt')).toBe('b.txt');
    expect(baseName('/')).toBe('/');
  });
});

describe('parseInput', () => {
  const home = '/home/me';
  it.each([
    ['/tmp/x/', { ok: true, path: '/tmp/x' }],
    ['  ~/Music ', { ok: true, path: '/home/me/Music' }],
    ['~', { ok: true, path: '/home/me' }],
    ['"/tmp/with space"', { ok: true, path: '/tmp/with space' }],
    ['file:///tmp/a%20b', { ok: true, path: '/tmp/a b' }],
    ['Documents', { ok: false, reason: 'relative' }],
    ['   ', { ok: false, reason: 'empty' }],
  ])('%j', (text, parsed) => {
    expect(parseInput(text, home)).toEqual(parsed);
  });
});

describe('completion', () => {
  it('splits the typed text at its last separator', () => {
    expect(completionBase('/home/me/Doc', '/home/me')).toEqual({ dir: '/home/me', prefix: 'Doc' });
    expect(completionBase('/ho', '/x')).toEqual({ dir: '/', prefix: 'ho' });
    expect(completionBase('~/Mu', '/home/me')).toEqual({ dir: '/home/me', prefix: 'Mu' });
    expect(completionBase('rel', '/home/me')).toBeNull();
  });
  it('offers folder names that start with the typed part', () => {
    const names = ['Documents', 'Downloads', 'desk', '.config', 'Music'];
    expect(completions(names, 'do', false)).toEqual(['Documents', 'Downloads']);
    expect(completions(names, '', false)).toEqual(['Documents', 'Downloads', 'desk', 'Music']);
    expect(completions(names, '.c', false)).toEqual(['.config']);
    expect(completions(names, 'D', false, 1)).toEqual(['Documents']);
  });
  it('finds the common start', () => {
    expect(commonPrefix(['Documents', 'Downloads'])).toBe('Do');
    expect(commonPrefix([])).toBe('');
  });
});

describe('folderTitle', () => {
  it('calls the home folder Home and others by their name', () => {
    expect(folderTitle('/home/me', '/home/me')).toBe('Home');
    expect(folderTitle('/home/me/Music', '/home/me')).toBe('Music');
    expect(folderTitle('/', '/home/me')).toBe('/');
  });
});
