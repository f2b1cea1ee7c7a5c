// One tab: its folder, history, listing, selection, and the background facts of the listing
// (item counts, folder sizes, live updates).

import * as ipc from '../ipc';
import { pinChanges } from '../lib/pins';
import type { DirEntry, DirChangeEvent, DirSizeResult, ReadDirResult } from '../ipc/types';
import { IpcError } from '../ipc/bridge';
import { filterEntries, sortEntries, type SortSpec } from '../lib/sort';
import { Selection } from '../lib/selection';
import { parentOf } from '../lib/paths';

export const LIST_TIMEOUT_MS = 15000;
const COUNT_CHUNK = 400;
const SIZE_CHUNK = 24;
// Folders beyond these many get no count or size: walking them all would outlast the visit.
const MAX_COUNTED = 20_000;
const MAX_SIZED = 2_000;

export type LoadState = 'loading' | 'ready' | 'error';

export interface ViewOptions {
  showHidden: boolean;
  sort: SortSpec;
  // Folders before files (the default), or both together.
  foldersFirst?: boolean;
}

let nextTabId = 1;

const LISTING_OPTIONS = { includeShortcutTargets: true, includeHardLinkCounts: false };

// Entries sent ahead of a long listing: more than a tall window shows.
export const FIRST_ROWS = 200;

// A listing on its way; its first rows may come ahead of it (kept in `first`, told to `onFirst`).
interface PendingListing {
  answer: Promise<ReadDirResult>;
  first: DirEntry[] | null;
  onFirst: ((entries: DirEntry[]) => void) | null;
}

function requestListing(path: string, withFirst: boolean): PendingListing {
  // Marks for the benchmark: where the time to a listing goes.
  performance.clearMarks();
  performance.mark('listing-asked');
  const pending: PendingListing = { answer: Promise.resolve(null as unknown as ReadDirResult), first: null, onFirst: null };
  pending.answer = withFirst
    ? ipc.readDirFirstRows(path, LIST_TIMEOUT_MS, LISTING_OPTIONS, FIRST_ROWS, (entries) => {
        pending.first = entries;
        pending.onFirst?.(entries);
      })
    : ipc.readDirWithTimeout(path, LIST_TIMEOUT_MS, LISTING_OPTIONS);
  return pending;
}

// A listing asked for ahead of the tab's own request (the path bar asks while it checks the
// typed path): taken by the next load of that folder, dropped after a few seconds.
let prefetched: { path: string; pending: PendingListing } | null = null;
let prefetchTimer: ReturnType<typeof setTimeout> | null = null;

// Resolves once the listing shows that `path` is a folder (its first rows or the answer came);
// never when it fails.
export function prefetchListing(path: string): Promise<void> {
  const pending = requestListing(path, true);
  pending.answer.catch(() => {});
  prefetched = { path, pending };
  if (prefetchTimer) clearTimeout(prefetchTimer);
  prefetchTimer = setTimeout(dropPrefetch, 5000);
  return new Promise<void>((resolve) => {
    const onFirst = pending.onFirst;
    pending.onFirst = (entries) => {
      resolve();
      onFirst?.(entries);
    };
    pending.answer.then(() => resolve(), () => {});
  });
}

export function dropPrefetch(): void {
  prefetched = null;
  if (prefetchTimer) clearTimeout(prefetchTimer);
  prefetchTimer = null;
}

function takeListing(path: string): PendingListing {
  const ahead = prefetched?.path === path ? prefetched.pending : null;
  dropPrefetch();
  return ahead ?? requestListing(path, true);
}

// The first rows of a listing are the first rows shown only in the native order: by name,
// ascending, folders first.
function showsNativeOrder(view: ViewOptions): boolean {
  return view.sort.column === 'name' && view.sort.direction === 'asc' && (view.foldersFirst ?? true);
}

// Folders that may not exist yet and then read as empty (the trash before its first use).
export const folderMayBeMissing = new Set<string>();

const NO_SIZES: ReadonlyMap<string, number> = new Map();

export class FolderTab {
  readonly id = nextTabId++;
  path = $state('');
  state = $state<LoadState>('loading');
  error = $state<string | null>(null);
  timedOut = $state(false);
  slow = $state(false);
  filter = $state('');
  // The listing as the native side answered it; replaced whole, never made deeply reactive.
  entries = $state.raw<DirEntry[]>([]);
  // The first entries of the listing being loaded, shown until it arrives; `entries` keeps the
  // last whole listing meanwhile.
  firstRows = $state.raw<DirEntry[] | null>(null);
  // Item counts and sizes of the listed folders, filled in place as they arrive; readers depend
  // on `factsVersion`, so a batch costs one update, not a copy of the maps.
  private counts = new Map<string, number>();
  private sizes = new Map<string, number>();
  private factsVersion = $state(0);
  get itemCounts(): ReadonlyMap<string, number> {
    void this.factsVersion;
    return this.counts;
  }
  get dirSizes(): ReadonlyMap<string, number> {
    void this.factsVersion;
    return this.sizeMode === 'off' ? NO_SIZES : this.sizes;
  }
  // Bumped on every selection change, since the selection is a plain object.
  selectionVersion = $state(0);
  back = $state.raw<string[]>([]);
  forward = $state.raw<string[]>([]);
  scrollTop = 0;
  // Set when the cursor row must be scrolled into view.
  revealCursor = false;
  // A scroll position the listing should take (going back to a folder).
  scrollRequest = $state<number | null>(null);
  // Where each folder of the history was left: scroll position and cursor.
  private left = new Map<string, { scrollTop: number; cursor: string | null }>();
  private restoreNext: { scrollTop: number; cursor: string | null } | null = null;

  readonly selection = new Selection();
  private generation = 0;
  private watched: string | null = null;
  private pinned: string[] = [];
  private refreshTimer: ReturnType<typeof setTimeout> | null = null;
  // A live reload is running; `dirty` asks for one more when it ends (changes kept coming).
  private reloading = false;
  private dirty = false;
  private slowTimer: ReturnType<typeof setTimeout> | null = null;
  // Restores selection and scroll after a reload of the same folder.
  private keepOnReload = false;
  onVisit: (path: string) => void = () => {};
  onScrollRestore: (top: number) => void = () => {};

  constructor(path: string) {
    this.path = path;
  }

  shown(view: ViewOptions): readonly DirEntry[] {
    if (this.firstRows) return showsNativeOrder(view) ? filterEntries(this.firstRows, view.showHidden, this.filter) : [];
    const filtered = filterEntries(this.entries, view.showHidden, this.filter);
    return sortEntries(filtered, view.sort, view.sort.column === 'size' ? this.dirSizes : undefined, view.foldersFirst ?? true);
  }

  touchSelection(): void {
    this.selectionVersion++;
  }

  canGoUp(): boolean {
    return parentOf(this.path) !== null;
  }

  // Opens `path`, recording the current folder in the history.
  navigate(path: string): void {
    if (path === this.path && this.state !== 'error') return;
    if (this.path) this.back = [...this.back, this.path];
    this.forward = [];
    this.open(path, false);
  }

  goBack(): void {
    const prev = this.back.at(-1);
    if (prev === undefined) return;
    this.back = this.back.slice(0, -1);
    this.forward = [...this.forward, this.path];
    this.openFromHistory(prev);
  }

  goForward(): void {
    const next = this.forward.at(-1);
    if (next === undefined) return;
    this.forward = this.forward.slice(0, -1);
    this.back = [...this.back, this.path];
    this.openFromHistory(next);
  }

  goUp(): void {
    const parent = parentOf(this.path);
    if (parent !== null) {
      const child = this.path;
      this.navigate(parent);
      this.focusAfterLoad = child;
    }
  }

  private openFromHistory(path: string): void {
    const restore = this.left.get(path) ?? null;
    this.open(path, false);
    this.restoreNext = restore;
  }

  // After going up, the folder we came from gets the cursor.
  focusAfterLoad: string | null = null;

  refresh(): void {
    this.open(this.path, true);
  }

  // Loads `path`; `keep` keeps selection and scroll (a refresh or a live update).
  open(path: string, keep: boolean): void {
    const gen = ++this.generation;
    this.firstRows = null;
    const changed = path !== this.path;
    if (changed && this.path && this.state === 'ready') {
      this.left.set(this.path, { scrollTop: this.scrollTop, cursor: this.selection.cursor });
      if (this.left.size > 64) this.left.delete(this.left.keys().next().value!);
    }
    this.restoreNext = null;
    if (changed || !keep) this.leave();
    this.path = path;
    this.keepOnReload = keep && !changed;
    if (!this.keepOnReload) {
      this.state = 'loading';
      this.error = null;
      this.timedOut = false;
      this.filter = changed ? '' : this.filter;
      this.selection.clear();
      this.selection.cursor = null;
      this.touchSelection();
      this.scrollTop = 0;
    }
    this.slow = false;
    if (this.slowTimer) clearTimeout(this.slowTimer);
    this.slowTimer = setTimeout(() => {
      if (gen === this.generation && this.state === 'loading') this.slow = true;
    }, 1500);
    void this.load(path, gen);
  }

  private async load(path: string, gen: number): Promise<void> {
    this.reloading = this.keepOnReload;
    try {
      // A reload asks again: what was fetched ahead may be older than the change.
      const pending = this.keepOnReload ? requestListing(path, false) : takeListing(path);
      if (!this.keepOnReload) {
        const early = (entries: DirEntry[]) => {
          if (gen !== this.generation || this.state !== 'loading') return;
          performance.mark('listing-first-rows');
          this.firstRows = entries;
        };
        if (pending.first) early(pending.first);
        pending.onFirst = early;
      }
      const result = await pending.answer;
      performance.mark('listing-answered');
      if (gen !== this.generation) return;
      const keep = this.keepOnReload;
      this.firstRows = null;
      this.entries = result.entries;
      if (!keep) {
        this.counts = new Map();
        this.sizes = new Map();
        this.factsVersion++;
      }
      this.state = 'ready';
      this.error = null;
      this.timedOut = false;
      this.slow = false;
      if (!keep) {
        this.onVisit(path);
        const restore = this.restoreNext;
        this.restoreNext = null;
        if (restore) {
          if (restore.cursor && result.entries.some((e) => e.path === restore.cursor)) {
            this.selection.cursor = restore.cursor;
            this.selection.anchor = restore.cursor;
            this.selection.selected = new Set([restore.cursor]);
            this.touchSelection();
          }
          this.scrollRequest = restore.scrollTop;
        }
        const focus = this.focusAfterLoad;
        this.focusAfterLoad = null;
        if (focus && result.entries.some((e) => e.path === focus)) {
          this.selection.selected = new Set([focus]);
          this.selection.anchor = focus;
          this.selection.cursor = focus;
          this.revealCursor = true;
          this.touchSelection();
        }
      }
      void this.watch(path, gen);
      // Counts and sizes are asked for once the rows are up: picking the folders out of a large
      // listing would hold up its first rows.
      setTimeout(() => {
        if (gen !== this.generation) return;
        void this.fetchCounts(result.entries, gen);
        if (this.sizeMode === 'all') void this.fetchSizes(result.entries, gen);
        else if (this.sizeMode === 'visible') this.syncVisibleSoon(!keep);
      }, 0);
    } catch (e) {
      if (gen !== this.generation) return;
      this.firstRows = null;
      const text = e instanceof IpcError ? e.message : String(e);
      if (folderMayBeMissing.has(path) && /does not exist/.test(text)) {
        this.entries = [];
        this.state = 'ready';
        this.error = null;
        this.timedOut = false;
        this.slow = false;
        return;
      }
      if (this.keepOnReload && this.state === 'ready' && /does not exist/.test(text) === false) {
        // A live reload that failed keeps the listing shown.
        return;
      }
      this.entries = [];
      this.state = 'error';
      this.error = text;
      this.timedOut = /timed out/i.test(text);
      this.slow = false;
    } finally {
      if (gen === this.generation) {
        if (this.slowTimer) clearTimeout(this.slowTimer);
        this.slowTimer = null;
        this.reloading = false;
        if (this.dirty && this.watched === path) {
          this.dirty = false;
          this.open(path, true);
        }
      }
    }
  }

  private async watch(path: string, gen: number): Promise<void> {
    if (this.watched === path) return;
    try {
      await ipc.watchDirectory(path);
      if (gen !== this.generation || this.path !== path) {
        void ipc.unwatchDirectory(path).catch(() => {});
        return;
      }
      this.watched = path;
    } catch {
      // Without a watch the folder still works; F5 refreshes it.
    }
  }

  // A "dir-change" of some folder: reload ours (once per burst) when it is the one.
  handleChange(e: DirChangeEvent): void {
    if (this.watched === null || e.watchedPath !== this.watched) return;
    if (this.refreshTimer) return;
    this.refreshTimer = setTimeout(() => {
      this.refreshTimer = null;
      if (this.watched !== e.watchedPath) return;
      if (this.reloading || this.state === 'loading') this.dirty = true;
      else this.open(this.path, true);
    }, 120);
  }

  handleSize(r: DirSizeResult): void {
    if (r.status !== 'Complete' || !this.pinned.includes(r.path)) return;
    if (this.sizes.get(r.path) === r.size) return;
    this.sizes.set(r.path, r.size);
    this.factsVersion++;
  }

  private async fetchCounts(entries: DirEntry[], gen: number): Promise<void> {
    const dirs = entries.filter((e) => e.is_dir).slice(0, MAX_COUNTED).map((e) => e.path);
    for (let i = 0; i < dirs.length; i += COUNT_CHUNK) {
      if (gen !== this.generation) return;
      try {
        const counts = await ipc.getDirItemCountsBatch(dirs.slice(i, i + COUNT_CHUNK), false);
        if (gen !== this.generation) return;
        for (const c of counts) this.counts.set(c.path, c.item_count);
        this.factsVersion++;
      } catch {
        return;
      }
    }
  }

  // Folder sizes, a few folders at a time; pinned so that leaving the folder cancels them.
  private async fetchSizes(entries: DirEntry[], gen: number): Promise<void> {
    const dirs = entries.filter((e) => e.is_dir && !e.is_symlink).slice(0, MAX_SIZED).map((e) => e.path);
    // Pin the new set before unpinning the old one, so a reload does not cancel what both hold.
    const old = this.pinned;
    this.pinned = [];
    try {
      if (dirs.length) await ipc.pinDirSizes(dirs);
      this.pinned = dirs;
    } catch {
      /* sizes stay unknown */
    }
    if (old.length) void ipc.unpinDirSizes(old).catch(() => {});
    if (this.pinned.length === 0) return;
    if (gen !== this.generation) return;
    for (let i = 0; i < dirs.length; i += SIZE_CHUNK) {
      if (gen !== this.generation) return;
      try {
        const sizes = await ipc.getDirSizesBatch(dirs.slice(i, i + SIZE_CHUNK), { requirePin: true });
        if (gen !== this.generation) return;
        for (const s of sizes) if (s.status === 'Complete') this.sizes.set(s.path, s.size);
        this.factsVersion++;
      } catch {
        return;
      }
    }
  }

  // Folder sizes: of every folder listed ('all', needed to sort by size), of the folders in view
  // only ('visible'), or none ('off').
  sizeMode: 'all' | 'visible' | 'off' = 'all';
  private inView: string[] = [];
  private syncTimer: ReturnType<typeof setTimeout> | null = null;

  setSizeMode(mode: 'all' | 'visible' | 'off'): void {
    if (mode === this.sizeMode) return;
    this.sizeMode = mode;
    this.factsVersion++;
    if (mode === 'all') {
      if (this.state === 'ready') void this.fetchSizes(this.entries, this.generation);
    } else if (mode === 'visible') {
      this.syncVisibleSoon(false);
    } else if (this.pinned.length) {
      void ipc.unpinDirSizes(this.pinned).catch(() => {});
      this.pinned = [];
    }
  }

  // The listing tells which folders are in view (as it scrolls); in 'visible' mode their sizes
  // are asked for and the folders that left the view are unpinned.
  showFolders(paths: string[]): void {
    // Most scroll frames of a long listing change its rows but not the folders among them.
    if (paths.length === this.inView.length && paths.every((p, i) => p === this.inView[i])) return;
    this.inView = paths;
    if (this.sizeMode === 'visible') this.syncVisibleSoon(false);
  }

  private syncVisibleSoon(fresh: boolean): void {
    if (fresh) this.pinned = [];
    // Gathered to once per task: a scroll frame's several changes make one request.
    if (this.syncTimer) return;
    this.syncTimer = setTimeout(() => {
      this.syncTimer = null;
      void this.syncVisible(this.generation);
    }, 0);
  }

  // The listing's folders whose sizes may be asked for (not links to folders), made once per
  // listing: the folders in view are checked against it as the listing scrolls.
  private folders: { of: readonly DirEntry[]; paths: Set<string> } | null = null;

  private listedFolders(): Set<string> {
    if (this.folders?.of !== this.entries) {
      const paths = new Set<string>();
      for (const e of this.entries) if (e.is_dir && !e.is_symlink) paths.add(e.path);
      this.folders = { of: this.entries, paths };
    }
    return this.folders.paths;
  }

  private async syncVisible(gen: number): Promise<void> {
    if (this.sizeMode !== 'visible' || this.state !== 'ready') return;
    const listed = this.listedFolders();
    const wanted = this.inView.filter((p) => listed.has(p));
    const { pin, unpin } = pinChanges(this.pinned, wanted);
    this.pinned = wanted;
    if (unpin.length) void ipc.unpinDirSizes(unpin).catch(() => {});
    const ask = pin.filter((p) => !this.sizes.has(p));
    if (ask.length === 0) return;
    try {
      await ipc.pinDirSizes(ask);
      for (let i = 0; i < ask.length; i += SIZE_CHUNK) {
        if (gen !== this.generation) return;
        const sizes = await ipc.getDirSizesBatch(ask.slice(i, i + SIZE_CHUNK), { requirePin: true });
        if (gen !== this.generation) return;
        for (const r of sizes) if (r.status === 'Complete') this.sizes.set(r.path, r.size);
        this.factsVersion++;
      }
    } catch {
      /* sizes stay unknown */
    }
  }

  // Stops the watch and the size calculations of the folder being left.
  leave(): void {
    if (this.syncTimer) clearTimeout(this.syncTimer);
    this.syncTimer = null;
    if (this.refreshTimer) clearTimeout(this.refreshTimer);
    this.refreshTimer = null;
    this.dirty = false;
    if (this.watched) {
      void ipc.unwatchDirectory(this.watched).catch(() => {});
      this.watched = null;
    }
    if (this.pinned.length) {
      void ipc.unpinDirSizes(this.pinned).catch(() => {});
      this.pinned = [];
    }
  }

  dispose(): void {
    this.generation++;
    this.leave();
  }
}
