import { describe, expect, it, vi } from 'vitest';
import {
  focusByLetter,
  joinGroups,
  menuKey,
  moveFocus,
  registerMenuSection,
  withSystemPart,
  type MenuEntry,
  type MenuItem,
  type MenuTarget,
} from './model';
import { ourEntries, openWithChildren, plainLabel, systemEntries, type MenuActions, type MenuInputs } from './entries';
import type { AssociatedPrograms } from '../../ipc/opening';

const it_ = (id: string, enabled = true, extra: Partial<MenuItem> = {}): MenuItem => ({ kind: 'item', id, label: id, enabled, ...extra });
const sep = (id: string): MenuEntry => ({ kind: 'separator', id });

function recorder(): { actions: MenuActions; calls: string[] } {
  const calls: string[] = [];
  const actions = new Proxy({} as MenuActions, {
    get: (_t, name: string) => (...args: unknown[]) => calls.push(`${name}(${args.map((a) => JSON.stringify(a)).join(',')})`),
  });
  return { actions, calls };
}

function inputs(target: MenuTarget, over: Partial<MenuInputs> = {}): MenuInputs {
  return {
    target,
    canPaste: false,
    filesOnClipboard: false,
    canLink: () => true,
    programs: null,
    terminals: [{ id: 't1', name: 'Term One' }],
    pinned: new Set(),
    ...over,
  };
}

const ids = (entries: MenuEntry[]) => entries.map((e) => (e.kind === 'separator' ? '|' : e.id));
const find = (entries: MenuEntry[], id: string) => entries.find((e): e is MenuItem => e.kind === 'item' && e.id === id);

describe('the context menu model', () => {
  it('builds our entries for each kind of target', () => {
    const { actions } = recorder();
    const file: MenuTarget = { kind: 'selection', folder: '/h', paths: ['/h/a.txt'], dirs: [false] };
    expect(ids(ourEntries(inputs(file, { programs: { state: 'loading' } }), actions))).toEqual([
      'open', 'open-with', '|', 'cut', 'copy', 'paste', 'paste-new-folder', 'copy-path', '|', 'link-symlink', 'link-hardlink', 'link-shortcut', '|',
      'rename', 'new-folder', 'delete', 'delete-for-good', '|', 'properties',
    ]);
    const dir: MenuTarget = { kind: 'selection', folder: '/h', paths: ['/h/d'], dirs: [true] };
    expect(ids(ourEntries(inputs(dir), actions))).toEqual([
      'open', 'open-new-tab', '|', 'cut', 'copy', 'paste', 'paste-new-folder', 'copy-path', '|', 'link-symlink', 'link-hardlink', 'link-shortcut', '|',
      'rename', 'new-folder', 'delete', 'delete-for-good', '|', 'terminal-here', 'terminal-with', 'pin', '|', 'properties',
    ]);
    expect(ids(ourEntries(inputs({ kind: 'background', folder: '/h' }), actions))).toEqual([
      'paste', 'paste-new-folder', '|', 'new-folder', 'copy-path', '|', 'terminal-here', 'terminal-with', 'pin', '|', 'properties',
    ]);
    expect(ids(ourEntries(inputs({ kind: 'place', path: '/h/d', pinned: true }, { pinned: new Set(['/h/d']) }), actions))).toEqual([
      'open', 'open-new-tab', '|', 'terminal-here', 'terminal-with', '|', 'unpin', '|', 'properties',
    ]);
    expect(ids(ourEntries(inputs({ kind: 'tab', index: 1, path: '/h' }), actions))).toEqual([
      'duplicate-tab', 'close-tab', '|', 'terminal-here', 'terminal-with', '|', 'pin', '|', 'properties',
    ]);
  });

  it('sets enabled states from the clipboard, links, the selection and the terminals', () => {
    const { actions } = recorder();
    const two: MenuTarget = { kind: 'selection', folder: '/h', paths: ['/h/a', '/h/b'], dirs: [false, true] };
    const menu = ourEntries(inputs(two, { canLink: (k) => k !== 'hardlink' }), actions);
    expect(find(menu, 'rename')?.enabled).toBe(false);
    expect(find(menu, 'link-hardlink')?.enabled).toBe(false);
    expect(find(menu, 'link-symlink')?.enabled).toBe(true);
    expect(find(menu, 'open-with')).toBeUndefined();
    const bg = (o: Partial<MenuInputs>) => ourEntries(inputs({ kind: 'background', folder: '/h' }, o), actions);
    expect([find(bg({}), 'paste')?.enabled, find(bg({}), 'paste-new-folder')?.enabled]).toEqual([false, false]);
    expect([find(bg({ canPaste: true }), 'paste')?.enabled, find(bg({ canPaste: true }), 'paste-new-folder')?.enabled]).toEqual([true, false]);
    expect(find(bg({ canPaste: true, filesOnClipboard: true }), 'paste-new-folder')?.enabled).toBe(true);
    expect(find(bg({ terminals: [] }), 'terminal-here')?.enabled).toBe(false);
    expect(ids(find(bg({ terminals: [] }), 'terminal-with')!.children!)).toEqual(['terminal-settings']);
    // The first opens directly; all are in a submenu, with the settings of terminal commands.
    const many = bg({ terminals: [{ id: 'a', name: 'A' }, { id: 'b', name: 'B' }] });
    expect(ids(find(many, 'terminal-with')!.children!)).toEqual(['terminal:a', 'terminal:b', '|', 'terminal-settings']);
  });

  it('runs the actions with the target', () => {
    const { actions, calls } = recorder();
    const menu = ourEntries(inputs({ kind: 'background', folder: '/h/x' }, { terminals: [{ id: 't1', name: 'T' }] }), actions);
    void find(menu, 'terminal-here')!.run!();
    void find(menu, 'pin')!.run!();
    void find(menu, 'properties')!.run!();
    expect(calls).toEqual(['terminal("/h/x",{"id":"t1","name":"T"})', 'pin("/h/x")', 'properties(["/h/x"])']);
  });

  it('lists the programs of open with, the default first, then the chooser', () => {
    const { actions, calls } = recorder();
    expect(openWithChildren({ state: 'loading' }, actions)).toBeNull();
    const programs: AssociatedPrograms = {
      success: true,
      default_program: { name: 'First', path: '/bin/first', icon: null, is_default: true },
      recommended_programs: [
        { name: 'First', path: '/bin/first', icon: null, is_default: true },
        { name: 'Second', path: 'second.desktop', icon: 'data:image/png;base64,AA', is_default: false },
      ],
      other_programs: [],
      error: null,
    };
    const list = openWithChildren({ state: 'ready', programs }, actions)!;
    expect(ids(list)).toEqual(['program-default', 'program:second.desktop', '|', 'choose-program']);
    expect((list[0] as MenuItem).label).toBe('First (default)');
    expect((list[1] as MenuItem).icon).toEqual({ url: 'data:image/png;base64,AA' });
    void (list[1] as MenuItem).run!();
    void (list[0] as MenuItem).run!();
    expect(calls).toEqual(['openWith({"name":"Second","path":"second.desktop","icon":"data:image/png;base64,AA","is_default":false})', 'openDefault()']);
    const failed = openWithChildren({ state: 'failed', error: 'File has no extension' }, actions)!;
    expect(failed.map((e) => (e.kind === 'item' ? [e.label, e.enabled] : '|'))).toEqual([['File has no extension', false], '|', ['Choose another program…', true]]);
  });

  it('puts the system part below ours: busy row, entries when they arrive, or the failure', () => {
    const ours = [it_('open'), sep('s'), it_('copy')];
    expect(ids(withSystemPart(ours, { state: 'loading' }))).toEqual(['open', '|', 'copy', '|', 'system-loading']);
    const shell = systemEntries(
      [
        { id: 1, name: '&Open', verb: 'open', icon: null, children: null },
        { id: 0, name: 'Open With', verb: null, icon: null, children: [{ id: 2, name: 'R&&D Editor', verb: 'openwith:x.desktop', icon: 'data:x', children: null }] },
      ],
      'shell',
      () => {},
    );
    const merged = withSystemPart(ours, { state: 'ready', entries: shell });
    expect(merged.map((e) => (e.kind === 'item' ? e.label : '|'))).toEqual(['open', '|', 'copy', '|', 'Open', 'Open With']);
    const openWith = merged[5] as MenuItem;
    expect(openWith.enabled).toBe(true);
    expect((openWith.children![0] as MenuItem).label).toBe('R&D Editor');
    expect((openWith.children![0] as MenuItem).icon).toEqual({ url: 'data:x' });
    // Separators keep unique ids, so one list can hold ours and the system's.
    expect(new Set(merged.map((e) => e.id)).size).toBe(merged.length);
    expect(ids(withSystemPart(ours, { state: 'ready', entries: [] }))).toEqual(['open', '|', 'copy']);
    const failed = withSystemPart(ours, { state: 'failed', error: 'Path not found: /x' });
    expect(failed.at(-1)).toMatchObject({ label: 'Path not found: /x', enabled: false });
    expect(plainLabel('Save && &Quit')).toBe('Save & Quit');
  });

  it('runs a system entry through its source', () => {
    const run = vi.fn();
    const [e] = systemEntries([{ id: 7, name: 'Edit', verb: null, icon: null, children: null }], 'modern', run);
    void (e as MenuItem).run!();
    expect(run).toHaveBeenCalledWith({ id: 7, name: 'Edit', verb: null, icon: null, children: null });
  });

  it('joins groups without doubled, leading or trailing separators', () => {
    expect(ids(joinGroups([[], [sep('a'), it_('x'), sep('b'), sep('c'), it_('y'), sep('d')], [], [it_('z')]]))).toEqual(['x', '|', 'y', '|', 'z']);
  });

  it('takes contributed entries into their slots and gives them back', () => {
    const { actions } = recorder();
    const off = registerMenuSection('archive', (t) => (t.kind === 'selection' ? [it_('compress')] : []));
    const file: MenuTarget = { kind: 'selection', folder: '/h', paths: ['/h/a'], dirs: [false] };
    const menu = ids(ourEntries(inputs(file), actions));
    expect(menu.slice(menu.indexOf('delete-for-good'))).toEqual(['delete-for-good', '|', 'compress', '|', 'properties']);
    expect(ids(ourEntries(inputs({ kind: 'background', folder: '/h' }), actions))).not.toContain('compress');
    off();
    expect(ids(ourEntries(inputs(file), actions))).not.toContain('compress');
  });

  it('moves the focus by keys, skipping separators and disabled entries', () => {
    const list = [it_('Open'), sep('s'), it_('Copy', false), it_('Cut'), it_('Close', true, { children: [] }), it_('Delete')];
    expect(moveFocus(list, -1, 1)).toBe(0);
    expect(moveFocus(list, 0, 1)).toBe(3);
    expect(moveFocus(list, 0, -1)).toBe(5);
    expect(moveFocus(list, 5, 1)).toBe(0);
    expect(moveFocus([it_('a', false)], -1, 1)).toBe(-1);
    // First letters: the next usable entry with that letter, wrapping round.
    expect(focusByLetter(list, 0, 'c')).toBe(3);
    expect(focusByLetter(list, 3, 'C')).toBe(4);
    expect(focusByLetter(list, 4, 'c')).toBe(3);
    expect(focusByLetter(list, 0, 'z')).toBe(-1);
    expect(menuKey(list, 0, 'ArrowDown', false)).toEqual({ kind: 'focus', index: 3 });
    expect(menuKey(list, 0, 'End', false)).toEqual({ kind: 'focus', index: 5 });
    expect(menuKey(list, 4, 'ArrowRight', false)).toEqual({ kind: 'open-submenu', index: 4 });
    expect(menuKey(list, 4, 'Enter', false)).toEqual({ kind: 'open-submenu', index: 4 });
    expect(menuKey(list, 3, 'ArrowRight', false)).toEqual({ kind: 'none' });
    expect(menuKey(list, 3, 'Enter', false)).toEqual({ kind: 'run', index: 3 });
    expect(menuKey(list, 2, 'Enter', false)).toEqual({ kind: 'none' });
    expect(menuKey(list, 3, 'ArrowLeft', true)).toEqual({ kind: 'close-submenu' });
    expect(menuKey(list, 3, 'ArrowLeft', false)).toEqual({ kind: 'none' });
    expect(menuKey(list, 3, 'Escape', true)).toEqual({ kind: 'close-submenu' });
    expect(menuKey(list, 3, 'Escape', false)).toEqual({ kind: 'close' });
    expect(menuKey(list, 0, 'd', false)).toEqual({ kind: 'focus', index: 5 });
  });
});
