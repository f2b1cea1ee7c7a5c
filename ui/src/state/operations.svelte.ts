// The window's file work: new items, inline rename, delete, undo, the clipboard and the jobs.

import { untrack } from 'svelte';
import * as ipc from '../ipc';
import { IpcError } from '../ipc/bridge';
import type { CopyMoveJobResult, DeleteJobResult, DirEntry, JobProgress, LinkKind, PathResolution, TransferConflict } from '../ipc/types';
import { baseName, join, parentOf } from '../lib/paths';
import { UndoStack, copyUndo, redoSteps, undoSteps, type Done, type Step } from '../lib/operations/undo';
import { applyProgress, finishCopyMove, finishDelete, jobSummary, jobTitle, newJob, newJobId, type Job, type JobKind } from '../lib/operations/jobs';
import { movesIntoItself, toResolutions, type Answer } from '../lib/operations/conflicts';
import { formatSize } from '../lib/format';
import { originalPath, trashInfoPath } from '../lib/operations/trash';
import { ClipboardWatch, EMPTY, type ClipboardContent } from '../lib/operations/clipboard';
import { linkFailures } from '../lib/operations/links';
import { urlFileName, type DropEffect } from '../lib/operations/drop';
import type { FolderTab } from './folder.svelte';
import { ArchiveWork } from './archives.svelte';

// Items our own work took away (deleted, or sent to the trash) or made (put back from the
// trash, copied, extracted, compressed).
export interface ChangedItems {
  removed?: string[];
  arrived?: string[];
}

export interface Editing {
  // The listing the item is in; null for an item shown elsewhere.
  tab: FolderTab | null;
  path: string;
  name: string;
  error: string | null;
  // Further selected items renamed one after the other (Tab).
  queue: string[];
  busy: boolean;
  // An item shown outside the listing (a search hit): `row` finds the row the box covers,
  // `renamed` hears the new path; `place` gives both for the next item of the queue.
  elsewhere?: ElsewhereRow & { place: (path: string) => ElsewhereRow };
}

export interface ElsewhereRow {
  row: string;
  renamed: (to: string) => void;
}

export type Dialog =
  | { kind: 'delete'; paths: string[]; names: string[]; size: number | null }
  | { kind: 'no-trash'; paths: string[]; unavailable: string[] }
  | {
      kind: 'conflict';
      job: 'copy' | 'move' | 'extract';
      sources: string[];
      destination: string;
      conflicts: TransferConflict[];
      index: number;
      answers: Map<string, Answer>;
      rest: boolean;
      // Takes the resolutions in place of a copy or move (an extraction's own job).
      then?: (resolutions: PathResolution[]) => void;
    };

const errText = (e: unknown) => (e instanceof IpcError ? e.message : e instanceof Error ? e.message : String(e));

export const texts = {
  newFolder: 'New folder',
  newFile: 'New file',
  cannotUndo: (why: string) => `This cannot be undone: ${why}`,
  nothingToUndo: 'There is nothing to undo.',
  nothingToPaste: 'The clipboard holds nothing to paste.',
  noFilesToPaste: 'The clipboard holds no files to paste.',
  pastedText: 'Pasted text.txt',
  textTooLarge: 'The text on the clipboard is too large to paste as a file.',
  downloadFailed: (url: string, why: string) => `${url} could not be downloaded: ${why}`,
  intoItself: (name: string) => `“${name}” cannot be moved into itself or one of its own folders.`,
  noOrigin: (name: string) => `Where “${name}” came from is not known, so it cannot be put back.`,
  jobEnded: (title: string, summary: string) => `${title}: ${summary}`,
};

// A free name in `taken`, as "New folder", "New folder (2)", ..., the number before an extension
// ("Pasted text (2).txt").
export function freeName(base: string, taken: ReadonlySet<string>): string {
  if (!taken.has(base)) return base;
  const dot = base.lastIndexOf('.');
  const [stem, ext] = dot > 0 ? [base.slice(0, dot), base.slice(dot)] : [base, ''];
  for (let i = 2; ; i++) {
    const n = `${stem} (${i})${ext}`;
    if (!taken.has(n)) return n;
  }
}

// Clipboard text above this size is not made into a file (it travels as a list of numbers).
export const MAX_PASTED_TEXT = 8 * 1024 * 1024;

export class Operations {
  jobs = $state.raw<Job[]>([]);
  panelOpen = $state(false);
  editing = $state<Editing | null>(null);
  dialog = $state.raw<Dialog | null>(null);
  // Items cut in this window, shown dimmed until pasted or until another program takes the
  // clipboard.
  cut = $state.raw<Set<string>>(new Set());
  // What the clipboard holds: whether Paste can do anything.
  clipboard = $state.raw<ClipboardContent>(EMPTY);
  // The context menu shows at this point of the window (`keyboard`: opened by a key, so its
  // first entry takes the focus); what it is for is kept by the opening state.
  menu = $state<{ x: number; y: number; keyboard?: boolean } | null>(null);
  readonly undo = new UndoStack();
  private offs: (() => void)[] = [];
  private unrecorded = new Set<string>();
  // What each recorded copy job leaves to undo once it ends well.
  private copyPlans = new Map<string, Done>();
  private readonly watch = new ClipboardWatch(
    {
      token: () => ipc.readSystemClipboardChangeToken(),
      files: () => ipc.readSystemClipboardFiles(),
      hasImage: async () => (await ipc.readSystemClipboardImageInfo()) !== null,
      text: () => ipc.readSystemClipboardText(),
    },
    (content, own) => {
      this.clipboard = content;
      if (!own && this.cut.size) this.cut = new Set();
    },
  );

  // Compressing and extracting, whose jobs share the panel.
  readonly archives: ArchiveWork;

  constructor(private readonly notify: (text: string) => void) {
    this.archives = new ArchiveWork(this, notify);
  }

  // Told after our own work changed what folders hold (the folders, any renames or moves, the
  // items it took away and those it put back from the trash), so the search index and the
  // folder-size cache can follow before their next scan.
  onChanged: (folders: string[], moves: { from: string; to: string }[], items?: ChangedItems) => void = () => {};
  // Told of items our own deletes took away (to the trash or for good).
  onRemoved: (paths: string[]) => void = () => {};

  start(): void {
    this.offs.push(
      ipc.onDeleteJobProgress((p) => this.progress(p)),
      ipc.onCopyMoveJobProgress((p) => this.progress(p)),
      ipc.onDeleteJobFinished((r) => this.deleteFinished(r)),
      ipc.onCopyMoveJobFinished((r) => this.copyMoveFinished(r)),
      ipc.onSystemClipboardChanged((token) => void this.watch.changed(token)),
    );
    this.archives.start();
    void ipc
      .ensureSystemClipboardWatcher()
      .catch(() => {})
      .then(() => this.watch.poll());
  }

  stop(): void {
    for (const off of this.offs) off();
    this.offs = [];
    this.archives.stop();
  }

  // New items and rename ------------------------------------------------------------------------

  async newItem(tab: FolderTab, isDirectory: boolean): Promise<void> {
    const path = await this.makeItem(tab, isDirectory ? texts.newFolder : texts.newFile, isDirectory);
    if (!path) return;
    this.undo.push({ kind: 'create', paths: [path] });
    if (await this.appears(tab, path)) this.editAt(tab, path, []);
  }

  // Creates a new item under a free name like `base` in the tab's folder; answers its path, or
  // null once the refusal is shown.
  private async makeItem(tab: FolderTab, base: string, isDirectory: boolean): Promise<string | null> {
    const taken = new Set(tab.entries.map((e) => e.name));
    let name = '';
    let result;
    // The listing may be behind the disk: a taken name is tried again with the next one.
    for (let attempt = 0; attempt < 20; attempt++) {
      name = freeName(base, taken);
      try {
        result = await ipc.createItem(tab.path, name, isDirectory);
      } catch (e) {
        this.notify(errText(e));
        return null;
      }
      if (result.success || !result.error?.startsWith('Path already exists')) break;
      taken.add(name);
    }
    if (!result?.success) {
      this.notify(result?.error ?? name);
      return null;
    }
    this.onChanged([tab.path], []);
    return join(tab.path, name);
  }

  // Waits until the listing shows `paths` (the watcher or a refresh brings them), then selects
  // them, in the same update that shows them, so a click that follows is not undone.
  appears(tab: FolderTab, paths: string | string[]): Promise<boolean> {
    const wanted = typeof paths === 'string' ? [paths] : paths;
    tab.refresh();
    return new Promise((resolve) => {
      let stop: (() => void) | null = null;
      const timer = setTimeout(() => finish(false), 5000);
      const finish = (found: boolean) => {
        clearTimeout(timer);
        queueMicrotask(() => stop?.());
        resolve(found);
      };
      stop = $effect.root(() => {
        $effect(() => {
          const shown = new Set(tab.entries.map((e) => e.path));
          if (!wanted.every((p) => shown.has(p))) return;
          untrack(() => {
            tab.selection.selected = new Set(wanted);
            tab.selection.anchor = wanted[0]!;
            tab.selection.cursor = wanted[0]!;
            tab.revealCursor = true;
            tab.touchSelection();
          });
          finish(true);
        });
      });
    });
  }

  beginRename(tab: FolderTab, shown: readonly DirEntry[]): void {
    const sel = shown.filter((e) => tab.selection.isSelected(e.path)).map((e) => e.path);
    const first = sel[0] ?? tab.selection.cursor;
    if (!first) return;
    this.editAt(tab, first, sel.slice(1));
  }

  // Renames items shown outside the listing (search hits), in a box over each one's row in turn.
  beginRenameElsewhere(paths: readonly string[], place: (path: string) => ElsewhereRow): void {
    const [first, ...rest] = paths;
    if (first !== undefined) this.editElsewhere(first, rest, place);
  }

  private editElsewhere(path: string, queue: string[], place: (path: string) => ElsewhereRow): void {
    this.editing = { tab: null, path, name: baseName(path), error: null, queue, busy: false, elsewhere: { ...place(path), place } };
  }

  private editAt(tab: FolderTab, path: string, queue: string[]): void {
    this.editing = { tab, path, name: baseName(path), error: null, queue, busy: false };
  }

  // Gives the item being edited the name `value`; `next` goes on with the next selected item.
  async commitRename(value: string, next = false): Promise<void> {
    let ed = this.editing;
    if (!ed || ed.busy) return;
    if (value !== ed.name) {
      this.editing = { ...ed, busy: true, error: null };
      let result;
      try {
        result = await ipc.renameItem(ed.path, value);
      } catch (e) {
        result = { success: false, error: errText(e) };
      }
      if (this.editing?.path !== ed.path) return;
      if (!result.success) {
        this.editing = { ...ed, busy: false, error: result.error ?? value };
        return;
      }
      const to = join(parentOf(ed.path) ?? '/', value);
      this.undo.push({ kind: 'rename', from: ed.path, to });
      this.onChanged([parentOf(to) ?? '/'], [{ from: ed.path, to }]);
      if (ed.elsewhere) ed.elsewhere.renamed(to);
      else if (ed.tab && (!next || ed.queue.length === 0)) void this.appears(ed.tab, to);
      // Items still to rename that lay inside a renamed folder are now below its new name.
      const from = ed.path;
      ed = { ...ed, queue: ed.queue.map((p) => (p === from || p.startsWith(`${from}/`) ? to + p.slice(from.length) : p)) };
    }
    const [following, ...rest] = ed.queue;
    if (next && following && ed.tab) this.editAt(ed.tab, following, rest);
    else if (next && following && ed.elsewhere) this.editElsewhere(following, rest, ed.elsewhere.place);
    else this.editing = null;
  }

  cancelRename(): void {
    this.editing = null;
  }

  // Delete ----------------------------------------------------------------------------------------

  async delete(tab: FolderTab, shown: readonly DirEntry[], permanently: boolean): Promise<void> {
    const items = shown.filter((e) => tab.selection.isSelected(e.path));
    await this.deleteItems(items, permanently, (p) => tab.dirSizes.get(p));
  }

  // Deletes `items`, wherever they lie (a listing's selection or search hits); `dirSize` gives
  // a folder's known size for the confirmation.
  async deleteItems(items: readonly DirEntry[], permanently: boolean, dirSize: (path: string) => number | undefined = () => undefined): Promise<void> {
    if (items.length === 0) return;
    const paths = items.map((e) => e.path);
    if (permanently) {
      let size: number | null = 0;
      for (const e of items) {
        const s = e.is_dir ? dirSize(e.path) : e.size;
        size = s === undefined || size === null ? null : size + s;
      }
      this.dialog = { kind: 'delete', paths, names: items.map((e) => e.name), size };
      return;
    }
    let unavailable: string[] = [];
    try {
      unavailable = await ipc.recycleBinUnavailablePaths(paths);
    } catch {
      unavailable = [];
    }
    if (unavailable.length) {
      this.dialog = { kind: 'no-trash', paths, unavailable };
      return;
    }
    this.startDelete(paths, true);
  }

  // Items dropped on the trash: to the trash, after saying which cannot go there.
  async trashPaths(paths: string[]): Promise<void> {
    if (paths.length === 0) return;
    const unavailable = await ipc.recycleBinUnavailablePaths(paths).catch(() => []);
    if (unavailable.length) this.dialog = { kind: 'no-trash', paths, unavailable };
    else this.startDelete(paths, true);
  }

  deleteSummary(d: Extract<Dialog, { kind: 'delete' }>): string {
    const n = d.paths.length;
    const first = d.names.slice(0, 3).map((x) => `“${x}”`).join(', ');
    const more = n > 3 ? ` and ${(n - 3).toLocaleString('en')} more` : '';
    const size = d.size !== null && d.size > 0 ? ` (${formatSize(d.size)})` : '';
    return `${first}${more}${size}`;
  }

  // Answers of the delete dialogs.
  confirmDelete(): void {
    const d = this.dialog;
    this.dialog = null;
    if (d?.kind === 'delete') this.startDelete(d.paths, false);
  }

  // Items without a trash: delete those for good (`forGood`) or leave them, trashing the rest.
  answerNoTrash(forGood: boolean): void {
    const d = this.dialog;
    this.dialog = null;
    if (d?.kind !== 'no-trash') return;
    const rest = d.paths.filter((p) => !d.unavailable.includes(p));
    if (rest.length) this.startDelete(rest, true);
    if (forGood) this.startDelete(d.unavailable, false);
  }

  notifyError(e: unknown): void {
    this.notify(errText(e));
  }

  closeDialog(): void {
    this.dialog = null;
  }

  // `record`: the job goes on the undo stack (not when it is itself an undo or redo).
  startDelete(paths: string[], useTrash: boolean, record = true): void {
    const kind: JobKind = useTrash ? 'trash' : 'delete';
    const id = newJobId(kind);
    if (!record) this.unrecorded.add(id);
    this.addJob(newJob(id, kind, paths, null, Date.now()));
    ipc.startDeleteJob(paths, useTrash, id).catch((e) => this.jobRefused(id, errText(e)));
  }

  // Copy, cut and paste -------------------------------------------------------------------------

  async toClipboard(tab: FolderTab, shown: readonly DirEntry[], operation: 'copy' | 'move'): Promise<void> {
    await this.pathsToClipboard(shown.filter((e) => tab.selection.isSelected(e.path)).map((e) => e.path), operation);
  }

  async pathsToClipboard(paths: string[], operation: 'copy' | 'move'): Promise<void> {
    if (paths.length === 0) return;
    try {
      await this.watch.write(() => ipc.setSystemClipboardFiles(paths, operation));
      this.cut = operation === 'move' ? new Set(paths) : new Set();
    } catch (e) {
      this.notify(errText(e));
    }
  }

  // "Copy path": the selected items' paths as text, one a line.
  async copyPaths(tab: FolderTab, shown: readonly DirEntry[]): Promise<void> {
    const paths = shown.filter((e) => tab.selection.isSelected(e.path)).map((e) => e.path);
    await this.copyPathText(paths.length ? paths : [tab.path]);
  }

  async copyPathText(paths: string[]): Promise<void> {
    try {
      await ipc.clipboardService.writeText(paths.join('\n'));
    } catch (e) {
      this.notify(errText(e));
    }
  }

  // Pastes into the tab's folder: files copied or cut (here or in another program); else a
  // picture or a text on the clipboard, as a new file. `intoNewFolder`: files go into a new
  // folder made for them.
  async paste(tab: FolderTab, intoNewFolder = false): Promise<void> {
    let list;
    try {
      list = await ipc.readSystemClipboardFiles();
    } catch (e) {
      this.notify(errText(e));
      return;
    }
    const sources = list.paths.map((p) => p.replace(/\\/g, '/'));
    if (sources.length) {
      const destination = intoNewFolder ? await this.newFolderFor(tab) : tab.path;
      if (destination) await this.transfer(list.operation, sources, destination);
      return;
    }
    if (intoNewFolder) this.notify(texts.noFilesToPaste);
    else if (!(await this.pasteImage(tab)) && !(await this.pasteText(tab))) this.notify(texts.nothingToPaste);
  }

  // A new, empty folder under a free name, made with `ensure_directory` and selected.
  private async newFolderFor(tab: FolderTab): Promise<string | null> {
    const taken = new Set(tab.entries.map((e) => e.name));
    for (let attempt = 0; attempt < 20; attempt++) {
      const name = freeName(texts.newFolder, taken);
      const path = join(tab.path, name);
      taken.add(name);
      // ensure_directory takes an existing folder as it is: the name must be free on disk.
      if (await ipc.pathExists(path).catch(() => true)) continue;
      try {
        const r = await ipc.ensureDirectory(path);
        if (!r.success) {
          this.notify(r.error ?? path);
          return null;
        }
      } catch (e) {
        this.notify(errText(e));
        return null;
      }
      this.undo.push({ kind: 'create', paths: [path] });
      void this.appears(tab, path);
      return path;
    }
    this.notify(texts.newFolder);
    return null;
  }

  // A picture on the clipboard becomes "clipboard-image.png" (or a free variant) in the folder,
  // then named inline. False when the clipboard holds no picture.
  private async pasteImage(tab: FolderTab): Promise<boolean> {
    try {
      let result = await ipc.pasteSystemClipboardImage(tab.path);
      // The direct paste only checks the folder: the picture is saved first, then copied in.
      if (!result.success && result.error === 'Clipboard image must be saved before paste') {
        const saved = await ipc.saveSystemClipboardImageToTemp();
        if (!saved) return false;
        result = await ipc.pasteSavedClipboardImage(saved.path, tab.path);
      }
      if (!result.success || !result.path) {
        this.notify(result.error ?? tab.path);
        return true;
      }
      const path = result.path.replace(/\\/g, '/');
      this.undo.push({ kind: 'create', paths: [path] });
      if (await this.appears(tab, path)) this.editAt(tab, path, []);
    } catch (e) {
      this.notify(errText(e));
    }
    return true;
  }

  // Text on the clipboard becomes a new text file, then named inline. False when there is none.
  private async pasteText(tab: FolderTab): Promise<boolean> {
    const text = await ipc.readSystemClipboardText().catch(() => '');
    if (!text) return false;
    const bytes = new TextEncoder().encode(text);
    if (bytes.length > MAX_PASTED_TEXT) {
      this.notify(texts.textTooLarge);
      return true;
    }
    // Made empty first under a free name, so the write never lands on an existing file.
    const path = await this.makeItem(tab, texts.pastedText, false);
    if (!path) return true;
    this.undo.push({ kind: 'create', paths: [path] });
    try {
      await ipc.writeFileBinary(path, Array.from(bytes));
    } catch (e) {
      this.notify(errText(e));
    }
    if (await this.appears(tab, path)) this.editAt(tab, path, []);
    return true;
  }

  // Drops -------------------------------------------------------------------------------------------

  // Carries out a drop; `tab`, when it shows the target, selects what the drop made there.
  async drop(effect: DropEffect, sources: string[], target: string, tab?: FolderTab): Promise<void> {
    if (effect === 'trash') await this.trashPaths(sources);
    else if (effect === 'link') await this.linkInto(sources, target, 'symlink', tab);
    else await this.transfer(effect, sources, target);
  }

  // Links dropped from a browser: each downloaded into `target` under a free name.
  async download(urls: string[], target: string, tab?: FolderTab): Promise<void> {
    const made: string[] = [];
    for (const url of urls) {
      const base = urlFileName(url);
      // An existing file would be answered as the download: the name must be free.
      const taken = new Set<string>();
      let name = base;
      for (let i = 0; i < 1000 && (await ipc.pathExists(join(target, name)).catch(() => false)); i++) {
        taken.add(name);
        name = freeName(base, taken);
      }
      const path = join(target, name);
      try {
        made.push(await ipc.downloadUrlToPath(url, path));
      } catch (e) {
        this.notify(texts.downloadFailed(url, errText(e)));
      }
    }
    if (made.length === 0) return;
    this.undo.push({ kind: 'create', paths: made });
    if (tab && tab.path === target) void this.appears(tab, made);
  }

  // Links ------------------------------------------------------------------------------------------

  // Links of `kind` to the selected items, made in the tab's folder under the native side's free
  // names, then selected.
  async createLinks(tab: FolderTab, shown: readonly DirEntry[], kind: LinkKind): Promise<void> {
    const sources = shown.filter((e) => tab.selection.isSelected(e.path)).map((e) => e.path);
    if (sources.length) await this.linkInto(sources, tab.path, kind, tab);
  }

  // Links to `sources` in `destination`; `tab`, when it shows the destination, selects them.
  async linkInto(sources: string[], destination: string, kind: LinkKind, tab?: FolderTab): Promise<void> {
    let result;
    try {
      result = await ipc.createLinks(sources, destination, kind);
    } catch (e) {
      this.notify(errText(e));
      return;
    }
    for (const text of linkFailures(result)) this.notify(text);
    if (result.createdPaths.length === 0) return;
    this.undo.push({ kind: 'create', paths: result.createdPaths });
    if (tab && tab.path === destination) void this.appears(tab, result.createdPaths);
  }

  // A copy or move: refused in plain words when it cannot work, asked about when it clashes.
  async transfer(kind: 'copy' | 'move', sources: string[], destination: string): Promise<void> {
    if (kind === 'move') {
      const inside = movesIntoItself(sources, destination);
      if (inside) {
        this.notify(texts.intoItself(baseName(inside)));
        return;
      }
      // Items already in the folder stay where they are.
      sources = sources.filter((s) => parentOf(s) !== destination);
      if (sources.length === 0) return;
    }
    let conflicts: TransferConflict[] = [];
    try {
      // A copy into the item's own folder always gets a free name: no clash to ask about.
      const elsewhere = sources.filter((s) => parentOf(s) !== destination);
      if (elsewhere.length) conflicts = await ipc.checkConflicts(elsewhere, destination);
    } catch (e) {
      this.notify(errText(e));
      return;
    }
    if (conflicts.length) {
      this.dialog = { kind: 'conflict', job: kind, sources, destination, conflicts, index: 0, answers: new Map(), rest: false };
      return;
    }
    this.startTransfer(kind, sources, destination, null);
  }

  // The answer to the clash shown; with `forRest` it holds for every clash left.
  answerConflict(answer: Answer, forRest: boolean): void {
    const d = this.dialog;
    if (d?.kind !== 'conflict') return;
    const c = d.conflicts[d.index]!;
    const answers = new Map(d.answers).set(c.destination_path, answer);
    if (!forRest && d.index + 1 < d.conflicts.length) {
      this.dialog = { ...d, answers, index: d.index + 1 };
      return;
    }
    this.dialog = null;
    const resolutions = toResolutions(d.conflicts, answers, forRest ? answer : null);
    if (d.then) d.then(resolutions);
    else if (d.job !== 'extract') this.startTransfer(d.job, d.sources, d.destination, resolutions);
  }

  startTransfer(kind: 'copy' | 'move', sources: string[], destination: string, resolutions: PathResolution[] | null, record = true): void {
    const id = newJobId(kind);
    if (!record) this.unrecorded.add(id);
    else if (kind === 'copy') this.copyPlans.set(id, copyUndo(sources, destination, resolutions));
    this.addJob(newJob(id, kind, sources, destination, Date.now()));
    ipc
      .startCopyMoveJob({ kind, sourcePaths: sources, destinationPath: destination, perPathResolutions: resolutions, jobId: id })
      .catch((e) => this.jobRefused(id, errText(e)));
  }

  // Jobs ------------------------------------------------------------------------------------------

  addJob(job: Job): void {
    // Finished jobs beyond the last few leave the panel.
    const finished = this.jobs.filter((j) => j.state !== 'running');
    const drop = new Set(finished.slice(0, Math.max(0, finished.length - 3)));
    this.jobs = [...this.jobs.filter((j) => !drop.has(j)), job];
    this.panelOpen = true;
  }

  update(id: string, f: (j: Job) => Job): Job | undefined {
    let found: Job | undefined;
    this.jobs = this.jobs.map((j) => (j.id === id ? (found = f(j)) : j));
    return found;
  }

  progress(p: JobProgress): void {
    this.update(p.jobId, (j) => applyProgress(j, p, Date.now()));
  }

  private jobRefused(id: string, text: string): void {
    const job = this.update(id, (j) => ({ ...j, state: 'failed', error: text, failures: j.sources.map((path) => ({ path, text })) }));
    if (job) this.ended(job);
  }

  private deleteFinished(r: DeleteJobResult): void {
    const job = this.update(r.jobId, (j) => (j.state === 'running' ? finishDelete(j, r) : j));
    if (!job) return;
    if (job.kind === 'trash' && job.deletedPaths.length && !this.unrecorded.delete(job.id)) this.undo.push({ kind: 'trash', paths: job.deletedPaths });
    if (job.deletedPaths.length) {
      this.onRemoved(job.deletedPaths);
      this.onChanged(job.deletedPaths.map((p) => parentOf(p) ?? '/'), [], { removed: job.deletedPaths });
    }
    this.ended(job);
  }

  private copyMoveFinished(r: CopyMoveJobResult): void {
    const job = this.update(r.jobId, (j) => (j.state === 'running' ? finishCopyMove(j, r) : j));
    if (!job) return;
    const plan = this.copyPlans.get(job.id);
    this.copyPlans.delete(job.id);
    if (job.kind === 'copy' && !this.unrecorded.delete(job.id)) {
      const failedWhy = 'the copy did not finish.';
      this.undo.push(job.state === 'done' && job.failures.length === 0 && plan ? plan : { kind: 'none', why: failedWhy });
    }
    if (job.kind === 'move') {
      if (job.movedPaths.length && !this.unrecorded.delete(job.id)) this.undo.push({ kind: 'move', moves: job.movedPaths });
      if (this.cut.size && job.sources.some((s) => this.cut.has(s))) {
        this.cut = new Set();
        // Cut items pasted are gone from where the clipboard names them: as other file managers
        // do, the clipboard is emptied, so a second paste does not meet missing files.
        if (job.state === 'done') void this.watch.write(() => ipc.clearSystemClipboardFiles()).catch(() => {});
      }
    }
    // A copy's items, under the names they were given where no clash chose a new one.
    const copied = job.kind === 'copy' && plan?.kind === 'create' ? plan.paths : [];
    this.onChanged(
      [...(job.destination ? [job.destination] : []), ...(job.kind === 'move' ? job.sources.map((p) => parentOf(p) ?? '/') : [])],
      job.movedPaths,
      { arrived: copied },
    );
    this.ended(job);
  }

  ended(job: Job): void {
    if (!this.panelOpen) this.notify(texts.jobEnded(jobTitle(job), jobSummary(job)));
  }

  cancel(id: string): void {
    const job = this.update(id, (j) => ({ ...j, cancelling: true }));
    if (!job) return;
    const call =
      job.kind === 'copy' || job.kind === 'move'
        ? ipc.cancelCopyMoveJob(id)
        : job.kind === 'compress' || job.kind === 'extract'
          ? ipc.cancelArchiveJob(id)
          : ipc.cancelDeleteJob(id);
    void call.catch(() => false);
  }

  clearFinished(): void {
    this.jobs = this.jobs.filter((j) => j.state === 'running');
    if (this.jobs.length === 0) this.panelOpen = false;
  }

  get running(): number {
    return this.jobs.filter((j) => j.state === 'running').length;
  }

  // The trash ------------------------------------------------------------------------------------

  // Puts the selected items of the trash view back where they came from.
  async restore(tab: FolderTab, shown: readonly DirEntry[]): Promise<void> {
    const items = shown.filter((e) => tab.selection.isSelected(e.path));
    const origins: string[] = [];
    for (const e of items) {
      const info = trashInfoPath(e.path);
      let origin: string | null = null;
      try {
        if (info) origin = originalPath(new TextDecoder().decode(new Uint8Array((await ipc.readTextPreview(info, 64 * 1024)).bytes)));
      } catch {
        origin = null;
      }
      if (!origin) {
        this.notify(texts.noOrigin(e.name));
        return;
      }
      origins.push(origin);
    }
    if (origins.length === 0) return;
    try {
      await ipc.restoreTrashedItems(origins);
      this.restored(origins);
      this.undo.push({ kind: 'create', paths: origins });
      tab.refresh();
    } catch (e) {
      this.notify(errText(e));
    }
  }

  private restored(paths: string[]): void {
    this.onChanged(paths.map((p) => parentOf(p) ?? '/'), [], { arrived: paths });
  }

  // Undo and redo ---------------------------------------------------------------------------------

  async undoLast(): Promise<void> {
    const d = this.undo.takeUndo();
    if (!d) {
      this.notify(texts.nothingToUndo);
      return;
    }
    const steps = undoSteps(d);
    if (steps === null) {
      this.notify(texts.cannotUndo(d.kind === 'none' ? d.why : ''));
      return;
    }
    const failed = await this.run(steps);
    if (failed) {
      this.undo.clear();
      this.notify(texts.cannotUndo(failed));
    } else this.undo.pushUndone(d);
  }

  async redoLast(): Promise<void> {
    const d = this.undo.takeRedo();
    if (!d) return;
    const failed = await this.run(redoSteps(d) ?? []);
    if (failed) {
      this.undo.clear();
      this.notify(texts.cannotUndo(failed));
    } else this.undo.redone(d);
  }

  // Runs the steps in order; answers the first failure's text, or null.
  private async run(steps: Step[]): Promise<string | null> {
    for (const s of steps) {
      try {
        switch (s.op) {
          case 'rename': {
            const r = await ipc.renameItem(s.sourcePath, s.newName);
            if (!r.success) return r.error ?? s.sourcePath;
            const to = join(parentOf(s.sourcePath) ?? '/', s.newName);
            this.onChanged([parentOf(to) ?? '/'], [{ from: s.sourcePath, to }]);
            break;
          }
          case 'restore':
            await ipc.restoreTrashedItems(s.paths);
            this.restored(s.paths);
            break;
          case 'trash':
            this.startDelete(s.paths, true, false);
            break;
          case 'move':
            this.startTransfer('move', s.sourcePaths, s.destinationPath, [], false);
            break;
        }
      } catch (e) {
        return errText(e);
      }
    }
    return null;
  }
}
