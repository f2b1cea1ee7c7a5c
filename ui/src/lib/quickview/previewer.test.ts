import { describe, expect, it } from 'vitest';
import { choosePreviewer, decodePreview } from './previewer';

describe('the quick view previewer', () => {
  it.each([
    ['photo.JPG', false, null, 'image'],
    ['clip.webm', false, null, 'video'],
    ['song.flac', false, null, 'audio'],
    ['notes.txt', false, null, 'text'],
    ['Makefile', false, null, 'text'],
    ['.bashrc', false, null, 'text'],
    ['data.bin', false, 'text/plain', 'text'],
    ['scan', false, 'image/tiff', 'image'],
    ['report.pdf', false, 'application/pdf', 'other'],
    ['Photos.png', true, null, 'folder'],
  ] as const)('%s', (name, is_dir, mime, kind) => {
    expect(choosePreviewer({ name, is_dir, mime })).toBe(kind);
  });

  it('reads text as UTF-8, else Windows-1252, and binary as no text', () => {
    expect(decodePreview(new TextEncoder().encode('Käse'), false)).toEqual({ text: 'Käse', encoding: 'UTF-8' });
    expect(decodePreview(new Uint8Array([0x4b, 0xe4, 0x73, 0x65]), false)).toEqual({ text: 'Käse', encoding: 'Windows-1252' });
    expect(decodePreview(new Uint8Array([0x41, 0, 0x42]), false)).toBeNull();
    // A preview cut inside a character drops the partial character and stays UTF-8.
    const cut = new TextEncoder().encode('ab€').subarray(0, 4);
    expect(decodePreview(cut, true)).toEqual({ text: 'ab', encoding: 'UTF-8' });
  });
});
