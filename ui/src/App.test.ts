import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, release, settle } from './test/fake_native';
import { mountApp, type MountedApp } from './test/mount_app';

let fake: FakeNative;
let mounted: MountedApp | null = null;
let host: HTMLElement;

function $(sel: string): HTMLElement | null {
  return host.querySelector(sel);
}
function $$(sel: string): HTMLElement[] {
  return [...host.querySelectorAll<HTMLElement>(sel)];
}
function rowNames(): string[] {
  return $$('[data-testid="row"]').map((r) => r.dataset.name!);
}
function selectedNames(): string[] {
  return $$('[data-testid="row"][aria-selected="true"]').map((r) => r.dataset.name!);
}
function key(k: string, init: KeyboardEventInit = {}, target: Element | null = $('[data-testid="listing-scroll"]')): void {
  target!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}
function mouse(el: Element, type: string, init: MouseEventInit = {}): void {
  el.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, ...init }));
  flushSync();
}
function row(name: string): HTMLElement {
  const r = $(`[data-testid="row"][data-name="${name}"]`);
  if (!r) throw new Error(`no row ${name}`);
  return r;
}
function hit(name: string): HTMLElement {
  return row(name).querySelector('.hit') ?? row(name);
}

async function start(): Promise<void> {
  mounted = await mountApp(fake);
  host = mounted.host;
}

beforeEach(() => {
  fake = new FakeNative();
  fake.folder('/home/me', [
    entry('/home/me/Documents', 'dir'),
    entry('/home/me/Music', 'dir'),
    entry('/home/me/.config', 'dir'),
    entry('/home/me/a.txt', 'file', 1500),
    entry('/home/me/b.pdf', 'file', 200_000),
    entry('/home/me/c.png', 'file', 30),
    entry('/home/me/link', 'link', 10),
    entry('/home/me/gone', 'broken'),
  ]);
  fake.folder('/home/me/Documents', [entry('/home/me/Documents/report.odt', 'file', 10)]);
  fake.folder('/home/me/Music', []);
  fake.folder('/home', [entry('/home/me', 'dir')]);
  fake.folder('/', [entry('/home', 'dir')]);
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('the main window', () => {
  it('lists the home folder at start, hidden files hidden, links marked', async () => {
    await start();
    expect($('[data-testid="app"]')!.dataset.ready).toBe('true');
    const listing = $('[data-testid="listing"]')!;
    expect(listing.dataset.path).toBe('/home/me');
    expect(listing.dataset.state).toBe('ready');
    expect(listing.dataset.count).toBe('7');
    expect(rowNames()).toEqual(['Documents', 'Music', 'a.txt', 'b.pdf', 'c.png', 'link', 'gone']);
    expect(row('link').dataset.kind).toBe('symlink');
    expect(row('gone').dataset.kind).toBe('broken-link');
    expect(row('Documents').dataset.kind).toBe('dir');
    expect($('[data-testid="status-items"]')!.textContent).toBe('7 items');
    expect($('[data-testid="status-free"]')!.textContent).toBe('40 GB free');
    expect($$('[data-testid="sidebar-item"][data-kind="drive"]').map((d) => d.dataset.path)).toEqual(['/']);
    // Under home the path bar starts at "Home".
    expect($$('[data-testid="crumb"]').map((c) => [c.dataset.path, c.textContent])).toEqual([['/home/me', 'Home']]);
    // In front of the folder, "This computer" has the status bar count its drives.
    $('[data-testid="sidebar-computer"]')!.click();
    await settle(4);
    flushSync();
    expect($('[data-testid="status-items"]')!.textContent).toBe('1 drive');
  });

  it('shows hidden files on Ctrl+H and writes the setting with its schema version', async () => {
    await start();
    key('h', { ctrlKey: true });
    expect(rowNames()).toContain('.config');
    expect($('[data-testid="listing"]')!.dataset.count).toBe('8');
    await new Promise((r) => setTimeout(r, 450));
    const settings = fake.stores.get('user-data/user-settings.json')!;
    expect(settings.__schemaVersion).toBe(2);
    expect(settings.showHidden).toBe(true);
  });

  it('opens a folder, goes back, forward and up', async () => {
    await start();
    mouse(hit('Documents'), 'dblclick');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    expect(rowNames()).toEqual(['report.odt']);
    expect(($('[data-testid="nav-back"]') as HTMLButtonElement).disabled).toBe(false);
    key('ArrowLeft', { altKey: true });
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me');
    // Back where it was: the folder that was opened has the cursor again.
    expect(selectedNames()).toEqual(['Documents']);
    key('ArrowRight', { altKey: true });
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    key('ArrowUp', { altKey: true });
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me');
    // The folder we came up from has the cursor.
    expect(selectedNames()).toEqual(['Documents']);
    // Leaving a folder ends its watch and cancels its folder sizes (they required the pins). Sizes
    // are asked for the folders in view: the hidden one is not shown.
    expect(fake.called('unwatch_directory').map((a) => a.path)).toContain('/home/me/Documents');
    expect(fake.called('get_dir_sizes_batch')[0]).toMatchObject({ paths: ['/home/me/Documents', '/home/me/Music'], requirePin: true });
    expect(fake.called('unpin_dir_sizes')[0]).toEqual({ paths: ['/home/me/Documents', '/home/me/Music'] });
  });

  it('going back returns to the row the folder was opened from', async () => {
    await start();
    mouse(hit('Music'), 'mousedown');
    key('Enter');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Music');
    key('Backspace');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me');
    expect(selectedNames()).toEqual(['Music']);
  });

  it('selects with clicks, Ctrl, Shift and the keyboard', async () => {
    await start();
    mouse(hit('a.txt'), 'mousedown');
    expect(selectedNames()).toEqual(['a.txt']);
    mouse(hit('c.png'), 'mousedown', { shiftKey: true });
    expect(selectedNames()).toEqual(['a.txt', 'b.pdf', 'c.png']);
    // One row has the keyboard's cursor: the one clicked last.
    expect($$('[data-testid="row"].cursor').map((r) => r.dataset.name)).toEqual(['c.png']);
    mouse(hit('Music'), 'mousedown', { ctrlKey: true });
    expect(selectedNames()).toEqual(['Music', 'a.txt', 'b.pdf', 'c.png']);
    expect($('[data-testid="status-selection"]')!.textContent).toMatch(/^4 selected, 205.5 KB|^4 selected/);
    key('Home');
    expect(selectedNames()).toEqual(['Documents']);
    key('ArrowDown', { shiftKey: true });
    key('ArrowDown', { shiftKey: true });
    expect(selectedNames()).toEqual(['Documents', 'Music', 'a.txt']);
    key('End', { shiftKey: true });
    expect(selectedNames()).toHaveLength(7);
    key('a', { ctrlKey: true });
    expect(selectedNames()).toHaveLength(7);
    key('Escape');
    expect(selectedNames()).toEqual([]);
    // Type-ahead.
    key('b');
    expect(selectedNames()).toEqual(['b.pdf']);
  });

  it('selects with a rubber band from empty space, adding to the selection with Ctrl', async () => {
    await start();
    const canvas = $('.canvas')!;
    // Rows start below the 28-pixel header and are 26 pixels high.
    mouse(canvas, 'mousedown', { clientX: 900, clientY: 28 + 30 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 880, clientY: 28 + 26 * 3 + 4 }));
    flushSync();
    window.dispatchEvent(new MouseEvent('mouseup', {}));
    flushSync();
    expect(selectedNames()).toEqual(['Music', 'a.txt', 'b.pdf']);
    mouse(canvas, 'mousedown', { clientX: 900, clientY: 28 + 26 * 6 + 3, ctrlKey: true });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 900, clientY: 28 + 26 * 6 + 20 }));
    window.dispatchEvent(new MouseEvent('mouseup', {}));
    flushSync();
    expect(selectedNames()).toEqual(['Music', 'a.txt', 'b.pdf', 'gone']);
    // A click on empty space clears it.
    mouse(canvas, 'mousedown', { clientX: 900, clientY: 600 });
    window.dispatchEvent(new MouseEvent('mouseup', {}));
    flushSync();
    expect(selectedNames()).toEqual([]);
  });

  it('sorts by a column header and marks it', async () => {
    await start();
    const size = $('[data-testid="column-header"][data-column="size"] button')!;
    mouse(size, 'click');
    expect($('[data-testid="column-header"][data-column="size"]')!.getAttribute('aria-sort')).toBe('descending');
    expect(rowNames().slice(2)).toEqual(['b.pdf', 'a.txt', 'c.png', 'link', 'gone']);
    mouse(size, 'click');
    expect($('[data-testid="column-header"][data-column="size"]')!.getAttribute('aria-sort')).toBe('ascending');
    mouse($('[data-testid="column-header"][data-column="name"] button')!, 'click');
    expect($('[data-testid="column-header"][data-column="name"]')!.getAttribute('aria-sort')).toBe('ascending');
    expect(rowNames()).toEqual(['Documents', 'Music', 'a.txt', 'b.pdf', 'c.png', 'link', 'gone']);
  });

  it('filters by name with Ctrl+F', async () => {
    await start();
    key('f', { ctrlKey: true });
    const input = $('[data-testid="filter-input"]') as HTMLInputElement;
    expect(document.activeElement).toBe(input);
    input.value = 'PD';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(rowNames()).toEqual(['b.pdf']);
    expect($('[data-testid="listing"]')!.dataset.count).toBe('1');
  });

  it('says plainly when a typed path is wrong, and goes where a right one leads', async () => {
    await start();
    key('l', { ctrlKey: true });
    await settle();
    const input = $('[data-testid="path-input"]') as HTMLInputElement;
    expect(input).not.toBeNull();
    input.value = '/nowhere/at/all';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, input);
    await settle();
    flushSync();
    expect($('[data-testid="path-error"]')!.textContent).toBe('There is no folder at /nowhere/at/all.');
    input.value = '~/Music';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, input);
    await settle();
    flushSync();
    expect($('[data-testid="path-input"]')).toBeNull();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Music');
    expect($('[data-testid="listing"]')!.dataset.count).toBe('0');
  });

  it('asks for a typed folder\'s listing while the path is checked, once', async () => {
    await start();
    let checked: (() => void) | null = null;
    fake.answers.set('get_dir_entry_with_timeout', (a) => new Promise((resolve) => {
      checked = () => resolve(entry(a.path as string, 'dir'));
    }));
    key('l', { ctrlKey: true });
    await settle();
    const input = $('[data-testid="path-input"]') as HTMLInputElement;
    input.value = '/home/me/Documents';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, input);
    await settle();
    const asked = () => fake.called('read_dir_with_timeout').filter((a) => a.path === '/home/me/Documents' && !(a.options as { directoriesOnly?: boolean } | null)?.directoriesOnly);
    // The check has not answered yet, and the listing is already asked for.
    expect(checked).not.toBeNull();
    expect(asked()).toHaveLength(1);
    checked!();
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    expect(rowNames()).toEqual(['report.odt']);
    expect(asked()).toHaveLength(1);
  });

  it('goes to a typed folder as soon as its listing comes, the check still on its way', async () => {
    await start();
    fake.answers.set('get_dir_entry_with_timeout', () => new Promise(() => {}));
    key('l', { ctrlKey: true });
    await settle();
    const input = $('[data-testid="path-input"]') as HTMLInputElement;
    input.value = '/home/me/Documents';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    key('Enter', {}, input);
    await settle();
    flushSync();
    expect($('[data-testid="path-input"]')).toBeNull();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    expect(rowNames()).toEqual(['report.odt']);
  });

  it('completes folder names in the path bar', async () => {
    await start();
    key('l', { ctrlKey: true });
    await settle();
    const input = $('[data-testid="path-input"]') as HTMLInputElement;
    input.value = '/home/me/Mu';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    await new Promise((r) => setTimeout(r, 100));
    await settle();
    flushSync();
    expect($$('.suggestions li').map((l) => l.textContent)).toEqual(['Music']);
    key('Tab', {}, input);
    expect(input.value).toBe('/home/me/Music/');
  });

  it('shows an unreadable folder with its error in the pane', async () => {
    fake.errors.set('/home/me/Music', 'Access is denied. (os error 5)');
    await start();
    mouse(hit('Music'), 'dblclick');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.state).toBe('error');
    expect($('[data-testid="listing-error"]')!.textContent).toBe('Access is denied. (os error 5)');
    expect($('[data-testid="retry"]')).toBeNull();
  });

  it('offers a retry after a time-out', async () => {
    fake.errors.set('/home/me/Music', 'Reading directory timed out after 15000 ms');
    await start();
    mouse(hit('Music'), 'dblclick');
    await settle();
    flushSync();
    expect($('[data-testid="retry"]')).not.toBeNull();
    fake.errors.delete('/home/me/Music');
    mouse($('[data-testid="retry"]')!, 'click');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.state).toBe('ready');
  });

  it('keeps the listing layout while a folder loads', async () => {
    await start();
    fake.holdPaths.add('/home/me/Documents');
    mouse(hit('Documents'), 'dblclick');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.state).toBe('loading');
    expect($('[data-testid="column-header"]')).not.toBeNull();
    release(fake, '/home/me/Documents');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.state).toBe('ready');
  });

  it('shows the first rows of a long folder while the rest is on its way, by name only', async () => {
    const big = '/home/me/Big';
    const names = Array.from({ length: 260 }, (_, i) => `f${String(i).padStart(3, '0')}.txt`);
    fake.folder('/home/me', [entry(big, 'dir'), ...fake.folders.get('/home/me')!]);
    fake.folder(big, names.map((n, i) => entry(`${big}/${n}`, 'file', i + 1)));
    await start();
    const listing = () => $('[data-testid="listing"]')!;
    for (const bySize of [false, true]) {
      if (bySize) {
        mouse($('[data-testid="column-header"][data-column="size"] button')!, 'click');
        $('[data-testid="nav-back"]')!.click();
        await settle();
        flushSync();
      }
      fake.holdPaths.add(big);
      mouse(hit('Big'), 'dblclick');
      await settle();
      flushSync();
      expect(listing().dataset.path).toBe(big);
      expect(listing().dataset.state).toBe('loading');
      expect(listing().dataset.count).toBe('0');
      // By size the first rows of the name order are not the first rows shown: none until all come.
      expect(rowNames().length > 0).toBe(!bySize);
      if (!bySize) expect(rowNames()[0]).toBe('f000.txt');
      release(fake, big);
      await settle();
      flushSync();
      expect(listing().dataset.state).toBe('ready');
      expect(listing().dataset.count).toBe('260');
      expect(rowNames()[0]).toBe(bySize ? 'f259.txt' : 'f000.txt');
    }
  });

  it('updates live on dir-change and keeps the selection', async () => {
    await start();
    mouse(hit('b.pdf'), 'mousedown');
    fake.folder('/home/me', [...fake.folders.get('/home/me')!, entry('/home/me/new.txt', 'file', 5)]);
    fake.emit('dir-change', { watchedPath: '/home/me', changedPath: '/home/me/new.txt', kind: 'create' });
    await new Promise((r) => setTimeout(r, 200));
    await settle();
    flushSync();
    expect(rowNames()).toContain('new.txt');
    expect(selectedNames()).toEqual(['b.pdf']);
  });

  it('opens, switches and closes tabs, and keeps them in the workspaces file', async () => {
    await start();
    key('t', { ctrlKey: true });
    await settle();
    flushSync();
    expect($$('[data-testid="tab"]')).toHaveLength(2);
    mouse(hit('Music'), 'dblclick');
    await settle();
    flushSync();
    expect($$('[data-testid="tab"]').map((t) => t.dataset.path)).toEqual(['/home/me', '/home/me/Music']);
    expect($('[data-testid="tab"][aria-selected="true"]')!.dataset.path).toBe('/home/me/Music');
    key('Tab', { ctrlKey: true });
    expect($('[data-testid="tab"][aria-selected="true"]')!.dataset.path).toBe('/home/me');
    await new Promise((r) => setTimeout(r, 450));
    expect(fake.stores.get('user-data/user-workspaces.json')).toMatchObject({ __schemaVersion: 1, tabs: ['/home/me', '/home/me/Music'], activeTab: 0 });
    key('w', { ctrlKey: true });
    expect($$('[data-testid="tab"]')).toHaveLength(1);
  });

  it('reports ready only once the restored tab is listed', async () => {
    fake.setBootstrap('workspaces', { __schemaVersion: 1, tabs: ['/home/me', '/home/me/Documents'], activeTab: 1, pinned: [] });
    fake.holdPaths.add('/home/me/Documents');
    await start();
    expect($('[data-testid="app"]')!.dataset.ready).toBe('false');
    release(fake, '/home/me/Documents');
    await settle();
    flushSync();
    expect($('[data-testid="app"]')!.dataset.ready).toBe('true');
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
  });

  it('writes waiting changes when the window goes out of sight', async () => {
    await start();
    $('[data-testid="new-tab"]')!.click();
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
    document.dispatchEvent(new Event('visibilitychange'));
    // A few dozen turns, well before the 400 ms a change otherwise waits; the writes queue one
    // after another, so the flush may take more turns than one write.
    await settle(40);
    delete (document as { visibilityState?: string }).visibilityState;
    expect(fake.stores.get('user-data/user-workspaces.json')).toMatchObject({ tabs: ['/home/me', '/home/me'] });
  });

  it('restores tabs and pins from the workspaces file and says once that a file was repaired', async () => {
    fake.setBootstrap('workspaces', { __schemaVersion: 1, tabs: ['/home/me', '/home/me/Documents'], activeTab: 1, pinned: ['/home/me/Music'] });
    fake.setBootstrap('userSettings', null, 'resetToDefaults');
    await start();
    expect($$('[data-testid="tab"]').map((t) => t.dataset.path)).toEqual(['/home/me', '/home/me/Documents']);
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    expect($('[data-testid="sidebar-item"][data-kind="pinned"]')!.dataset.path).toBe('/home/me/Music');
    expect($$('[data-testid="notice"]')).toHaveLength(1);
    expect($('[data-testid="notice"]')!.textContent).toContain('settings');
  });

  it('pins and unpins folders in the sidebar', async () => {
    await start();
    mouse($('[data-testid="pin-current"]')!, 'click');
    expect($$('[data-testid="sidebar-item"][data-kind="pinned"]').map((p) => p.dataset.path)).toEqual(['/home/me']);
    mouse($('[data-testid="unpin"]')!, 'click');
    expect($$('[data-testid="sidebar-item"][data-kind="pinned"]')).toHaveLength(0);
  });

  it('keeps only the visible rows of a 100,000-entry folder in the page', async () => {
    fake.folder('/home/me', Array.from({ length: 100_000 }, (_, i) => entry(`/home/me/f${String(i).padStart(6, '0')}`, 'file', i)));
    await start();
    expect($('[data-testid="listing"]')!.dataset.count).toBe('100000');
    const rows = rowNames();
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(100);
    mouse(hit('f000000'), 'mousedown');
    key('End');
    expect(selectedNames()).toEqual(['f099999']);
    expect(rowNames()).toContain('f099999');
    expect(rowNames().length).toBeLessThan(100);
    // Rows reused for other entries while scrolling carry no mark of the entry they showed.
    expect($$('[data-testid="row"].cursor').map((r) => r.dataset.name)).toEqual(['f099999']);
    row('f099999').focus();
    expect(document.activeElement).toBe($('[data-testid="listing-scroll"]'));
  }, 60_000);

  it('calls the window services from the title bar', async () => {
    await start();
    mouse($('[data-testid="window-minimize"]')!, 'click');
    mouse($('[data-testid="window-maximize"]')!, 'click');
    mouse($('[data-testid="titlebar"]')!, 'mousedown', { detail: 1 });
    await settle();
    expect(fake.called('plugin:window|toggle_maximize')).toHaveLength(1);
    mouse($('[data-testid="titlebar"]')!, 'mousedown', { detail: 2 });
    await settle();
    expect(fake.called('plugin:window|toggle_maximize')).toHaveLength(2);
    // Presses on the title bar's controls do not move the window.
    mouse($('[data-testid="nav-refresh"]')!, 'mousedown', { detail: 1 });
    await settle();
    expect(fake.called('plugin:window|start_dragging')).toHaveLength(1);
    const cmds = fake.calls.map((c) => c.cmd);
    expect(cmds).toContain('plugin:window|minimize');
    expect(cmds).toContain('plugin:window|toggle_maximize');
    expect(cmds).toContain('plugin:window|start_dragging');
  });
});

describe('the trash', () => {
  it('reads as empty before it exists', async () => {
    await start();
    const trash = $('[data-testid="sidebar-item"][data-kind="trash"]')!;
    expect(trash.dataset.path).toBe('/home/me/.local/share/Trash/files');
    mouse(trash, 'click');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.state).toBe('ready');
    expect($('[data-testid="listing"]')!.dataset.count).toBe('0');
  });
});

describe('live updates', () => {
  it('a change during a reload is shown once that reload ends', async () => {
    await start();
    fake.holdPaths.add('/home/me');
    fake.emit('dir-change', { watchedPath: '/home/me', changedPath: '/home/me/x1', kind: 'create' });
    await new Promise((r) => setTimeout(r, 200));
    // The first reload waits; meanwhile another file comes.
    fake.folder('/home/me', [...fake.folders.get('/home/me')!, entry('/home/me/x1', 'file'), entry('/home/me/x2', 'file')]);
    fake.emit('dir-change', { watchedPath: '/home/me', changedPath: '', kind: 'change' });
    await new Promise((r) => setTimeout(r, 200));
    release(fake, '/home/me');
    await new Promise((r) => setTimeout(r, 50));
    await settle();
    flushSync();
    expect(rowNames()).toEqual(expect.arrayContaining(['x1', 'x2']));
    expect($('[data-testid="listing"]')!.dataset.state).toBe('ready');
  });
});

describe('views and columns', () => {
  it('shows icons in the grid view and moves by cells with the arrows', async () => {
    await start();
    mouse($('[data-testid="view-grid"]')!, 'click');
    expect($('[data-testid="listing"]')!.dataset.view).toBe('grid');
    expect($('[data-testid="column-header"]')).toBeNull();
    expect(rowNames()).toEqual(['Documents', 'Music', 'a.txt', 'b.pdf', 'c.png', 'link', 'gone']);
    key('Home');
    key('ArrowRight');
    key('ArrowRight', { shiftKey: true });
    expect(selectedNames()).toEqual(['Music', 'a.txt']);
    mouse($('[data-testid="view-details"]')!, 'click');
    expect($('[data-testid="column-header"]')).not.toBeNull();
  });

  it('adds optional columns and keeps resized widths in the settings', async () => {
    await start();
    mouse($('.more')!, 'click');
    const created = [...host.querySelectorAll('label')].find((l) => l.textContent?.includes('Created'))!;
    created.querySelector('input')!.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect($$('[data-testid="column-header"]').map((c) => c.dataset.column)).toEqual(['name', 'modified', 'type', 'size', 'created']);
    const handle = $('[data-testid="column-header"][data-column="name"] .resize')!;
    mouse(handle, 'mousedown', { clientX: 300 });
    window.dispatchEvent(new MouseEvent('mousemove', { clientX: 380 }));
    window.dispatchEvent(new MouseEvent('mouseup', {}));
    flushSync();
    expect($('[data-testid="column-header"][data-column="name"]')!.style.width).toBe('400px');
    await new Promise((r) => setTimeout(r, 450));
    expect(fake.stores.get('user-data/user-settings.json')).toMatchObject({
      columns: ['name', 'modified', 'type', 'size', 'created'],
      columnWidths: { name: 400 },
    });
  });

  it('opens a folder in a new tab on a middle click, leaving the current tab active', async () => {
    await start();
    mouse(row('Music'), 'auxclick', { button: 1 });
    await settle();
    flushSync();
    expect($$('[data-testid="tab"]').map((t) => t.dataset.path)).toEqual(['/home/me', '/home/me/Music']);
    expect($('[data-testid="tab"][aria-selected="true"]')!.dataset.path).toBe('/home/me');
    mouse($$('[data-testid="tab"]')[1]!, 'auxclick', { button: 1 });
    expect($$('[data-testid="tab"]')).toHaveLength(1);
  });
});

describe('folder facts', () => {
  it('shows item counts and sizes as they arrive, and Empty for an empty folder', async () => {
    await start();
    const size = (name: string) => row(name).querySelector('.c-size')!.textContent;
    expect(size('Documents')).toBe('4.1 KB');
    expect(size('Music')).toBe('Empty');
    fake.emit('dir-size-result', { path: '/home/me/Documents', size: 2_000_000, status: 'Complete', file_count: 1, dir_count: 0, error: null, skipped_count: 0 });
    flushSync();
    expect(size('Documents')).toBe('2.0 MB');
  });

  it('offers recent folders from the statistics file and opens one on a click', async () => {
    fake.folder('/srv/shared', [entry('/srv/shared/x.txt', 'file', 1)]);
    fake.setBootstrap('userStats', {
      recentFolders: [
        { path: '/home/me', visits: 9, lastVisited: 30 },
        { path: '/srv/shared', visits: 2, lastVisited: 20 },
        { path: '/home/me/Music', visits: 1, lastVisited: 10 },
      ],
    });
    await start();
    // Home is the current folder and Music a place: only the shared folder is offered.
    expect($$('[data-testid="recent-item"]').map((r) => r.dataset.path)).toEqual(['/srv/shared']);
    mouse($('[data-testid="recent-item"]')!, 'click');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/srv/shared');
    // Home is now a place left behind, still not repeated; the shared folder is the current one.
    expect($$('[data-testid="recent-item"]').map((r) => r.dataset.path)).toEqual([]);
  });

  it('goes round the themes with the theme button and keeps the choice', async () => {
    await start();
    const button = () => $('[data-testid="theme-button"]')!;
    const theme = () => $('[data-testid="app"]')!.dataset.theme;
    // The system (the fake says dark) is followed by default.
    expect([button().dataset.themeChoice, theme()]).toEqual(['system', 'dark']);
    mouse(button(), 'click');
    expect([button().dataset.themeChoice, theme()]).toEqual(['light', 'light']);
    mouse(button(), 'click');
    expect([button().dataset.themeChoice, theme()]).toEqual(['dark', 'dark']);
    await new Promise((r) => setTimeout(r, 450));
    expect(fake.stores.get('user-data/user-settings.json')!.theme).toBe('dark');
    mouse(button(), 'click');
    expect([button().dataset.themeChoice, theme()]).toEqual(['system', 'dark']);
  });
});
