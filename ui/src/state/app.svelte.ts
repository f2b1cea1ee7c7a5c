// The window's state: tabs, places, drives, settings and the files they are kept in.

import * as ipc from '../ipc';
import type { DriveInfo, StartupStorageBootstrap } from '../ipc/types';
import { t } from '../lib/texts';
import { FolderTab, dropPrefetch, folderMayBeMissing, prefetchListing } from './folder.svelte';
import {
  Persister,
  STORE_PATHS,
  defaultSettings,
  readSettings,
  SETTINGS_SCHEMA_VERSION,
  readUserStats,
  readWorkspaces,
  recordVisit,
  repairNotices,
  type Settings,
  type UserStats,
} from './settings';

export interface Place {
  kind: 'home' | 'user-dir' | 'trash';
  name: string;
  path: string;
  icon: string;
}

export interface Notice {
  id: number;
  text: string;
}

export function initialSystemTheme(): 'light' | 'dark' {
  if (typeof window === 'undefined' || !window.matchMedia) return 'dark';
  return window.matchMedia('(prefers-color-scheme: light)').matches ? 'light' : 'dark';
}

const USER_DIRS = ['Desktop', 'Document', 'Download', 'Picture', 'Audio', 'Video'] as const;

export class AppState {
  settings = $state<Settings>(defaultSettings());
  tabs = $state.raw<FolderTab[]>([]);
  activeIndex = $state(0);
  pinned = $state.raw<string[]>([]);
  places = $state.raw<Place[]>([]);
  drives = $state.raw<DriveInfo[]>([]);
  notices = $state.raw<Notice[]>([]);
  // Until the shell answers, the engine's own reading of the system (the same GTK settings), so
  // the first paint already has the right colours.
  systemTheme = $state<'light' | 'dark'>(initialSystemTheme());
  home = $state('/');
  // Set once the tab shown at start (the restored one, or home) has been asked for its listing.
  ready = $state(false);
  stats = $state.raw<UserStats>({ recentFolders: [] });

  private settingsFile = new Persister<Settings>(STORE_PATHS.userSettings, true, 300, (e) => this.storeFailed(e), SETTINGS_SCHEMA_VERSION);
  private workspacesFile = new Persister<{ tabs: string[]; activeTab: number; pinned: string[] }>(
    STORE_PATHS.workspaces,
    true,
    300,
    (e) => this.storeFailed(e),
  );
  private statsFile = new Persister<UserStats>(STORE_PATHS.userStats, false, 1500, (e) => this.storeFailed(e));
  private nextNotice = 1;
  private storeErrorShown = false;

  get active(): FolderTab | undefined {
    return this.tabs[this.activeIndex];
  }

  get theme(): 'light' | 'dark' {
    return this.settings.theme === 'system' ? this.systemTheme : this.settings.theme;
  }

  async start(): Promise<void> {
    const theme = ipc.windowService.theme().then((th) => {
      if (th) this.systemTheme = th;
    }).catch(() => {});
    const [bootstrap, home] = await Promise.all([
      ipc.getStartupStorageBootstrap().catch(() => null),
      // Home's listing is asked for as soon as its path is known: most starts show it, and the
      // ones that restore other tabs drop it.
      ipc.pathService.resolveDirectory('Home').catch(() => '/').then((h) => {
        prefetchListing(h);
        return h;
      }),
    ]);
    this.home = home;
    let tabs: string[] = [];
    let active = 0;
    if (bootstrap) {
      this.applyBootstrap(bootstrap);
      const ws = readWorkspaces(bootstrap.workspaces.data);
      tabs = ws.tabs;
      active = ws.activeTab;
      this.pinned = ws.pinned;
    }
    if (tabs.length === 0) tabs = [home];
    this.tabs = tabs.map((p) => this.makeTab(p));
    this.activeIndex = Math.min(active, this.tabs.length - 1);
    if (this.tabs[this.activeIndex]?.path !== home) dropPrefetch();
    // The listing is asked for first; the sidebar's places and drives (a few quick calls) come
    // while it is read, and are in place before any folder of some size is shown.
    this.tabs[this.activeIndex]?.open(this.tabs[this.activeIndex]!.path, false);
    this.ready = true;
    await Promise.all([this.loadPlaces(home), this.loadDrives(), theme]);
  }

  private applyBootstrap(b: StartupStorageBootstrap): void {
    this.settings = readSettings(b.userSettings.data);
    this.stats = readUserStats(b.userStats.data);
    for (const n of repairNotices(b)) {
      const name = t.fileNames[n.file] ?? n.file;
      this.notify(t.repaired[n.recovery](name));
    }
  }

  notify(text: string): void {
    this.notices = [...this.notices, { id: this.nextNotice++, text }];
  }

  dismissNotice(id: number): void {
    this.notices = this.notices.filter((n) => n.id !== id);
  }

  private storeFailed(e: unknown): void {
    if (this.storeErrorShown) return;
    this.storeErrorShown = true;
    this.notify(t.saveFailed(e instanceof Error ? e.message : String(e)));
  }

  private async loadPlaces(home: string): Promise<void> {
    const places: Place[] = [{ kind: 'home', name: t.home, path: home, icon: 'home' }];
    this.places = places.slice();
    const dirs = await Promise.all(
      USER_DIRS.map((d) => ipc.pathService.resolveDirectory(d).catch(() => null)),
    );
    const seen = new Set([home]);
    const candidates: Place[] = [];
    USER_DIRS.forEach((d, i) => {
      const p = dirs[i];
      if (p && !seen.has(p)) {
        seen.add(p);
        candidates.push({ kind: 'user-dir', name: t.userDirs[d] ?? d, path: p, icon: d });
      }
    });
    // Only folders that exist.
    const exist = await Promise.all(candidates.map((c) => ipc.pathExists(c.path).catch(() => false)));
    candidates.forEach((c, i) => {
      if (exist[i]) places.push(c);
    });
    const data = await ipc.pathService.resolveDirectory('Data').catch(() => null);
    if (data) {
      const trash = `${data}/Trash/files`;
      folderMayBeMissing.add(trash);
      places.push({ kind: 'trash', name: t.trash, path: trash, icon: 'trash' });
    }
    this.places = places;
  }

  async loadDrives(): Promise<void> {
    try {
      this.drives = await ipc.getSystemDrives();
    } catch {
      this.drives = [];
    }
  }

  private makeTab(path: string): FolderTab {
    const tab = new FolderTab(path);
    tab.onVisit = (p) => {
      this.stats = recordVisit(this.stats, p, Date.now());
      this.statsFile.save(this.stats);
      this.saveWorkspaces();
    };
    return tab;
  }

  // Tabs --------------------------------------------------------------------------------------

  newTab(path?: string, activate = true): void {
    const tab = this.makeTab(path ?? this.active?.path ?? this.home);
    const at = this.activeIndex + 1;
    this.tabs = [...this.tabs.slice(0, at), tab, ...this.tabs.slice(at)];
    tab.open(tab.path, false);
    if (activate) this.activeIndex = at;
    this.saveWorkspaces();
  }

  closeTab(index: number): void {
    if (this.tabs.length <= 1) return;
    const tab = this.tabs[index];
    if (!tab) return;
    tab.dispose();
    this.tabs = this.tabs.filter((_, i) => i !== index);
    if (this.activeIndex > index || this.activeIndex >= this.tabs.length) this.activeIndex--;
    this.activeIndex = Math.max(0, this.activeIndex);
    this.saveWorkspaces();
  }

  selectTab(index: number): void {
    if (index < 0 || index >= this.tabs.length) return;
    this.activeIndex = index;
    const tab = this.tabs[index]!;
    if (tab.state === 'loading' && tab.entries.length === 0) tab.open(tab.path, false);
    this.saveWorkspaces();
  }

  cycleTab(delta: number): void {
    const n = this.tabs.length;
    this.selectTab((((this.activeIndex + delta) % n) + n) % n);
  }

  // Pins --------------------------------------------------------------------------------------

  isPinned(path: string): boolean {
    return this.pinned.includes(path);
  }

  pin(path: string): void {
    if (this.isPinned(path)) return;
    this.pinned = [...this.pinned, path];
    this.saveWorkspaces();
  }

  unpin(path: string): void {
    this.pinned = this.pinned.filter((p) => p !== path);
    this.saveWorkspaces();
  }

  movePin(path: string, delta: number): void {
    const i = this.pinned.indexOf(path);
    const j = i + delta;
    if (i < 0 || j < 0 || j >= this.pinned.length) return;
    const next = [...this.pinned];
    [next[i], next[j]] = [next[j]!, next[i]!];
    this.pinned = next;
    this.saveWorkspaces();
  }

  movePinTo(path: string, index: number): void {
    const rest = this.pinned.filter((p) => p !== path);
    const at = Math.max(0, Math.min(rest.length, index));
    this.pinned = [...rest.slice(0, at), path, ...rest.slice(at)];
    this.saveWorkspaces();
  }

  // Settings ----------------------------------------------------------------------------------

  updateSettings(change: Partial<Settings>): void {
    this.settings = { ...this.settings, ...change };
    this.settingsFile.save($state.snapshot(this.settings) as Settings);
  }

  saveWorkspaces(): void {
    this.workspacesFile.save({
      tabs: this.tabs.map((tab) => tab.path),
      activeTab: this.activeIndex,
      pinned: [...this.pinned],
    });
  }

  async flush(): Promise<void> {
    await Promise.all([this.settingsFile.flush(), this.workspacesFile.flush(), this.statsFile.flush()]);
  }
}
