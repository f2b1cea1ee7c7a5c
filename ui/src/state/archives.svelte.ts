// Compressing and extracting: the dialogs' state, the checks before a job, the job in the jobs
// panel, the password asked again after a wrong one, and the result selected afterwards.

import * as ipc from '../ipc';
import { IpcError } from '../ipc/bridge';
import type { ArchiveJobFinished, ArchiveJobRequest } from '../ipc/media';
import type { DirEntry, PathResolution } from '../ipc/types';
import { join, parentOf } from '../lib/paths';
import { newJob, newJobId } from '../lib/operations/jobs';
import { describeArchiveFailure } from '../lib/archive/markers';
import { checkArchiveName, defaultArchiveName, freeArchiveName, insideSources, namedFolder, newNames } from '../lib/archive/model';
import type { FolderTab } from './folder.svelte';
import type { Operations } from './operations.svelte';

export type ExtractTarget = 'here' | 'named' | 'choose';

// One extraction as planned: where, with which password and name encoding, and the answers to
// its clashes (kept when the password is asked again).
export interface ExtractPlan {
  archive: string;
  target: ExtractTarget;
  // The folder the items land in (for "named": the folder named after the archive).
  destination: string;
  password: string | null;
  encoding: string | null;
  resolutions: PathResolution[] | null;
}

export type ArchiveDialog =
  | { kind: 'compress'; sources: DirEntry[]; folder: string; name: string; taken: Set<string>; error: string | null }
  | {
      kind: 'extract-options';
      plan: ExtractPlan;
      needsPassword: boolean;
      // Entry names stored in a legacy encoding: offered with the one the native side found.
      askEncoding: boolean;
      error: string | null;
    };

const errText = (e: unknown) => (e instanceof IpcError ? e.message : e instanceof Error ? e.message : String(e));

interface Running {
  kind: 'compress' | 'extract';
  plan?: ExtractPlan;
  tab: FolderTab;
  // Names in the destination before an extraction, to tell what it added.
  before?: Set<string>;
}

export class ArchiveWork {
  dialog = $state.raw<ArchiveDialog | null>(null);
  private running = new Map<string, Running>();
  private offs: (() => void)[] = [];

  constructor(
    private readonly ops: Operations,
    private readonly notify: (text: string) => void,
  ) {}

  start(): void {
    this.offs.push(
      ipc.onArchiveJobProgress((p) => this.ops.progress(p)),
      ipc.onArchiveJobFinished((r) => void this.finished(r)),
    );
  }

  stop(): void {
    for (const off of this.offs) off();
    this.offs = [];
  }

  close(): void {
    this.dialog = null;
  }

  // Compress -----------------------------------------------------------------------------------

  openCompress(tab: FolderTab, items: readonly DirEntry[]): void {
    this.compressInto(tab.path, new Set(tab.entries.map((e) => e.name)), items);
  }

  // Items from a folder not shown (search hits): the archive goes beside the first of them,
  // under a name free in that folder as it is read now.
  async openCompressBeside(items: readonly DirEntry[]): Promise<void> {
    const folder = items[0] ? parentOf(items[0].path) : null;
    if (!folder) return;
    try {
      const listed = await ipc.readDir(folder);
      this.compressInto(folder, new Set(listed.entries.map((e) => e.name)), items);
    } catch (e) {
      this.notify(e instanceof Error ? e.message : String(e));
    }
  }

  private compressInto(folder: string, taken: Set<string>, items: readonly DirEntry[]): void {
    if (items.length === 0) return;
    this.dialog = { kind: 'compress', sources: [...items], folder, name: defaultArchiveName(items, folder), taken, error: null };
  }

  // The name the archive will get in the dialog's folder (a free one when taken).
  savedName(name: string): string | null {
    const d = this.dialog;
    const checked = checkArchiveName(name);
    if (d?.kind !== 'compress' || !checked.name) return null;
    return freeArchiveName(checked.name, d.taken);
  }

  async chooseCompressFolder(): Promise<void> {
    const d = this.dialog;
    if (d?.kind !== 'compress') return;
    let chosen: string | null;
    try {
      chosen = await ipc.chooseFolder('Save the archive in', d.folder);
    } catch (e) {
      this.dialog = { ...d, error: errText(e) };
      return;
    }
    if (!chosen || this.dialog !== d) return;
    const folder = chosen.replace(/\\/g, '/');
    let taken = new Set<string>();
    try {
      taken = new Set((await ipc.readDir(folder)).entries.map((e) => e.name));
    } catch {
      taken = new Set();
    }
    this.dialog = { ...d, folder, taken, error: null };
  }

  confirmCompress(tab: FolderTab, name: string): void {
    const d = this.dialog;
    if (d?.kind !== 'compress') return;
    const checked = checkArchiveName(name);
    if (!checked.name) {
      this.dialog = { ...d, name, error: checked.error };
      return;
    }
    const inside = insideSources(d.folder, d.sources);
    if (inside) {
      this.dialog = { ...d, name, error: describeArchiveFailure('__ARCHIVE_DESTINATION_INSIDE_SELECTED_FOLDER__', 'compress').sentence };
      return;
    }
    this.dialog = null;
    const destination = join(d.folder, freeArchiveName(checked.name, d.taken));
    const sources = d.sources.map((e) => e.path);
    this.run({ kind: 'compress', sourcePaths: sources, destinationZipPath: destination }, sources, destination, { kind: 'compress', tab });
  }

  // Extract ------------------------------------------------------------------------------------

  // `here`: the folder "Extract here" fills (the tab's, or the archive's own for a search hit).
  async extract(tab: FolderTab, archive: string, target: ExtractTarget, here = tab.path): Promise<void> {
    let destination: string;
    if (target === 'here') destination = here;
    else if (target === 'named') destination = namedFolder(archive);
    else {
      let chosen: string | null;
      try {
        chosen = await ipc.chooseFolder('Extract into', parentOf(archive) ?? tab.path);
      } catch (e) {
        this.notify(errText(e));
        return;
      }
      if (!chosen) return;
      destination = chosen.replace(/\\/g, '/');
    }
    const plan: ExtractPlan = { archive, target, destination, password: null, encoding: null, resolutions: null };
    let check;
    try {
      check = await ipc.checkArchive(archive);
    } catch (e) {
      this.notify(errText(e));
      return;
    }
    plan.encoding = check.encodingUndetermined ? check.detectedEncoding : null;
    if (check.encrypted || (check.encodingUndetermined && !check.detectedEncoding)) {
      this.dialog = { kind: 'extract-options', plan, needsPassword: check.encrypted, askEncoding: check.encodingUndetermined, error: null };
      return;
    }
    await this.checkClashes(tab, plan);
  }

  // The answer of the password and encoding dialog.
  async confirmOptions(tab: FolderTab, password: string, encoding: string | null): Promise<void> {
    const d = this.dialog;
    if (d?.kind !== 'extract-options') return;
    if (d.needsPassword && !password) {
      this.dialog = { ...d, error: 'Enter the password.' };
      return;
    }
    this.dialog = null;
    const plan = { ...d.plan, password: d.needsPassword ? password : null, encoding: d.askEncoding ? encoding : d.plan.encoding };
    // Clashes were answered before a wrong password: the same answers hold.
    if (plan.resolutions) await this.startExtract(tab, plan);
    else await this.checkClashes(tab, plan);
  }

  private async checkClashes(tab: FolderTab, plan: ExtractPlan): Promise<void> {
    let conflicts;
    try {
      conflicts = await ipc.checkExtractConflicts(plan.archive, plan.target === 'named' ? null : plan.destination, plan.encoding);
    } catch (e) {
      this.notify(errText(e));
      return;
    }
    if (conflicts.length === 0) {
      await this.startExtract(tab, plan);
      return;
    }
    this.ops.dialog = {
      kind: 'conflict',
      job: 'extract',
      sources: [plan.archive],
      destination: plan.destination,
      conflicts,
      index: 0,
      answers: new Map(),
      rest: false,
      then: (resolutions) => void this.startExtract(tab, { ...plan, resolutions }),
    };
  }

  private async startExtract(tab: FolderTab, plan: ExtractPlan): Promise<void> {
    const common = { archivePath: plan.archive, password: plan.password, encoding: plan.encoding, perPathResolutions: plan.resolutions };
    const request: ArchiveJobRequest =
      plan.target === 'named' ? { kind: 'extractToNamedFolder', ...common } : { kind: 'extractHere', destinationDir: plan.destination, ...common };
    let before: Set<string> | undefined;
    if (plan.target !== 'named' && tab.path === plan.destination) before = new Set(tab.entries.map((e) => e.name));
    else if (plan.target !== 'named') before = await ipc.readDir(plan.destination).then((l) => new Set(l.entries.map((e) => e.name)), () => undefined);
    this.run(request, [plan.archive], plan.destination, { kind: 'extract', plan, tab, before });
  }

  // Jobs ---------------------------------------------------------------------------------------

  private run(request: ArchiveJobRequest, sources: string[], destination: string, r: Running): void {
    const id = newJobId(r.kind);
    this.running.set(id, r);
    this.ops.addJob(newJob(id, r.kind, sources, destination, Date.now()));
    ipc.startArchiveJob(request, id).catch((e) => {
      this.running.delete(id);
      const job = this.ops.update(id, (j) => ({ ...j, state: 'failed', error: errText(e), failures: [{ path: sources[0]!, text: errText(e) }] }));
      if (job) this.ops.ended(job);
    });
  }

  private async finished(f: ArchiveJobFinished): Promise<void> {
    const r = this.running.get(f.jobId);
    if (!r) return;
    this.running.delete(f.jobId);
    const failure = f.error ? describeArchiveFailure(f.error, r.kind) : null;
    const job = this.ops.update(f.jobId, (j) => ({
      ...j,
      state: f.cancelled ? 'cancelled' : f.success ? 'done' : 'failed',
      percent: 100,
      detail: '',
      error: f.error,
      failures: failure ? [{ path: j.sources[0] ?? '', text: failure.sentence }] : [],
      done: f.success ? 1 : 0,
      cancelling: false,
      destination: f.resultPath ? f.resultPath : j.destination,
    }));
    if (job) this.ops.ended(job);
    if (failure?.next === 'ask-password' && r.plan) {
      this.dialog = { kind: 'extract-options', plan: r.plan, needsPassword: true, askEncoding: false, error: failure.sentence };
      return;
    }
    if (!f.success) return;
    const made = await this.made(r, f);
    const folder = r.kind === 'extract' && r.plan!.target !== 'named' ? r.plan!.destination : made[0] && parentOf(made[0]);
    if (folder) this.ops.onChanged([folder], [], { arrived: made });
    // The archive made, the folder made, or the items an extraction put into the folder shown.
    if (made.length && folder === r.tab.path) void this.ops.appears(r.tab, made);
  }

  // What a finished job made: the archive, the named folder, or the items an extraction added
  // to its folder (none known when that folder could not be read before).
  private async made(r: Running, f: ArchiveJobFinished): Promise<string[]> {
    if (r.kind === 'compress') return f.resultPath ? [f.resultPath] : [];
    const plan = r.plan!;
    if (plan.target === 'named') return [plan.destination];
    if (!r.before) return [];
    try {
      const after = (await ipc.readDir(plan.destination)).entries.map((e) => e.name);
      return newNames(r.before, after).map((n) => join(plan.destination, n));
    } catch {
      // The listing shows what is there; the index learns of the folder's own items only.
      return [];
    }
  }
}
