import { describe, expect, it } from 'vitest';
import { entry } from '../../test/fake_native';
import { modesFor, shareRequest, startArguments } from './request';

describe('share requests from the selection', () => {
  const dir = entry('/home/me/Music', 'dir');
  const a = entry('/home/me/a.mp3', 'file', 10);
  const b = entry('/home/me/b.mp4', 'file', 20);
  it.each([
    ['nothing selected: the current folder', [], { path: '/home/me', shareMode: 'ftp', hubPaths: null }, ['ftp', 'stream']],
    ['a folder', [dir], { path: '/home/me/Music', shareMode: 'ftp', hubPaths: null }, ['ftp', 'stream']],
    ['one file, as media', [a], { path: '/home/me/a.mp3', shareMode: 'stream', hubPaths: null }, ['stream']],
    ['two files: a media hub', [a, b], { path: '/home/me/a.mp3', shareMode: 'stream', hubPaths: ['/home/me/a.mp3', '/home/me/b.mp4'] }, ['stream']],
  ])('%s', (_, selected, args, modes) => {
    const r = shareRequest(selected, '/home/me')!;
    expect(modesFor(r)).toEqual(modes);
    expect(startArguments(r, 'ftp')).toEqual(args);
  });
  it('refuses a folder among several items', () => {
    expect(shareRequest([dir, a], '/home/me')).toBeNull();
  });
});
