// What the last operations did, and the steps that take them back. Plain data: the window's
// operations run the steps through the native side.

import type { MovedPath, PathResolution } from '../../ipc/types';
import { baseName, join, parentOf } from '../paths';

export type Done =
  // An item renamed: it was at `from` and is now at `to`.
  | { kind: 'rename'; from: string; to: string }
  // Items sent to the trash from these paths.
  | { kind: 'trash'; paths: string[] }
  // Items moved; each stands at `to` now.
  | { kind: 'move'; moves: MovedPath[] }
  // New items made by a copy (or a new folder); undone by sending them to the trash.
  | { kind: 'create'; paths: string[] }
  // Done, but not to be taken back; `why` says so when asked.
  | { kind: 'none'; why: string };

export type Step =
  | { op: 'rename'; sourcePath: string; newName: string }
  | { op: 'restore'; paths: string[] }
  | { op: 'trash'; paths: string[] }
  | { op: 'move'; sourcePaths: string[]; destinationPath: string };

// What a copy of `sources` into `destination` leaves to undo: the new items when their names are
// known beforehand (no clash, or clashes skipped); otherwise why it cannot be undone. Free names
// the native side picks (a copy into the item's own folder, "keep both") are not reported back,
// and replaced items are gone.
export function copyUndo(sources: readonly string[], destination: string, resolutions: readonly PathResolution[] | null): Done {
  if (resolutions?.some((r) => r.resolution === 'replace')) return { kind: 'none', why: 'the copy replaced items that existed.' };
  if (resolutions?.some((r) => r.resolution === 'keep_both') || sources.some((s) => parentOf(s) === destination)) {
    return { kind: 'none', why: 'the copy chose new names for items that clashed.' };
  }
  const skipped = new Set((resolutions ?? []).map((r) => r.destination_path));
  const paths = sources.map((s) => join(destination, baseName(s))).filter((p) => !skipped.has(p));
  return paths.length ? { kind: 'create', paths } : { kind: 'none', why: 'the copy made nothing new.' };
}

// The steps that take `done` back; null when it cannot be taken back.
export function undoSteps(done: Done): Step[] | null {
  switch (done.kind) {
    case 'none':
      return null;
    case 'rename':
      return [{ op: 'rename', sourcePath: done.to, newName: baseName(done.from) }];
    case 'trash':
      return [{ op: 'restore', paths: [...done.paths] }];
    case 'create':
      return [{ op: 'trash', paths: [...done.paths] }];
    case 'move': {
      // One move back per folder the items came from; a renamed move cannot go back by moving.
      const back = new Map<string, string[]>();
      for (const m of done.moves) {
        const from = parentOf(m.from);
        if (from === null || baseName(m.from) !== baseName(m.to)) continue;
        back.set(from, [...(back.get(from) ?? []), m.to]);
      }
      return [...back].map(([destinationPath, sourcePaths]) => ({ op: 'move', sourcePaths, destinationPath }));
    }
  }
}

// Redo is offered only where doing it again cannot destroy anything.
export function redoSteps(done: Done): Step[] | null {
  switch (done.kind) {
    case 'rename':
      return [{ op: 'rename', sourcePath: done.from, newName: baseName(done.to) }];
    case 'trash':
      return [{ op: 'trash', paths: [...done.paths] }];
    default:
      return null;
  }
}

export class UndoStack {
  private done: Done[] = [];
  private undone: Done[] = [];
  constructor(private readonly limit = 50) {}

  push(d: Done): void {
    this.done.push(d);
    if (this.done.length > this.limit) this.done.shift();
    this.undone = [];
  }

  get canUndo(): boolean {
    return this.done.length > 0;
  }

  get canRedo(): boolean {
    const d = this.undone.at(-1);
    return !!d && redoSteps(d) !== null;
  }

  // Takes the last done operation off the stack; `undone` puts it on the redo stack once its
  // steps worked.
  takeUndo(): Done | undefined {
    return this.done.pop();
  }

  pushUndone(d: Done): void {
    this.undone.push(d);
  }

  takeRedo(): Done | undefined {
    const d = this.undone.at(-1);
    if (!d || redoSteps(d) === null) return undefined;
    return this.undone.pop();
  }

  redone(d: Done): void {
    this.done.push(d);
  }

  // After a failed undo nothing older can be trusted either.
  clear(): void {
    this.done = [];
    this.undone = [];
  }
}
