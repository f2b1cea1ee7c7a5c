import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import QuickViewPage from './QuickViewPage.svelte';
import { setTransport } from '../../ipc/bridge';
import { FakeNative, settle } from '../../test/fake_native';

describe('the quick-view page', () => {
  let close = () => {};
  afterEach(() => close());

  async function open(native: FakeNative) {
    native.answers.set('plugin:event|emit_to', () => null);
    native.answers.set('plugin:window|hide', () => null);
    setTransport(native);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const page = mount(QuickViewPage, { target: host });
    close = () => {
      unmount(page);
      host.remove();
      setTransport(null);
    };
    await settle(4);
    return host;
  }

  const show = async (native: FakeNative, item: Record<string, unknown>) => {
    native.emit('quick-view:show', { size: 0, modified_time: 1_700_000_000_000, mime: null, is_dir: false, ...item });
    await settle(6);
    flushSync();
  };

  it('asks the main window for its item, shows text with its encoding, and a folder with its count and size', async () => {
    const native = new FakeNative();
    native.answers.set('read_text_preview', () => ({ bytes: [0x4b, 0xe4, 0x73, 0x65], truncated: false }));
    native.answers.set('get_dir_item_counts_batch', () => [{ path: '/d/F', item_count: 3 }]);
    native.answers.set('get_dir_sizes_batch', () => [{ path: '/d/F', size: 12288, status: 'Complete', file_count: 3, dir_count: 0, error: null, skipped_count: 0 }]);
    const host = await open(native);
    expect(native.called('plugin:event|emit_to')[0]).toMatchObject({ target: 'main', event: 'quick-view:ready' });

    await show(native, { path: '/d/notes.txt', name: 'notes.txt', size: 4 });
    expect(host.querySelector('[data-testid="quick-view-text"]')?.textContent).toBe('Käse');
    expect(host.querySelector('header')?.textContent).toContain('Windows-1252');

    await show(native, { path: '/d/F', name: 'F', is_dir: true });
    expect(host.querySelector('[data-testid="quick-view"]')?.getAttribute('data-kind')).toBe('folder');
    expect(host.querySelector('header')?.textContent).toContain('Folder · 3 items · 12');
  });

  it('hides its own window on Escape and tells the main window', async () => {
    const native = new FakeNative();
    native.answers.set('read_text_preview', () => ({ bytes: [0x61], truncated: false }));
    await open(native);
    await show(native, { path: '/d/a.txt', name: 'a.txt', size: 1 });
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle(2);
    expect(native.called('plugin:window|hide')).toEqual([{ label: 'quick-view' }]);
    expect(native.called('plugin:event|emit_to').at(-1)).toMatchObject({ target: 'main', event: 'quick-view:hidden' });
  });
});
