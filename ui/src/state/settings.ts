// The person's state kept in the user-data files: settings, workspaces and statistics. Read from
// the start-up bootstrap, written back through the store service.

import { StoreFile } from '../ipc/plugins';
import type { StartupStorageBootstrap, StorageFileKey } from '../ipc/types';
import type { CustomTerminal } from '../lib/terminals';
import { ALL_COLUMNS, DEFAULT_SORT, isColumn, type Column, type SortSpec } from '../lib/sort';

// The version of the workspaces file, and of the settings file (which has its own steps below).
export const SCHEMA_VERSION = 1;
export const SETTINGS_SCHEMA_VERSION = 2;

// Store paths inside the app's data folder (the shared names of the user-data files).
export const STORE_PATHS: Record<StorageFileKey, string> = {
  userSettings: 'user-data/user-settings.json',
  workspaces: 'user-data/user-workspaces.json',
  userStats: 'user-data/user-stats.json',
  extensions: 'user-data/user-extensions.json',
};

export type ViewMode = 'details' | 'grid';
export type ThemeChoice = 'system' | 'light' | 'dark';

export interface Settings {
  view: ViewMode;
  columns: Column[];
  columnWidths: Partial<Record<Column, number>>;
  sort: SortSpec;
  showHidden: boolean;
  // Folders listed before files, whatever the sort.
  foldersFirst: boolean;
  theme: ThemeChoice;
  // The global shortcut that shows the window from anywhere ("" for none), in the shell's form
  // ("Ctrl+Shift+E").
  trayShortcut: string;
  // A picture behind the listing: a copy in the backgrounds folder, shown at `opacity` (0.05-0.6).
  background: { path: string; opacity: number } | null;
  // Terminal commands the person added, and the terminal "Open terminal here" uses first.
  customTerminals: CustomTerminal[];
  preferredTerminal: string | null;
  search: SearchSettings;
  // The size column shows folder sizes (computed for the folders in view).
  folderSizes: boolean;
}

// What the global search indexes and how it asks; sent with the search commands.
export interface SearchSettings {
  // Set once the person chose what to index (the first-run choice is then not offered again).
  configured: boolean;
  roots: string[];
  ignoredPaths: string[];
  scanDepth: number;
  typoTolerance: boolean;
}

export function defaultSearchSettings(): SearchSettings {
  return { configured: false, roots: [], ignoredPaths: [], scanDepth: 64, typoTolerance: true };
}

export function readSearchSettings(v: unknown): SearchSettings {
  const s = defaultSearchSettings();
  const d = obj(v);
  if (typeof d.configured === 'boolean') s.configured = d.configured;
  s.roots = [...new Set(strings(d.roots).filter((p) => p.startsWith('/')))];
  s.ignoredPaths = strings(d.ignoredPaths);
  if (typeof d.scanDepth === 'number' && Number.isInteger(d.scanDepth) && d.scanDepth >= 1 && d.scanDepth <= 4096) s.scanDepth = d.scanDepth;
  if (typeof d.typoTolerance === 'boolean') s.typoTolerance = d.typoTolerance;
  return s;
}

export interface Workspaces {
  tabs: string[];
  activeTab: number;
  pinned: string[];
}

export interface RecentFolder {
  path: string;
  visits: number;
  lastVisited: number;
}

export interface UserStats {
  recentFolders: RecentFolder[];
}

export const DEFAULT_COLUMNS: Column[] = ['name', 'modified', 'type', 'size'];
export const DEFAULT_WIDTHS: Record<Column, number> = {
  name: 320,
  modified: 150,
  type: 130,
  size: 90,
  created: 150,
  accessed: 150,
  target: 220,
};

export function defaultSettings(): Settings {
  return {
    view: 'details',
    columns: [...DEFAULT_COLUMNS],
    columnWidths: {},
    sort: { ...DEFAULT_SORT },
    showHidden: false,
    foldersFirst: true,
    theme: 'system',
    trayShortcut: '',
    background: null,
    customTerminals: [],
    preferredTerminal: null,
    search: defaultSearchSettings(),
    folderSizes: true,
  };
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : {});
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string') : []);

// Each step takes a settings object of version N to N + 1; keys it does not know are kept, so a
// setting another part of the program writes survives. Version 2 adds the tray's global shortcut
// and the background picture.
const SETTINGS_MIGRATIONS: Record<number, (d: Obj) => Obj> = {
  1: (d) => ({ ...d, trayShortcut: typeof d.trayShortcut === 'string' ? d.trayShortcut : '', background: d.background ?? null }),
};

// The file's object brought to the current version: a file without a version is of version 1
// (the first that wrote one); one of a newer program is read as it is, for the keys known here.
export function migrateSettings(data: Obj | null): Obj {
  let d = obj(data);
  const v = d.__schemaVersion;
  let version = typeof v === 'number' && Number.isInteger(v) && v >= 1 ? v : 1;
  while (version < SETTINGS_SCHEMA_VERSION) {
    const step = SETTINGS_MIGRATIONS[version];
    if (step) d = step(d);
    version++;
  }
  return { ...d, __schemaVersion: version };
}

// A shortcut as the global shortcut service takes it: modifiers and one key joined by "+".
export function isShortcut(text: string): boolean {
  return /^((Ctrl|Alt|Shift|Super)\+){1,3}([A-Z0-9]|F([1-9]|1[0-2])|Space)$/.test(text);
}

// Reads settings from a file's object; unknown or wrong values fall back to the defaults.
export function readSettings(data: Obj | null): Settings {
  const s = defaultSettings();
  const d = migrateSettings(data);
  if (d.view === 'details' || d.view === 'grid') s.view = d.view;
  const cols = strings(d.columns).filter(isColumn);
  if (cols.length) s.columns = ['name', ...cols.filter((c) => c !== 'name')];
  const widths = obj(d.columnWidths);
  for (const c of ALL_COLUMNS) {
    const w = widths[c];
    if (typeof w === 'number' && w >= 40 && w <= 2000) s.columnWidths[c] = Math.round(w);
  }
  const sort = obj(d.sort);
  if (isColumn(sort.column) && (sort.direction === 'asc' || sort.direction === 'desc')) {
    s.sort = { column: sort.column, direction: sort.direction };
  }
  if (typeof d.showHidden === 'boolean') s.showHidden = d.showHidden;
  if (typeof d.foldersFirst === 'boolean') s.foldersFirst = d.foldersFirst;
  if (d.theme === 'system' || d.theme === 'light' || d.theme === 'dark') s.theme = d.theme;
  if (typeof d.trayShortcut === 'string' && (d.trayShortcut === '' || isShortcut(d.trayShortcut))) s.trayShortcut = d.trayShortcut;
  const bg = obj(d.background);
  if (typeof bg.path === 'string' && bg.path.startsWith('/')) {
    const o = typeof bg.opacity === 'number' && Number.isFinite(bg.opacity) ? bg.opacity : 0.2;
    s.background = { path: bg.path, opacity: Math.min(0.6, Math.max(0.05, o)) };
  }
  if (Array.isArray(d.customTerminals)) {
    for (const v of d.customTerminals.slice(0, 64)) {
      const o = obj(v);
      if (typeof o.id === 'string' && typeof o.name === 'string' && typeof o.program === 'string' && o.program) {
        s.customTerminals.push({ id: o.id, name: o.name || o.program, program: o.program, args: strings(o.args) });
      }
    }
  }
  if (typeof d.preferredTerminal === 'string') s.preferredTerminal = d.preferredTerminal;
  s.search = readSearchSettings(d.search);
  if (typeof d.folderSizes === 'boolean') s.folderSizes = d.folderSizes;
  return s;
}

export function readWorkspaces(data: Obj | null): Workspaces {
  const d = obj(data);
  const tabs = strings(d.tabs).filter((p) => p.startsWith('/'));
  const active = typeof d.activeTab === 'number' && Number.isInteger(d.activeTab) ? d.activeTab : 0;
  const pinned = [...new Set(strings(d.pinned).filter((p) => p.startsWith('/')))];
  return { tabs, activeTab: Math.max(0, Math.min(tabs.length - 1, active)), pinned };
}

export function readUserStats(data: Obj | null): UserStats {
  const d = obj(data);
  const recent: RecentFolder[] = [];
  if (Array.isArray(d.recentFolders)) {
    for (const r of d.recentFolders) {
      const o = obj(r);
      if (typeof o.path === 'string' && typeof o.visits === 'number' && typeof o.lastVisited === 'number') {
        recent.push({ path: o.path, visits: o.visits, lastVisited: o.lastVisited });
      }
    }
  }
  return { recentFolders: recent };
}

export const MAX_RECENT = 50;

export function recordVisit(stats: UserStats, path: string, now: number): UserStats {
  const old = stats.recentFolders.find((r) => r.path === path);
  const rest = stats.recentFolders.filter((r) => r.path !== path);
  const entry = { path, visits: (old?.visits ?? 0) + 1, lastVisited: now };
  return { recentFolders: [entry, ...rest].slice(0, MAX_RECENT) };
}

// The folders the sidebar offers as recent: the last visited first, without the ones it shows
// elsewhere (places, pins), at most `limit`.
export function recentFolders(stats: UserStats, shownElsewhere: ReadonlySet<string>, limit: number): string[] {
  const out: string[] = [];
  const byRecency = [...stats.recentFolders].sort((a, b) => b.lastVisited - a.lastVisited);
  for (const r of byRecency) {
    if (out.length >= limit) break;
    if (!shownElsewhere.has(r.path)) out.push(r.path);
  }
  return out;
}

// The theme button's order: follow the system, light, dark, and round again.
export function nextTheme(choice: ThemeChoice): ThemeChoice {
  return choice === 'system' ? 'light' : choice === 'light' ? 'dark' : 'system';
}

// What repair did at this start, as notices to show once.
export function repairNotices(b: StartupStorageBootstrap): { file: StorageFileKey; recovery: 'restoredFromBackup' | 'resetToDefaults' }[] {
  const out: { file: StorageFileKey; recovery: 'restoredFromBackup' | 'resetToDefaults' }[] = [];
  for (const key of ['userSettings', 'workspaces', 'userStats', 'extensions'] as const) {
    const r = b[key].recovery;
    if (r) out.push({ file: key, recovery: r });
  }
  return out;
}

// Writes a file's keys shortly after the last change, so a burst of changes is one write each.
export class Persister<T extends object> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private pending: T | null = null;
  private readonly store: StoreFile;

  constructor(
    path: string,
    private readonly withSchema: boolean,
    private readonly delayMs = 400,
    private readonly onError: (e: unknown) => void = () => {},
    private readonly schemaVersion = SCHEMA_VERSION,
  ) {
    this.store = new StoreFile(path);
  }

  save(value: T): void {
    this.pending = value;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => void this.flush(), this.delayMs);
  }

  // Writes run one after the other: a write still under way when a newer one starts would
  // otherwise interleave its keys with the newer ones and could leave older values in the file.
  private writing: Promise<void> = Promise.resolve();

  flush(): Promise<void> {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    const value = this.pending;
    this.pending = null;
    if (!value) return this.writing;
    this.writing = this.writing.then(() => this.write(value));
    return this.writing;
  }

  private async write(value: T): Promise<void> {
    try {
      const entries: Record<string, unknown> = {};
      if (this.withSchema) entries.__schemaVersion = this.schemaVersion;
      Object.assign(entries, value);
      await this.store.setAll(entries);
    } catch (e) {
      this.onError(e);
    }
  }
}
