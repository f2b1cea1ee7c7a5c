import { describe, expect, it } from 'vitest';
import { ClipboardWatch, canPaste, readContent, type ClipboardContent, type ClipboardReader } from './clipboard';
import type { ClipboardFileList } from '../../ipc/types';

// A clipboard in memory: its token counts changes; reads can be held back to finish late.
class FakeClipboard implements ClipboardReader {
  seq = 1;
  files_: ClipboardFileList = { paths: [], operation: 'copy' };
  image = false;
  text_ = '';
  reads = 0;
  private gates: (() => void)[] = [];
  holdReads = false;

  set(change: Partial<Pick<FakeClipboard, 'files_' | 'image' | 'text_'>>): string {
    this.files_ = { paths: [], operation: 'copy' };
    this.image = false;
    this.text_ = '';
    Object.assign(this, change);
    return String(++this.seq);
  }
  async token() {
    return String(this.seq);
  }
  async files() {
    this.reads++;
    const snapshot = this.files_;
    if (this.holdReads) await new Promise<void>((r) => this.gates.push(r));
    return snapshot;
  }
  async hasImage() {
    return this.image;
  }
  async text() {
    return this.text_;
  }
  releaseFirst(): void {
    this.gates.shift()?.();
  }
}

const turns = async (n = 10) => {
  for (let i = 0; i < n; i++) await Promise.resolve();
};

function watched(clip: FakeClipboard) {
  const seen: { content: ClipboardContent; own: boolean }[] = [];
  const watch = new ClipboardWatch(clip, (content, own) => seen.push({ content, own }));
  return { watch, seen };
}

describe('what the clipboard holds', () => {
  it('is files before a picture before text, and nothing when reads fail', async () => {
    const clip = new FakeClipboard();
    clip.set({ files_: { paths: ['/a'], operation: 'move' }, image: true, text_: 'x' });
    expect(await readContent(clip)).toEqual({ kind: 'files', paths: ['/a'], operation: 'move' });
    clip.set({ image: true, text_: 'x' });
    expect(await readContent(clip)).toEqual({ kind: 'image' });
    clip.set({ text_: 'hello' });
    expect(await readContent(clip)).toEqual({ kind: 'text', length: 5 });
    const broken: ClipboardReader = {
      token: async () => '1',
      files: () => Promise.reject(new Error('OpenClipboard failed')),
      hasImage: () => Promise.reject(new Error('x')),
      text: () => Promise.reject(new Error('x')),
    };
    const empty = await readContent(broken);
    expect(empty).toEqual({ kind: 'empty' });
    expect(canPaste(empty)).toBe(false);
    expect(canPaste({ kind: 'image' })).toBe(true);
  });
});

describe('the clipboard watch', () => {
  it('reads the content once per new token, not again for the same one', async () => {
    const clip = new FakeClipboard();
    const { watch, seen } = watched(clip);
    await watch.poll();
    expect(seen).toEqual([{ content: { kind: 'empty' }, own: false }]);
    await watch.changed('1');
    expect(clip.reads).toBe(1);
    const t = clip.set({ text_: 'copied elsewhere' });
    await watch.changed(t);
    await watch.changed(t);
    expect(clip.reads).toBe(2);
    expect(seen.at(-1)).toEqual({ content: { kind: 'text', length: 16 }, own: false });
  });

  it('drops a read that a newer change overtook', async () => {
    const clip = new FakeClipboard();
    const { watch, seen } = watched(clip);
    clip.holdReads = true;
    const first = watch.changed(clip.set({ files_: { paths: ['/old'], operation: 'copy' } }));
    const second = watch.changed(clip.set({ files_: { paths: ['/new'], operation: 'copy' } }));
    await turns();
    // The newer read ends first, the older one after it.
    clip.releaseFirst();
    clip.releaseFirst();
    await Promise.all([first, second]);
    expect(seen).toEqual([{ content: { kind: 'files', paths: ['/new'], operation: 'copy' }, own: false }]);
    expect(watch.content).toEqual({ kind: 'files', paths: ['/new'], operation: 'copy' });
  });

  it("tells this window's writes from other programs' changes, also when the event comes first", async () => {
    const clip = new FakeClipboard();
    const { watch, seen } = watched(clip);
    await watch.poll();
    let event: Promise<void> | null = null;
    await watch.write(async () => {
      const t = clip.set({ files_: { paths: ['/cut'], operation: 'move' } });
      // The watcher's event for this very write arrives while the write is still answering.
      event = watch.changed(t);
      await turns();
    });
    await event;
    expect(seen.slice(1)).toEqual([{ content: { kind: 'files', paths: ['/cut'], operation: 'move' }, own: true }]);
    await watch.changed(clip.set({ text_: 'x' }));
    expect(seen.at(-1)).toEqual({ content: { kind: 'text', length: 1 }, own: false });
  });
});
