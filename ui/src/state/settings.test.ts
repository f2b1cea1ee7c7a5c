import { describe, expect, it } from 'vitest';
import { defaultSettings, readSettings, readUserStats, readWorkspaces, recordVisit, repairNotices, MAX_RECENT } from './settings';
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
      theme: 'light',
    });
    expect(s.view).toBe('grid');
    expect(s.columns).toEqual(['name', 'size', 'modified']);
    expect(s.columnWidths).toEqual({ name: 400 });
    expect(s.sort).toEqual({ column: 'size', direction: 'desc' });
    expect(s.showHidden).toBe(false);
    expect(s.theme).toBe('light');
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
