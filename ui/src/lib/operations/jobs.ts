// A background job as the jobs panel shows it, advanced by the native side's events.

import type { CopyMoveJobResult, DeleteJobResult, JobProgress } from '../../ipc/types';
import { baseName } from '../paths';

export type JobKind = 'copy' | 'move' | 'trash' | 'delete' | 'compress' | 'extract';
export type JobState = 'running' | 'done' | 'failed' | 'cancelled';

export interface Failure {
  path: string;
  text: string;
}

export interface Job {
  id: string;
  kind: JobKind;
  sources: string[];
  destination: string | null;
  state: JobState;
  percent: number;
  detail: string;
  processed: number | null;
  total: number | null;
  startedAt: number;
  // Progress samples (time, percent) for speed and time left.
  samples: [number, number][];
  error: string | null;
  failures: Failure[];
  // What the job did, for the summary and for undo.
  done: number;
  skipped: number;
  deletedPaths: string[];
  movedPaths: { from: string; to: string }[];
  cancelling: boolean;
}

let counter = 0;

export function newJobId(kind: JobKind): string {
  counter += 1;
  return `${kind}-${Date.now().toString(36)}-${counter}`;
}

export function newJob(id: string, kind: JobKind, sources: string[], destination: string | null, now: number): Job {
  return {
    id,
    kind,
    sources,
    destination,
    state: 'running',
    percent: 0,
    detail: '',
    processed: null,
    total: kind === 'trash' || kind === 'delete' ? sources.length : null,
    startedAt: now,
    samples: [[now, 0]],
    error: null,
    failures: [],
    done: 0,
    skipped: 0,
    deletedPaths: [],
    movedPaths: [],
    cancelling: false,
  };
}

export function applyProgress(job: Job, p: JobProgress, now: number): Job {
  if (job.state !== 'running' || p.jobId !== job.id) return job;
  const percent = Math.max(0, Math.min(100, p.percent));
  const samples = [...job.samples, [now, percent] as [number, number]].slice(-20);
  return {
    ...job,
    percent,
    detail: p.detail,
    processed: p.processedCount ?? job.processed,
    total: p.totalCount ?? job.total,
    samples,
  };
}

// Seconds left at the pace of the recent samples, or null when the pace is not known yet.
export function secondsLeft(job: Job): number | null {
  if (job.state !== 'running' || job.samples.length < 3) return null;
  const [t0, p0] = job.samples[0]!;
  const [t1, p1] = job.samples.at(-1)!;
  if (p1 <= p0 || t1 - t0 < 500) return null;
  return Math.round(((100 - p1) * (t1 - t0)) / (p1 - p0) / 1000);
}

// The native side names one error text for the whole job; every source path not done carries it.
function failuresOf(notDone: string[], error: string | null): Failure[] {
  if (!error) return [];
  const m = /^\d+ paths failed\. Last error: (.*)$/s.exec(error);
  const text = m ? m[1]! : error;
  return notDone.map((path) => ({ path, text }));
}

const slash = (p: string) => p.replace(/\\/g, '/');

export function finishDelete(job: Job, r: DeleteJobResult): Job {
  if (r.jobId !== job.id) return job;
  const deleted = new Set(r.deletedPaths.map(slash));
  const notDone = job.sources.filter((s) => !deleted.has(slash(s)));
  return {
    ...job,
    state: r.cancelled ? 'cancelled' : r.success ? 'done' : 'failed',
    percent: 100,
    detail: '',
    error: r.error,
    failures: r.cancelled ? [] : failuresOf(notDone, r.error),
    done: r.deletedPaths.length,
    deletedPaths: r.deletedPaths,
    cancelling: false,
  };
}

export function finishCopyMove(job: Job, r: CopyMoveJobResult): Job {
  if (r.jobId !== job.id) return job;
  let failures: Failure[] = [];
  if (!r.cancelled && r.error) {
    const moved = new Set(r.movedPaths.map((m) => slash(m.from)));
    const notDone = job.kind === 'move' ? job.sources.filter((s) => !moved.has(slash(s))) : [];
    // A copy names no path for its failures: the text stands for the job.
    failures = notDone.length && (r.failedCount ?? 0) > 0 ? failuresOf(notDone, r.error) : [{ path: job.destination ?? '', text: r.error }];
  }
  return {
    ...job,
    state: r.cancelled ? 'cancelled' : r.success ? 'done' : 'failed',
    percent: 100,
    detail: '',
    error: r.error,
    failures,
    done: r.copiedCount ?? 0,
    skipped: r.skippedCount ?? 0,
    movedPaths: r.movedPaths,
    cancelling: false,
  };
}

export function jobTitle(job: Job): string {
  const n = job.sources.length;
  const what = n === 1 ? `“${baseName(job.sources[0]!)}”` : `${n.toLocaleString('en')} items`;
  const to = job.destination ? ` to ${baseName(job.destination) || job.destination}` : '';
  switch (job.kind) {
    case 'copy':
      return `Copying ${what}${to}`;
    case 'move':
      return `Moving ${what}${to}`;
    case 'trash':
      return `Moving ${what} to the trash`;
    case 'delete':
      return `Deleting ${what} for good`;
    case 'compress':
      return `Compressing ${what}${job.destination ? ` into “${baseName(job.destination)}”` : ''}`;
    case 'extract':
      return `Extracting ${what}${to}`;
  }
}

export function jobSummary(job: Job): string {
  if (job.kind === 'compress' || job.kind === 'extract') return archiveSummary(job);
  const verb = { copy: 'copied', move: 'moved', trash: 'moved to the trash', delete: 'deleted' }[job.kind];
  const count = (n: number) => `${n.toLocaleString('en')} ${n === 1 ? 'item' : 'items'}`;
  if (job.state === 'running') return jobTitle(job);
  if (job.state === 'cancelled') return `Cancelled: ${count(job.done)} ${verb} before the stop`;
  const parts = [`${count(job.done)} ${verb}`];
  if (job.skipped) parts.push(`${job.skipped.toLocaleString('en')} skipped`);
  if (job.failures.length) parts.push(`${job.failures.length.toLocaleString('en')} failed`);
  else if (job.state === 'failed') parts.push('with errors');
  return parts.join(', ');
}

// Archive jobs end as a whole: made or extracted, or nothing kept.
function archiveSummary(job: Job): string {
  const where = job.destination ? `“${baseName(job.destination) || job.destination}”` : '';
  if (job.state === 'running') return jobTitle(job);
  if (job.state === 'cancelled') return 'Cancelled: nothing was kept';
  if (job.state === 'failed') return job.kind === 'compress' ? 'No archive was made' : 'Nothing was extracted';
  return job.kind === 'compress' ? `Saved as ${where}` : `Extracted into ${where}`;
}
