import { describe, expect, it } from 'vitest';
import { chooseEffect, dropEffect, effectLabel, urlFileName, volumeOf, NO_KEYS, type DropKeys } from './drop';

const mounts = ['/', '/home', '/media/usb', '/media/usb2/'];
const keys = (k: Partial<DropKeys>): DropKeys => ({ ...NO_KEYS, ...k });

describe('a drop', () => {
  it('finds the volume of a path by whole components', () => {
    expect(volumeOf('/home/me/a.txt', mounts)).toBe('/home');
    expect(volumeOf('/home', mounts)).toBe('/home');
    expect(volumeOf('/homework/x', mounts)).toBe('/');
    expect(volumeOf('/media/usb2/photos', mounts)).toBe('/media/usb2');
    expect(volumeOf('/media/usb/photos', mounts)).toBe('/media/usb');
    expect(volumeOf('/tmp/x', [])).toBe('/');
  });

  it('chooses its effect from the keys held, and from the volumes without keys', () => {
    const table: [Partial<DropKeys>, boolean, string][] = [
      [{}, true, 'move'],
      [{}, false, 'copy'],
      [{ ctrl: true }, true, 'copy'],
      [{ ctrl: true }, false, 'copy'],
      [{ shift: true }, false, 'move'],
      [{ shift: true }, true, 'move'],
      [{ alt: true }, true, 'link'],
      [{ alt: true, ctrl: true }, false, 'link'],
      [{ ctrl: true, shift: true }, true, 'link'],
    ];
    for (const [k, same, effect] of table) expect([k, same, chooseEffect(keys(k), same)]).toEqual([k, same, effect]);
  });

  it('moves on one volume, copies across, goes to the trash, and refuses what cannot work', () => {
    const folder = (path: string) => ({ path, trash: false });
    expect(dropEffect(['/home/me/a.txt'], folder('/home/me/Projects'), NO_KEYS, mounts)).toBe('move');
    expect(dropEffect(['/home/me/a.txt'], folder('/media/usb/backup'), NO_KEYS, mounts)).toBe('copy');
    expect(dropEffect(['/home/me/a.txt', '/media/usb/b.txt'], folder('/home/me/x'), NO_KEYS, mounts)).toBe('copy');
    expect(dropEffect(['/media/usb/a.txt'], folder('/media/usb/backup'), keys({ ctrl: true }), mounts)).toBe('copy');
    expect(dropEffect(['/home/me/a.txt'], { path: '/home/me/.local/share/Trash/files', trash: true }, keys({ ctrl: true }), mounts)).toBe('trash');
    // Onto itself or into itself; a move into the folder the items are in.
    expect(dropEffect(['/home/me/Projects'], folder('/home/me/Projects'), NO_KEYS, mounts)).toBeNull();
    expect(dropEffect(['/home/me/Projects'], folder('/home/me/Projects/2026'), keys({ ctrl: true }), mounts)).toBeNull();
    expect(dropEffect(['/home/me/a.txt'], folder('/home/me'), NO_KEYS, mounts)).toBeNull();
    // A copy there keeps both.
    expect(dropEffect(['/home/me/a.txt'], folder('/home/me'), keys({ ctrl: true }), mounts)).toBe('copy');
    expect(dropEffect([], folder('/home/me'), NO_KEYS, mounts)).toBeNull();
  });

  it('names a download after the last part of its address', () => {
    expect(urlFileName('https://example.org/pics/cat%20photo.jpg?size=large#x')).toBe('cat photo.jpg');
    expect(urlFileName('https://example.org/')).toBe('download');
    expect(urlFileName('https://example.org/a/..%2F..%2Fetc')).toBe('.._.._etc');
    expect(urlFileName('not a url')).toBe('download');
    expect(effectLabel('move', '/home/me/Projects', 2)).toBe('Move 2 items to Projects');
    expect(effectLabel('link', '/home/me', 1)).toBe('Link 1 item in me');
  });
});
