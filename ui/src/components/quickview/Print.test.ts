import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import PrintViewPage from './PrintViewPage.svelte';
import { setTransport } from '../../ipc/bridge';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';
import { formatDate, formatSize } from '../../lib/format';

let fake: FakeNative;
let host: HTMLElement;
let close = () => {};
afterEach(() => {
  close();
  close = () => {};
});

const $ = (sel: string) => host.querySelector<HTMLElement>(sel);

describe('printing from the main window', () => {
  let mounted: MountedApp;
  beforeEach(async () => {
    fake = new FakeNative();
    fake.folder('/home/me', [entry('/home/me/Documents', 'dir'), entry('/home/me/a.txt', 'file', 10), entry('/home/me/b.pdf', 'file', 20), entry('/home/me/c.png', 'file', 30)]);
    fake.folder('/home/me/Documents', []);
    fake.answers.set('plugin:event|emit_to', () => null);
    fake.answers.set('plugin:webview|get_all_webviews', () => []);
    fake.answers.set('plugin:webview|create_webview_window', () => null);
    mounted = await mountApp(fake);
    host = mounted.host;
    close = () => mounted.close();
  });

  function select(name: string, ctrlKey = false): void {
    $(`[data-testid="row"][data-name="${name}"]`)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ctrlKey }));
    flushSync();
  }
  async function rightClick(el: HTMLElement): Promise<void> {
    el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 150 }));
    await settle();
    flushSync();
  }
  const sent = () => fake.called('plugin:event|emit_to').filter((a) => a.event === 'print-view:show').map((a) => a.payload as Record<string, unknown>);

  it.each([
    ['a folder', 'Documents', { path: '/home/me/Documents', is_dir: true, showHidden: false }],
    ['a text file', 'a.txt', { path: '/home/me/a.txt', is_dir: false }],
    ['a picture', 'c.png', { path: '/home/me/c.png', is_dir: false }],
  ])('offers Print… for %s and sends it to the print window', async (_what, name, payload) => {
    select(name);
    await rightClick($(`[data-testid="row"][data-name="${name}"]`)!);
    const item = $('[data-testid="menu-print"]');
    expect(item?.textContent).toContain('Print…');
    expect(item?.textContent).toContain('Ctrl+P');
    item!.click();
    await settle();
    expect(sent().at(-1)).toMatchObject(payload);
    expect(fake.called('plugin:window|show')).toContainEqual({ label: 'print-view' });
  });

  it('offers Print… on the background for the current folder', async () => {
    await rightClick($('[data-testid="listing-scroll"]')!);
    $('[data-testid="menu-print"]')!.click();
    await settle();
    expect(sent().at(-1)).toMatchObject({ path: '/home/me', name: 'me', is_dir: true });
  });

  it('offers no Print… for two files or for a file it cannot print', async () => {
    select('b.pdf');
    await rightClick($('[data-testid="row"][data-name="b.pdf"]')!);
    expect($('[data-testid="actions-menu"]')).not.toBeNull();
    expect($('[data-testid="menu-print"]')).toBeNull();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    await settle();
    select('a.txt');
    select('c.png', true);
    await rightClick($('[data-testid="row"][data-name="c.png"]')!);
    expect($('[data-testid="actions-menu"]')).not.toBeNull();
    expect($('[data-testid="menu-print"]')).toBeNull();
  });

  it('prints the current folder on Ctrl+P with nothing selected, and a selected folder', async () => {
    const scroll = $('[data-testid="listing-scroll"]')!;
    scroll.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true, cancelable: true }));
    await settle();
    expect(sent()).toHaveLength(1);
    expect(sent()[0]).toMatchObject({ path: '/home/me', is_dir: true, showHidden: false });
    select('Documents');
    scroll.dispatchEvent(new KeyboardEvent('keydown', { key: 'p', ctrlKey: true, bubbles: true, cancelable: true }));
    await settle();
    expect(sent().at(-1)).toMatchObject({ path: '/home/me/Documents', is_dir: true });
  });
});

describe('the print page of a folder', () => {
  async function open(native: FakeNative) {
    native.answers.set('plugin:event|emit_to', () => null);
    setTransport(native);
    host = document.createElement('div');
    document.body.appendChild(host);
    const page = mount(PrintViewPage, { target: host });
    close = () => {
      unmount(page);
      host.remove();
      setTransport(null);
    };
    await settle(4);
  }
  const show = async (native: FakeNative, path: string, showHidden: boolean) => {
    native.emit('print-view:show', { path, name: path.slice(path.lastIndexOf('/') + 1), is_dir: true, size: 0, modified_time: 0, mime: null, showHidden });
    await settle(6);
    flushSync();
  };
  const table = () => [...host.querySelectorAll('[data-testid="print-listing"] tbody tr')].map((r) => [...r.children].map((c) => c.textContent));

  it('lists folders first, then by name, with the four columns, hidden entries only when shown', async () => {
    const native = new FakeNative();
    const hidden = { ...entry('/p/.secret', 'file', 5), is_hidden: true };
    // Out of order on purpose: the page puts folders first.
    native.folder('/p', [entry('/p/zeta.txt', 'file', 1500, 1_600_000_000_000), entry('/p/Beta', 'dir'), hidden, entry('/p/alpha.png', 'file', 2_400_000)]);
    await open(native);
    await show(native, '/p', false);
    expect($('h1')?.textContent).toBe('p');
    expect($('[data-testid="print-path"]')?.textContent).toBe('/p');
    expect([...host.querySelectorAll('thead th')].map((c) => c.textContent)).toEqual(['Name', 'Modified', 'Type', 'Size']);
    expect(table()).toEqual([
      ['Beta', formatDate(1_700_000_000_000), 'Folder', ''],
      ['alpha.png', formatDate(1_700_000_000_000), 'PNG image', formatSize(2_400_000)],
      ['zeta.txt', formatDate(1_600_000_000_000), 'Text', '1.5 KB'],
    ]);
    expect(($('[data-testid="print-button"]') as HTMLButtonElement).disabled).toBe(false);
    await show(native, '/p', true);
    expect(table().map((r) => r[0])).toContain('.secret');
  });

  it("shows the native side's words for a folder it cannot read", async () => {
    const native = new FakeNative();
    native.errors.set('/locked', 'Permission denied: /locked');
    await open(native);
    await show(native, '/locked', false);
    expect($('[data-testid="print-view"] .note')?.textContent).toBe('Permission denied: /locked');
    expect($('[data-testid="print-listing"]')).toBeNull();
    expect(($('[data-testid="print-button"]') as HTMLButtonElement).disabled).toBe(true);
  });
});
