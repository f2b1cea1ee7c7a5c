// The global search of the window: the query and its hits, the index status and the scans.

import { untrack } from 'svelte';
import * as ipc from '../ipc';
import type { FolderTab } from './folder.svelte';
import type { GlobalSearchHit, GlobalSearchStatus } from '../ipc/search';
import { QueryRunner } from '../lib/search/query';
import { StatusPoller } from '../lib/search/poll';
import { parentOf } from '../lib/paths';
import { renamedHits } from '../lib/search/renamed';
import type { SearchSettings } from './settings';

export type KindFilter = 'all' | 'files' | 'folders';

// Hits asked for per drive root, in the native side's order: a keystroke asks for a screenful
// and a margin (a small answer crosses the bridge in one piece: 40 hits of long paths stay under
// the 16 KiB the window's bridge carries in its answer script), and the rows in sight nearing the
// end of a cut answer ask for more, up to HIT_LIMIT.
export const FIRST_HITS = 40;
export const HIT_LIMIT = 300;
// How long an answer may take before the window says it is searching.
export const SLOW_MS = 150;

// The paths of the indexing that waits for the running one.
interface IndexBatch {
  folders: Set<string>;
  gone: Set<string>;
  arrived: Set<string>;
  run: Promise<void>;
}

export class SearchState {
  // The search field's text; the window shows hits while it is not empty.
  text = $state('');
  // The search view is shown (the field was entered), even before anything is typed.
  open = $state(false);
  kind = $state<KindFilter>('all');
  // Only hits under this root, or every hit.
  root = $state<string | null>(null);
  hits = $state.raw<GlobalSearchHit[] | null>(null);
  // The text the hits answer.
  answered = $state('');
  error = $state<string | null>(null);
  status = $state.raw<GlobalSearchStatus | null>(null);
  statusError = $state<string | null>(null);
  // The setup panel (what to index) is open.
  setupOpen = $state(false);
  busy = $state(false);
  // An answer awaited longer than SLOW_MS: only then does the window say it is searching, so a
  // quick answer replaces the hits without a word flashing in between.
  slow = $state(false);
  private slowTimer: ReturnType<typeof setTimeout> | null = null;
  // The most hits the answer shown was asked for; an answer that holds that many may have more.
  answeredLimit = $state(FIRST_HITS);
  // The most hits the next ask asks for.
  private limit = FIRST_HITS;
  private askedLimit = FIRST_HITS;
  private initialised = false;

  private readonly runner = new QueryRunner<GlobalSearchHit>(
    (q) => {
      // Marks for the search benchmark: when a query leaves and when its answer is shown.
      performance.clearMarks('search-asked');
      performance.mark('search-asked');
      // One ask is under way at a time: its answer is the next one heard.
      this.askedLimit = this.limit;
      return ipc.globalSearchQuery(q, this.queryOptions());
    },
    (a) => {
      performance.clearMarks('search-answered');
      performance.mark('search-answered');
      if (a.text !== this.answered) this.removed = [];
      this.hits = a.hits && this.removed.length ? a.hits.filter((h) => !this.isRemoved(h.path)) : a.hits;
      this.answered = a.text;
      this.answeredLimit = this.askedLimit;
      this.error = a.error;
      this.busy = false;
      this.settle();
    },
  );
  private readonly poller = new StatusPoller<GlobalSearchStatus>(
    () => ipc.globalSearchGetStatus(),
    (s) => this.statusArrived(s),
    (e) => (this.statusError = e instanceof Error ? e.message : String(e)),
  );

  constructor(private readonly settings: () => SearchSettings) {}

  get active(): boolean {
    return this.open || this.text !== '';
  }

  // Hits after the root filter, in the native side's order.
  get shown(): GlobalSearchHit[] {
    const hits = this.hits ?? [];
    const root = this.root;
    if (!root) return hits;
    const prefix = root.endsWith('/') ? root : root + '/';
    return hits.filter((h) => h.path === root || h.path.startsWith(prefix));
  }

  async start(): Promise<void> {
    if (this.initialised) return;
    this.initialised = true;
    try {
      this.statusArrived(await ipc.globalSearchInit());
    } catch (e) {
      this.statusError = e instanceof Error ? e.message : String(e);
    }
    this.poller.start();
  }

  stop(): void {
    this.poller.stop();
    this.runner.cancel();
    this.settle();
  }

  private settle(): void {
    if (this.slowTimer !== null) clearTimeout(this.slowTimer);
    this.slowTimer = null;
    this.slow = false;
  }

  // Whether the hits shown may be fewer than the index holds: the answer was full and more may
  // still be asked for.
  get more(): boolean {
    return !!this.hits && this.hits.length >= this.answeredLimit && this.answered === this.text;
  }

  type(text: string): void {
    this.text = text;
    if (text !== '') this.open = true;
    this.busy = text.trim() !== '';
    this.limit = FIRST_HITS;
    if (this.busy && this.slowTimer === null && !this.slow) {
      this.slowTimer = setTimeout(() => {
        this.slowTimer = null;
        if (this.busy) this.slow = true;
      }, SLOW_MS);
    }
    this.runner.type(text);
  }

  // Asks the text shown again for more hits (the list was scrolled near its end); the hits in
  // sight stay as they are until the longer answer replaces them.
  showMore(): void {
    if (!this.more || this.limit >= HIT_LIMIT || this.limit > this.answeredLimit) return;
    this.limit = Math.min(HIT_LIMIT, this.limit * 2);
    this.runner.rerun(this.text);
  }

  setKind(kind: KindFilter): void {
    this.kind = kind;
    this.runner.rerun(this.text);
  }

  // Leaves the search: the field empties and the folder comes back.
  clear(): void {
    this.type('');
    this.open = false;
    this.setupOpen = false;
  }

  queryOptions(): ipc.GlobalSearchQueryOptions {
    return {
      limit: this.limit,
      include_files: this.kind !== 'folders',
      include_directories: this.kind !== 'files',
      exact_match: false,
      typo_tolerance: this.settings().typoTolerance,
      min_score_threshold: null,
    };
  }

  async startScan(roots = this.settings().roots): Promise<void> {
    const s = this.settings();
    this.statusError = null;
    try {
      await ipc.globalSearchStartScan({
        scan_depth: s.scanDepth,
        ignored_paths: s.ignoredPaths,
        drive_roots: roots,
        parallel_scan: roots.length > 1,
        scan_reason: 'manual',
      });
    } catch (e) {
      this.statusError = e instanceof Error ? e.message : String(e);
    }
    this.poller.now();
  }

  async cancelScan(): Promise<void> {
    try {
      await ipc.globalSearchCancelScan();
    } catch (e) {
      this.statusError = e instanceof Error ? e.message : String(e);
    }
    this.poller.now();
  }

  // After the window's own file work: the folders whose contents changed go into the index now,
  // so new and renamed items are found before the next scan, with the paths that work took away
  // (`gone`: deleted, or the old names of moved and renamed items), so they are no longer found.
  // What `arrived` (moved, renamed or put back) is then indexed as deep as a scan reaches below
  // it. Only paths under the indexed roots, and none while a full scan runs (it will see them).
  // One indexing runs at a time: the index takes one writer. Work asked for while one runs is
  // gathered into the next: each indexing brings the index to what the disk holds then, and a
  // large folder costs the native side a walk of what it indexed below it.
  indexFolders(folders: string[], { gone = [], arrived = [] }: { gone?: string[]; arrived?: string[] } = {}): Promise<void> {
    this.keepHits(arrived);
    let batch = this.nextIndexing;
    if (!batch) {
      const gathered: IndexBatch = { folders: new Set(), gone: new Set(), arrived: new Set(), run: Promise.resolve() };
      gathered.run = this.indexing.then(() => {
        if (this.nextIndexing === gathered) this.nextIndexing = null;
        return this.indexNow([...gathered.folders], [...gathered.gone], [...gathered.arrived]);
      });
      this.indexing = gathered.run.catch(() => {});
      this.nextIndexing = batch = gathered;
    }
    for (const p of folders) batch.folders.add(p);
    for (const p of gone) batch.gone.add(p);
    for (const p of arrived) batch.arrived.add(p);
    return batch.run;
  }

  private async indexNow(folders: string[], gone: string[], arrived: string[]): Promise<void> {
    const s = this.settings();
    const roots = this.status?.indexed_drive_roots.length ? this.status.indexed_drive_roots : s.roots;
    const rootOf = (p: string) => roots.find((r) => p === r || isBelow(p, r));
    const wanted = [...new Set([...folders, ...gone])].filter((p) => rootOf(p) !== undefined);
    if (wanted.length === 0 || this.status?.is_scan_in_progress) return;
    try {
      await ipc.globalSearchIndexPaths({ paths: wanted, scan_depth: 1, ignored_paths: s.ignoredPaths });
    } catch {
      return;
    }
    // The index no longer holds these: its answers need no filtering for them.
    const told = new Set(wanted);
    if (this.removed.some((r) => told.has(r))) this.removed = this.removed.filter((r) => !told.has(r));
    // What a scan would hold below the new places: the levels the scan depth leaves under them.
    let depth = 0;
    const placed: string[] = [];
    for (const p of new Set(arrived)) {
      const root = rootOf(p);
      if (root === undefined) continue;
      const left = s.scanDepth - levelsBelow(p, root);
      if (left < 1) continue;
      placed.push(p);
      depth = Math.max(depth, left);
    }
    if (placed.length) {
      try {
        await ipc.globalSearchIndexPaths({ paths: placed, scan_depth: depth, ignored_paths: s.ignoredPaths });
      } catch {
        // The listing's folders went in; what lies deeper waits for the next scan.
      }
    }
    this.runner.rerun(this.text);
  }

  // Items our own work took away leave the hits at once (with what lay inside them).
  // They stay out of answers to the same text until the index is told: an answer asked before
  // may still hold them.
  dropHits(paths: string[]): void {
    if (paths.length === 0) return;
    this.removed = [...this.removed, ...paths];
    if (!this.hits) return;
    const kept = this.hits.filter((h) => !this.isRemoved(h.path));
    if (kept.length !== this.hits.length) this.hits = kept;
  }

  // An item our own rename moved: its hit shows the new name and path at once, and answers to
  // the same text that still hold the old path leave it out (a name given back is shown again).
  renameHit(from: string, to: string): void {
    this.removed = [...this.removed.filter((d) => d !== to && !d.startsWith(to + '/')), from];
    if (this.hits) this.hits = renamedHits(this.hits, from, to);
  }

  // Items that are there again (put back from the trash, moved or renamed onto a removed path)
  // are no longer kept out of the answers, nor is a removed folder one of them lies in. Other
  // removed items below them stay out.
  keepHits(paths: string[]): void {
    if (paths.length === 0 || this.removed.length === 0) return;
    const back = (r: string) => paths.some((p) => p === r || isBelow(p, r));
    if (this.removed.some(back)) this.removed = this.removed.filter((r) => !back(r));
  }

  private removed: string[] = [];
  private indexing: Promise<void> = Promise.resolve();
  private nextIndexing: IndexBatch | null = null;

  private isRemoved(p: string): boolean {
    return this.removed.some((d) => p === d || isBelow(p, d));
  }

  private statusArrived(s: GlobalSearchStatus): void {
    const was = this.status;
    this.status = s;
    this.statusError = null;
    // A scan that ended brings a new index: the hits shown are asked for again.
    if (was?.is_scan_in_progress && !s.is_scan_in_progress) this.runner.rerun(this.text);
  }
}

// Whether `path` lies below the folder `dir`.
function isBelow(path: string, dir: string): boolean {
  return path.startsWith(dir.endsWith('/') ? dir : dir + '/');
}

// How many levels `path` lies below `root` (1 for an item directly in it).
function levelsBelow(path: string, root: string): number {
  const rest = path.slice(root.length).split('/').filter((part) => part !== '');
  return rest.length;
}

// The folder a hit lies in.
export function hitFolder(h: { path: string }): string {
  return parentOf(h.path) ?? '/';
}

// Selects `path` in `tab` once its listing shows it (after a reveal opened its folder).
export function selectWhenListed(tab: FolderTab, path: string): void {
  let stop: (() => void) | null = null;
  stop = $effect.root(() => {
    $effect(() => {
      if (!tab.entries.some((e) => e.path === path)) return;
      untrack(() => {
        tab.selection.selected = new Set([path]);
        tab.selection.anchor = path;
        tab.selection.cursor = path;
        tab.revealCursor = true;
        tab.touchSelection();
      });
      queueMicrotask(() => stop?.());
    });
  });
  // A folder that never shows it (the item is gone) stops waiting when left.
  setTimeout(() => stop?.(), 15000);
}
