// The person's answers to the clashes of a copy or move, turned into the job's path resolutions.

import type { PathResolution, Resolution, TransferConflict } from '../../ipc/types';

export type Answer = Resolution;

// `answers` holds one answer per clash answered one by one (by destination path); `rest` is the
// answer given "for all the rest", used for every clash without its own answer.
export function toResolutions(
  conflicts: readonly TransferConflict[],
  answers: ReadonlyMap<string, Answer>,
  rest: Answer | null,
): PathResolution[] {
  const out: PathResolution[] = [];
  for (const c of conflicts) {
    let resolution = answers.get(c.destination_path) ?? rest ?? 'keep_both';
    // Replacing would delete the very item being placed: keep both instead.
    if (resolution === 'replace' && c.replace_removes_source) resolution = 'keep_both';
    out.push({ destination_path: c.destination_path, resolution });
  }
  return out;
}

// A move into the folder itself or below it, which no answer can make work.
export function movesIntoItself(sources: readonly string[], destination: string): string | null {
  const dest = destination.endsWith('/') && destination !== '/' ? destination.slice(0, -1) : destination;
  for (const s of sources) {
    if (dest === s || dest.startsWith(s === '/' ? '/' : `${s}/`)) return s;
  }
  return null;
}
