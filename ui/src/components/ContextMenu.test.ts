import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../test/fake_native';
import { mountApp, type MountedApp } from '../test/mount_app';
import type { DirEntry } from '../ipc/types';

let fake: FakeNative;
let mounted: MountedApp | null = null;
let host: HTMLElement;

const $ = (sel: string) => host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...host.querySelectorAll<HTMLElement>(sel)];
function key(k: string, init: KeyboardEventInit = {}, target: Element | null = document.activeElement ?? $('[data-testid="listing-scroll"]')): void {
  target!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}
function select(name: string): void {
  $(`[data-testid="row"][data-name="${name}"]`)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
  flushSync();
}
async function rightClick(el: HTMLElement): Promise<void> {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 150 }));
  await settle();
  flushSync();
}
async function click(sel: string): Promise<void> {
  $(sel)!.click();
  await settle();
  flushSync();
}
const menuIds = (sel = '[data-testid="actions-menu"]') =>
  [...(host.querySelector(sel)?.children ?? [])].map((c) => (c.getAttribute('role') === 'separator' ? '|' : (c as HTMLElement).dataset.testid!.slice(5)));
const focusedId = () => (document.activeElement as HTMLElement | null)?.dataset.testid;

// A gate: the answer waits until `open` is called.
function gate<T>(value: T): { wait: () => Promise<T>; open: () => void } {
  let release!: () => void;
  const p = new Promise<void>((r) => (release = r));
  return { wait: () => p.then(() => value), open: () => release() };
}

const programs = {
  success: true,
  default_program: { name: 'First Editor', path: '/usr/bin/first', icon: null, is_default: true },
  recommended_programs: [{ name: 'Second Editor', path: 'nolvo-second.desktop', icon: 'data:image/png;base64,iVBORw0KGgo=', is_default: false }],
  other_programs: [],
  error: null,
};
const shellMenu = {
  success: true,
  items: [
    { id: 1, name: 'Open', verb: 'open', icon: null, children: null },
    { id: 0, name: 'Open With', verb: null, icon: null, children: [{ id: 2, name: 'R&&D Editor', verb: 'openwith:nolvo-second.desktop', icon: null, children: null }] },
  ],
  error: null,
};

let home: DirEntry[];
beforeEach(async () => {
  fake = new FakeNative();
  home = [entry('/home/me/Documents', 'dir'), entry('/home/me/a.txt', 'file', 10), entry('/home/me/b.pdf', 'file', 20)];
  fake.folder('/home/me', home);
  fake.folder('/home/me/Documents', []);
  fake.answers.set('get_associated_programs', () => programs);
  fake.answers.set('get_shell_context_menu', () => shellMenu);
  fake.answers.set('get_modern_context_menu', () => ({ success: true, items: [], error: null }));
  fake.answers.set('invoke_shell_context_menu_item', () => ({ success: true, error: null }));
  fake.answers.set('open_with_default', () => null);
  fake.answers.set('open_with_program', () => null);
  fake.answers.set('open_native_open_with_dialog', () => null);
  fake.answers.set('get_available_terminals', () => ({ success: true, terminals: [{ id: 'cmd', name: 'Command Prompt', icon: null, isDefault: false }], error: null }));
  fake.answers.set('get_terminal_icons', () => ({}));
  fake.answers.set('validate_custom_terminal_program', (a) => a.program === '/opt/term/rec' || a.program === '/usr/bin/xterm');
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

async function start(): Promise<void> {
  mounted = await mountApp(fake);
  host = mounted.host;
}

describe('opening items', () => {
  it('opens a file with its default program on Enter and double click, a folder in the window, failures in plain words', async () => {
    await start();
    select('a.txt');
    key('Enter');
    await settle();
    expect(fake.called('open_with_default')).toEqual([{ filePath: '/home/me/a.txt' }]);
    fake.answers.set('open_with_default', () => {
      throw 'Failed to open: No application is registered for this type';
    });
    $('[data-testid="row"][data-name="b.pdf"]')!.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    await settle();
    flushSync();
    expect(fake.called('open_with_default').at(-1)).toEqual({ filePath: '/home/me/b.pdf' });
    expect($('[data-testid="notice"]')?.textContent).toContain('“b.pdf” could not be opened: Failed to open: No application is registered for this type');
    select('Documents');
    key('Enter');
    await settle();
    flushSync();
    expect($('[data-testid="listing"]')?.dataset.path).toBe('/home/me/Documents');
    expect(fake.called('open_with_default')).toHaveLength(2);
  });

  it('opens at once and fills the system part and open with as they arrive; their entries run', async () => {
    const shell = gate(shellMenu);
    const progs = gate(programs);
    fake.answers.set('get_shell_context_menu', () => shell.wait());
    fake.answers.set('get_associated_programs', () => progs.wait());
    await start();
    await rightClick($('[data-testid="row"][data-name="a.txt"]')!);
    expect($('[data-testid="actions-menu"]')?.dataset.target).toBe('selection');
    expect(menuIds()).toEqual([
      'open', 'open-with', '|', 'cut', 'copy', 'paste', 'paste-new-folder', 'copy-path', '|', 'link-symlink', 'link-hardlink', 'link-shortcut', '|',
      'rename', 'new-folder', 'delete', 'delete-for-good', '|', 'compress', '|', 'share-lan', '|', 'print', '|', 'properties', '|', 'system-loading',
    ]);
    // The submenu waits for its programs.
    $('[data-testid="menu-open-with"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    expect(menuIds('[data-testid="submenu"]')).toEqual(['submenu-loading']);
    progs.open();
    await settle();
    flushSync();
    expect(menuIds('[data-testid="submenu"]')).toEqual(['program-default', 'program:nolvo-second.desktop', '|', 'choose-program']);
    expect($('[data-testid="menu-program:nolvo-second.desktop"] img')?.getAttribute('src')).toBe(programs.recommended_programs[0]!.icon);
    shell.open();
    await settle();
    flushSync();
    expect(menuIds().slice(-3)).toEqual(['|', 'shell:1:0:open', 'shell:0:1:']);
    expect($('[data-testid="actions-menu"]')?.dataset.system).toBe('ready');
    await click('[data-testid="menu-program:nolvo-second.desktop"]');
    expect(fake.called('open_with_program')).toEqual([{ filePath: '/home/me/a.txt', programPath: 'nolvo-second.desktop', arguments: [] }]);
    expect($('[data-testid="actions-menu"]')).toBeNull();
    // The system's own entry, in its submenu.
    await rightClick($('[data-testid="row"][data-name="a.txt"]')!);
    $('[data-testid="menu-shell:0:1:"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    expect($('[data-testid="submenu"]')?.textContent).toContain('R&D Editor');
    await click('[data-testid="submenu"] [data-system="true"]');
    expect(fake.called('invoke_shell_context_menu_item')).toEqual([{ filePath: '/home/me/a.txt', commandId: 2, commandVerb: 'openwith:nolvo-second.desktop' }]);
    // A refusal is said with the native text.
    fake.answers.set('invoke_shell_context_menu_item', () => ({ success: false, error: 'Failed to invoke command: Not implemented (0x80004001)' }));
    await rightClick($('[data-testid="row"][data-name="a.txt"]')!);
    await click('[data-testid="menu-shell:1:0:open"]');
    expect($('[data-testid="notice"]')?.textContent).toContain('“Open” did not run: Failed to invoke command: Not implemented (0x80004001)');
  });

  it('shows the chooser and properties of several items, with the native refusal', async () => {
    fake.answers.set('open_native_properties', () => ({ success: false, error: 'Failed to invoke properties command: no file manager answered' }));
    await start();
    await rightClick($('[data-testid="row"][data-name="a.txt"]')!);
    $('[data-testid="menu-open-with"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    await click('[data-testid="menu-choose-program"]');
    expect(fake.called('open_native_open_with_dialog')).toEqual([{ filePath: '/home/me/a.txt' }]);
    select('a.txt');
    $('[data-testid="row"][data-name="b.pdf"]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ctrlKey: true }));
    flushSync();
    await rightClick($('[data-testid="row"][data-name="b.pdf"]')!);
    expect(menuIds()).not.toContain('open-with');
    await click('[data-testid="menu-properties"]');
    expect(fake.called('open_native_properties')).toEqual([{ filePaths: ['/home/me/a.txt', '/home/me/b.pdf'] }]);
    expect($('[data-testid="notice"]')?.textContent).toContain('The properties could not be shown: Failed to invoke properties command: no file manager answered');
  });

  it('is used by keyboard: arrows, letters, submenus with Right and Left, Enter and Escape', async () => {
    await start();
    select('a.txt');
    key('ContextMenu');
    await settle();
    flushSync();
    expect(focusedId()).toBe('menu-open');
    key('ArrowDown');
    await settle();
    expect(focusedId()).toBe('menu-open-with');
    key('ArrowRight');
    await settle(12);
    flushSync();
    expect(focusedId()).toBe('menu-program-default');
    key('ArrowLeft');
    await settle();
    flushSync();
    expect($('[data-testid="submenu"]')).toBeNull();
    expect(focusedId()).toBe('menu-open-with');
    key('p');
    await settle();
    expect(focusedId()).toBe('menu-print');
    key('p');
    await settle();
    expect(focusedId()).toBe('menu-properties');
    key('c');
    await settle();
    expect(focusedId()).toBe('menu-cut');
    key('c');
    await settle();
    expect(focusedId()).toBe('menu-copy');
    key('ArrowUp');
    key('ArrowUp');
    await settle();
    expect(focusedId()).toBe('menu-open-with');
    key('Enter');
    await settle(12);
    flushSync();
    key('ArrowDown');
    await settle();
    expect(focusedId()).toBe('menu-program:nolvo-second.desktop');
    key('Enter');
    await settle();
    flushSync();
    expect(fake.called('open_with_program')).toEqual([{ filePath: '/home/me/a.txt', programPath: 'nolvo-second.desktop', arguments: [] }]);
    expect($('[data-testid="actions-menu"]')).toBeNull();
    // Escape closes a submenu first, then the menu.
    key('F10', { shiftKey: true }, $('[data-testid="listing-scroll"]'));
    await settle();
    flushSync();
    key('ArrowDown');
    key('ArrowRight');
    await settle(12);
    flushSync();
    key('Escape');
    await settle();
    flushSync();
    expect($('[data-testid="submenu"]')).toBeNull();
    expect($('[data-testid="actions-menu"]')).not.toBeNull();
    key('Escape');
    flushSync();
    expect($('[data-testid="actions-menu"]')).toBeNull();
  });

  it('opens sidebar and tab menus; pins and unpins from them', async () => {
    await start();
    const docs = $('[data-testid="sidebar-item"][data-path="/home/me/Documents"]')!;
    await rightClick(docs);
    expect($('[data-testid="actions-menu"]')?.dataset.target).toBe('place');
    expect(menuIds().slice(0, 2)).toEqual(['open', 'open-new-tab']);
    await click('[data-testid="menu-pin"]');
    expect(fake.called('get_shell_context_menu').at(-1)).toEqual({ filePath: '/home/me/Documents' });
    const pinned = $$('[data-testid="sidebar-item"][data-path="/home/me/Documents"]');
    expect(pinned.length).toBe(2);
    await rightClick(pinned[1]!);
    await click('[data-testid="menu-unpin"]');
    expect($$('[data-testid="sidebar-item"][data-path="/home/me/Documents"]').length).toBe(1);
    await rightClick($('[data-testid="tab"]')!);
    expect($('[data-testid="actions-menu"]')?.dataset.target).toBe('tab');
    await click('[data-testid="menu-duplicate-tab"]');
    expect($$('[data-testid="tab"]').length).toBe(2);
  });
});

describe('terminals', () => {
  it('opens the preferred custom terminal in the folder, offers the found ones, and says a refusal in plain words', async () => {
    fake.setBootstrap('userSettings', {
      __schemaVersion: 1,
      customTerminals: [{ id: 'custom:rec', name: 'Recorder', program: '/opt/term/rec', args: ['--cwd', '{path}'] }],
      preferredTerminal: 'custom:rec',
    });
    fake.answers.set('open_custom_terminal', () => ({ success: true, error: null, allowFallback: false }));
    await start();
    await rightClick($('[data-testid="listing-scroll"]')!);
    expect($('[data-testid="actions-menu"]')?.dataset.target).toBe('background');
    await settle();
    flushSync();
    await click('[data-testid="menu-terminal-here"]');
    expect(fake.called('open_custom_terminal')).toEqual([{ directoryPath: '/home/me', program: '/opt/term/rec', args: ['--cwd', '/home/me'], asAdmin: false }]);
    // Only programs that are there: the recorder and /usr/bin/xterm; not the Windows ones.
    await rightClick($('[data-testid="listing-scroll"]')!);
    $('[data-testid="menu-terminal-with"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    expect(menuIds('[data-testid="submenu"]')).toEqual(['terminal:custom:rec', 'terminal:ready:xterm', '|', 'terminal-settings']);
    await click('[data-testid="menu-terminal:ready:xterm"]');
    expect(fake.called('open_custom_terminal').at(-1)).toEqual({ directoryPath: '/home/me', program: '/usr/bin/xterm', args: [], asAdmin: false });
    fake.answers.set('open_custom_terminal', () => ({ success: false, error: 'The custom terminal command was not found.', allowFallback: true, errorCode: 'command-not-found' }));
    key('t', { ctrlKey: true, altKey: true }, $('[data-testid="listing-scroll"]'));
    await settle();
    flushSync();
    expect($('[data-testid="notice"]')?.textContent).toContain('Recorder could not be opened: The terminal program was not found.');
  });

  it('adds, edits and removes a terminal command checked by the native side as it is typed', async () => {
    fake.answers.set('open_custom_terminal', () => ({ success: true, error: null, allowFallback: false }));
    await start();
    await rightClick($('[data-testid="listing-scroll"]')!);
    $('[data-testid="menu-terminal-with"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    await click('[data-testid="menu-terminal-settings"]');
    expect($('[data-testid="terminal-settings"]')).not.toBeNull();
    const typeIn = async (id: string, value: string) => {
      const input = $(`[data-testid="${id}"]`) as HTMLInputElement;
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
      await settle();
      flushSync();
    };
    const save = () => $('[data-testid="terminal-save"]') as HTMLButtonElement;
    await typeIn('terminal-name', 'Recorder');
    await typeIn('terminal-program', '/opt/term/missing');
    expect($('[data-testid="terminal-check"]')?.textContent).toBe('No program is found under this name or path.');
    expect(save().disabled).toBe(true);
    await typeIn('terminal-program', '/opt/term/rec');
    expect($('[data-testid="terminal-check"]')?.textContent).toBe('Program found.');
    expect(fake.called('validate_custom_terminal_program').map((a) => a.program)).toContain('/opt/term/missing');
    await typeIn('terminal-args', '--dir "{path}" -x');
    await click('[data-testid="terminal-save"]');
    expect($$('[data-testid="terminal-item"]').map((li) => li.textContent)).toEqual([expect.stringContaining('Recorder')]);
    // The first one added is the one "Open terminal here" uses.
    await click('[data-testid="terminal-done"]');
    expect($('[data-testid="terminal-settings"]')).toBeNull();
    key('t', { ctrlKey: true, altKey: true }, $('[data-testid="listing-scroll"]'));
    await settle(12);
    expect(fake.called('open_custom_terminal').at(-1)).toEqual({ directoryPath: '/home/me', program: '/opt/term/rec', args: ['--dir', '/home/me', '-x'], asAdmin: false });
    // Edited and removed; the settings file follows.
    await rightClick($('[data-testid="listing-scroll"]')!);
    $('[data-testid="menu-terminal-with"]')!.dispatchEvent(new MouseEvent('mouseenter'));
    await settle();
    flushSync();
    await click('[data-testid="menu-terminal-settings"]');
    await click('[data-testid="terminal-edit"]');
    await typeIn('terminal-name', 'Renamed');
    await click('[data-testid="terminal-save"]');
    expect($('[data-testid="terminal-item"]')?.textContent).toContain('Renamed');
    await click('[data-testid="terminal-remove"]');
    expect($$('[data-testid="terminal-item"]')).toHaveLength(0);
    await new Promise((r) => setTimeout(r, 400));
    await settle();
    const saved = [...fake.stores.values()].find((v) => 'customTerminals' in v) as { customTerminals: unknown[] } | undefined;
    expect(saved?.customTerminals).toEqual([]);
  });
});

describe('system icons in the listing', () => {
  it('asks once per type over a 100,000-file folder while scrolling it, and keeps the row size', async () => {
    const big: DirEntry[] = [];
    const exts = ['txt', 'png', 'pdf', 'mkv'];
    for (let i = 0; i < 100_000; i++) big.push(entry(`/home/me/big/f${String(i).padStart(6, '0')}.${exts[i % 4]}`, 'file', i));
    for (let i = 0; i < 50; i++) big.push(entry(`/home/me/big/dir${i}`, 'dir'));
    fake.folder('/home/me/big', big);
    home.push(entry('/home/me/big', 'dir'));
    fake.answers.set('get_system_icon', (a) => `data:image/png;base64,${String(a.extension ?? 'dir')}`);
    await start();
    select('big');
    key('Enter');
    await settle(20);
    flushSync();
    const scroller = $('[data-testid="listing-scroll"]')!;
    const rowBox = () => $('[data-testid="row"]')!.getBoundingClientRect().height;
    const before = rowBox();
    for (let top = 0; top <= 100_050 * 26; top += 26 * 4000) {
      scroller.scrollTop = top;
      scroller.dispatchEvent(new Event('scroll'));
      await settle(2);
      flushSync();
    }
    await settle();
    flushSync();
    const asked = fake.called('get_system_icon');
    const keys = asked.map((a) => `${String(a.isDir)}:${String(a.extension)}:${String(a.size)}`);
    expect(new Set(keys).size).toBe(keys.length);
    expect(keys.length).toBeLessThanOrEqual(5);
    expect(keys.length).toBeGreaterThanOrEqual(2);
    const img = $('[data-testid="system-icon"]') as HTMLImageElement | null;
    expect(img).not.toBeNull();
    expect([img!.getAttribute('width'), img!.getAttribute('height')]).toEqual(['18', '18']);
    expect(rowBox()).toBe(before);
  });
});
