import { setTransport } from '../ipc/bridge';
import { describe, expect, it } from 'vitest';
import { defaultSettings, isShortcut, migrateSettings, nextTheme, SETTINGS_SCHEMA_VERSION, readSettings, readUserStats, readWorkspaces, recentFolders, recordVisit, repairNotices, MAX_RECENT, Persister } from './settings';
import type { StartupStorageBootstrap } from '../ipc/types';

describe('settings file', () => {
  it('takes the defaults for a missing file', () => {
    expect(readSettings(null)).toEqual(defaultSettings());
  });
  it('reads good values and ignores bad ones', () => {
    const s = readSettings({
      __schemaVersion: 1,
      view: 'grid',
      columns: ['size', 'bogus', 'modified'],
      columnWidths: { name: 400, size: 5, type: 'wide' },
      sort: { column: 'size', direction: 'desc' },
      showHidden: 'yes',
      foldersFirst: false,
      theme: 'light',
    });
    expect(s.view).toBe('grid');
    expect(s.columns).toEqual(['name', 'size', 'modified']);
    expect(s.columnWidths).toEqual({ name: 400 });
    expect(s.sort).toEqual({ column: 'size', direction: 'desc' });
    expect(s.showHidden).toBe(false);
    expect(s.foldersFirst).toBe(false);
    expect(readSettings({}).foldersFirst).toBe(true);
    expect(s.theme).toBe('light');
  });
});

describe('settings migration', () => {
  it('brings a version 1 file to the current version, keeping its values and keys it does not know', () => {
    const v1 = { __schemaVersion: 1, view: 'grid', theme: 'dark', showHidden: true, terminals: { custom: [] } };
    const m = migrateSettings(v1);
    expect(m).toEqual({ ...v1, __schemaVersion: SETTINGS_SCHEMA_VERSION, trayShortcut: '', background: null });
    expect(readSettings(v1)).toMatchObject({ view: 'grid', theme: 'dark', showHidden: true, trayShortcut: '' });
  });
  it('takes a file without a version as version 1, and reads a newer one as it is', () => {
    expect(migrateSettings({ theme: 'light' })).toEqual({ theme: 'light', trayShortcut: '', background: null, __schemaVersion: 2 });
    expect(migrateSettings({ __schemaVersion: 9, trayShortcut: 'Ctrl+Alt+F' })).toEqual({ __schemaVersion: 9, trayShortcut: 'Ctrl+Alt+F' });
    expect(readSettings({ __schemaVersion: 9, trayShortcut: 'Ctrl+Alt+F', view: 'grid' })).toMatchObject({ trayShortcut: 'Ctrl+Alt+F', view: 'grid' });
  });
  it('keeps a background picture by absolute path, its opacity held within bounds', () => {
    expect(readSettings({ __schemaVersion: 2, background: { path: '/data/backgrounds/sea.jpg', opacity: 0.3 } }).background).toEqual({ path: '/data/backgrounds/sea.jpg', opacity: 0.3 });
    expect(readSettings({ __schemaVersion: 2, background: { path: '/b.png', opacity: 4 } }).background).toEqual({ path: '/b.png', opacity: 0.6 });
    expect(readSettings({ __schemaVersion: 2, background: { path: '/b.png', opacity: 'x' } }).background).toEqual({ path: '/b.png', opacity: 0.2 });
    expect(readSettings({ __schemaVersion: 2, background: { path: 'rel.png' } }).background).toBeNull();
  });
  it('keeps only shortcuts the global shortcut service takes', () => {
    expect(['Ctrl+Shift+E', 'Super+F12', 'Alt+Space'].map(isShortcut)).toEqual([true, true, true]);
    expect(['E', 'Ctrl+', 'ctrl+shift+e', 'Ctrl+Shift+Alt+Super+E', 'Ctrl+Shift+EE'].map(isShortcut)).toEqual([false, false, false, false, false]);
    expect(readSettings({ __schemaVersion: 2, trayShortcut: 'Hyper+Q' }).trayShortcut).toBe('');
  });
  it('writes the settings version with the settings and the workspaces version with the workspaces', async () => {
    const written: Record<string, Record<string, unknown>> = {};
    const rids = new Map<number, string>();
    setTransport({
      label: 'main',
      listen: () => () => {},
      async invoke(cmd: string, args?: unknown) {
        const a = args as Record<string, unknown>;
        if (cmd === 'plugin:store|load') {
          rids.set(rids.size + 1, a.path as string);
          return rids.size;
        }
        if (cmd === 'plugin:store|set') ((written[rids.get(a.rid as number)!] ??= {})[a.key as string] = a.value);
        return null;
      },
    });
    try {
      const settings = new Persister<{ theme: string }>('s.json', true, 1000, () => {}, SETTINGS_SCHEMA_VERSION);
      const workspaces = new Persister<{ tabs: string[] }>('w.json', true, 1000);
      settings.save({ theme: 'dark' });
      workspaces.save({ tabs: ['/a'] });
      await Promise.all([settings.flush(), workspaces.flush()]);
      expect(written['s.json']).toEqual({ __schemaVersion: 2, theme: 'dark' });
      expect(written['w.json']).toEqual({ __schemaVersion: 1, tabs: ['/a'] });
    } finally {
      setTransport(null);
    }
  });
});

describe('workspaces file', () => {
  it('keeps absolute tabs and unique pins, clamps the active tab', () => {
    expect(readWorkspaces({ tabs: ['/a', 'rel', 7, '/b'], activeTab: 9, pinned: ['/p', '/p', 'x'] })).toEqual({
      tabs: ['/a', '/b'],
      activeTab: 1,
      pinned: ['/p'],
    });
    expect(readWorkspaces(null)).toEqual({ tabs: [], activeTab: 0, pinned: [] });
  });
});

describe('user statistics', () => {
  it('counts visits, newest first, bounded', () => {
    let stats = readUserStats({ recentFolders: [{ path: '/a', visits: 2, lastVisited: 1 }, { bad: 1 }] });
    stats = recordVisit(stats, '/b', 5);
    stats = recordVisit(stats, '/a', 6);
    expect(stats.recentFolders).toEqual([
      { path: '/a', visits: 3, lastVisited: 6 },
      { path: '/b', visits: 1, lastVisited: 5 },
    ]);
    for (let i = 0; i < 80; i++) stats = recordVisit(stats, `/f${i}`, 10 + i);
    expect(stats.recentFolders).toHaveLength(MAX_RECENT);
  });
});

describe('recent folders in the sidebar', () => {
  it('lists the last visited first, leaves out what the sidebar shows elsewhere, and stops at the limit', () => {
    let stats = readUserStats(null);
    for (const [path, at] of [['/home/me', 1], ['/a', 2], ['/b', 3], ['/c', 4], ['/a', 5]] as const) stats = recordVisit(stats, path, at);
    expect(recentFolders(stats, new Set(['/home/me']), 10)).toEqual(['/a', '/c', '/b']);
    expect(recentFolders(stats, new Set(), 2)).toEqual(['/a', '/c']);
    // A file written by hand need not be in order.
    const unordered = readUserStats({ recentFolders: [{ path: '/old', visits: 1, lastVisited: 1 }, { path: '/new', visits: 1, lastVisited: 9 }] });
    expect(recentFolders(unordered, new Set(), 5)).toEqual(['/new', '/old']);
  });
});

describe('theme choice', () => {
  it('goes round system, light and dark', () => {
    expect([nextTheme('system'), nextTheme('light'), nextTheme('dark')]).toEqual(['light', 'dark', 'system']);
  });
});

describe('repair notices', () => {
  it('names each file that repair acted on', () => {
    const file = (recovery: 'restoredFromBackup' | 'resetToDefaults' | null) => ({ path: '', status: 'missing' as const, data: null, schemaVersion: null, error: null, recovery });
    const b: StartupStorageBootstrap = { userSettings: file(null), workspaces: file('restoredFromBackup'), userStats: file(null), extensions: file('resetToDefaults') };
    expect(repairNotices(b)).toEqual([
      { file: 'workspaces', recovery: 'restoredFromBackup' },
      { file: 'extensions', recovery: 'resetToDefaults' },
    ]);
  });
});

describe('Persister', () => {
  it('writes one change after the other, so the file ends with the newest', async () => {
    const file: Record<string, unknown> = {};
    let slow = true;
    setTransport({
      label: 'main',
      listen: () => () => {},
      async invoke(cmd: string, args?: unknown) {
        const a = args as Record<string, unknown>;
        if (cmd === 'plugin:store|load') return 1;
        if (cmd === 'plugin:store|set') {
          // The first write is slow: its keys arrive after the second write's.
          if (slow && (a.value as string[])[0] === 'old') await new Promise((r) => setTimeout(r, 20));
          file[a.key as string] = a.value;
        }
        return null;
      },
    });
    try {
      const p = new Persister<{ tabs: string[] }>('user-data/x.json', false, 1000);
      p.save({ tabs: ['old'] });
      const first = p.flush();
      p.save({ tabs: ['new'] });
      await Promise.all([first, p.flush()]);
      slow = false;
      expect(file.tabs).toEqual(['new']);
    } finally {
      setTransport(null);
    }
  });
});
