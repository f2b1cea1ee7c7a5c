import { describe, expect, it, vi } from 'vitest';
import { UndoStack, copyUndo, redoSteps, undoSteps } from './undo';
import { movesIntoItself, toResolutions } from './conflicts';
import { applyProgress, finishCopyMove, finishDelete, jobSummary, newJob, secondsLeft } from './jobs';
import type { TransferConflict } from '../../ipc/types';

function clash(dest: string, removesSource = false): TransferConflict {
  return {
    source_path: `/src/${dest}`,
    source_name: dest,
    source_is_dir: false,
    source_size: 1,
    source_modified_ms: 1,
    destination_path: `/dst/${dest}`,
    destination_is_dir: false,
    destination_size: 2,
    destination_modified_ms: 2,
    relative_path: dest,
    replace_removes_source: removesSource,
  };
}

describe('the undo stack', () => {
  it('takes back a rename, a trash, a move and a new item with the right steps', () => {
    expect(undoSteps({ kind: 'rename', from: '/a/old.txt', to: '/a/new.txt' })).toEqual([{ op: 'rename', sourcePath: '/a/new.txt', newName: 'old.txt' }]);
    expect(undoSteps({ kind: 'trash', paths: ['/a/x', '/a/y'] })).toEqual([{ op: 'restore', paths: ['/a/x', '/a/y'] }]);
    expect(undoSteps({ kind: 'create', paths: ['/a/New folder'] })).toEqual([{ op: 'trash', paths: ['/a/New folder'] }]);
    expect(
      undoSteps({
        kind: 'move',
        moves: [
          { from: '/a/x', to: '/b/x' },
          { from: '/c/y', to: '/b/y' },
          { from: '/a/z', to: '/b/z' },
          { from: '/a/w', to: '/b/w (2)' },
        ],
      }),
    ).toEqual([
      { op: 'move', sourcePaths: ['/b/x', '/b/z'], destinationPath: '/a' },
      { op: 'move', sourcePaths: ['/b/y'], destinationPath: '/c' },
    ]);
  });

  it('undoes a copy by trashing the new items only when their names are known', () => {
    const skip = (p: string) => ({ destination_path: p, resolution: 'skip' as const });
    const cases: [string[], string, Parameters<typeof copyUndo>[2], ReturnType<typeof copyUndo>][] = [
      [['/a/x', '/c/y'], '/b', null, { kind: 'create', paths: ['/b/x', '/b/y'] }],
      [['/a/x', '/a/y'], '/b', [skip('/b/y')], { kind: 'create', paths: ['/b/x'] }],
      [['/a/x'], '/b', [skip('/b/x')], { kind: 'none', why: 'the copy made nothing new.' }],
      [['/a/x', '/a/y'], '/b', [skip('/b/x'), { destination_path: '/b/y', resolution: 'keep_both' }], { kind: 'none', why: 'the copy chose new names for items that clashed.' }],
      [['/b/x'], '/b', null, { kind: 'none', why: 'the copy chose new names for items that clashed.' }],
      [['/a/x'], '/b', [{ destination_path: '/b/x', resolution: 'replace' }], { kind: 'none', why: 'the copy replaced items that existed.' }],
      [['/a/x'], '/', null, { kind: 'create', paths: ['/x'] }],
    ];
    for (const [sources, destination, resolutions, want] of cases) expect(copyUndo(sources, destination, resolutions)).toEqual(want);
    expect(undoSteps({ kind: 'create', paths: ['/b/x'] })).toEqual([{ op: 'trash', paths: ['/b/x'] }]);
    expect(undoSteps({ kind: 'none', why: 'x' })).toBeNull();
  });

  it('offers redo only where doing it again destroys nothing', () => {
    expect(redoSteps({ kind: 'rename', from: '/a/old', to: '/a/new' })).toEqual([{ op: 'rename', sourcePath: '/a/old', newName: 'new' }]);
    expect(redoSteps({ kind: 'trash', paths: ['/a/x'] })).toEqual([{ op: 'trash', paths: ['/a/x'] }]);
    expect(redoSteps({ kind: 'move', moves: [] })).toBeNull();
    expect(redoSteps({ kind: 'create', paths: ['/a'] })).toBeNull();
  });

  it('undoes the last first, redoes what was undone, and forgets redo after new work', () => {
    const s = new UndoStack(2);
    s.push({ kind: 'trash', paths: ['/1'] });
    s.push({ kind: 'trash', paths: ['/2'] });
    s.push({ kind: 'trash', paths: ['/3'] });
    const last = s.takeUndo()!;
    expect(last).toEqual({ kind: 'trash', paths: ['/3'] });
    s.pushUndone(last);
    expect(s.canRedo).toBe(true);
    expect(s.takeRedo()).toEqual(last);
    s.redone(last);
    s.pushUndone(s.takeUndo()!);
    s.push({ kind: 'rename', from: '/a', to: '/b' });
    expect(s.canRedo).toBe(false);
    s.takeUndo();
    expect(s.takeUndo()).toEqual({ kind: 'trash', paths: ['/2'] });
    // The limit dropped the oldest.
    expect(s.takeUndo()).toBeUndefined();
    s.push({ kind: 'move', moves: [] });
    s.pushUndone(s.takeUndo()!);
    expect(s.takeRedo()).toBeUndefined();
  });
});

describe('conflict answers', () => {
  const conflicts = [clash('a.txt'), clash('b.txt'), clash('c.txt'), clash('d.txt', true)];

  it('become one path resolution per clash, the answer for the rest filling the gaps', () => {
    const answers = new Map([
      ['/dst/a.txt', 'replace' as const],
      ['/dst/b.txt', 'skip' as const],
    ]);
    expect(toResolutions(conflicts, answers, 'replace')).toEqual([
      { destination_path: '/dst/a.txt', resolution: 'replace' },
      { destination_path: '/dst/b.txt', resolution: 'skip' },
      { destination_path: '/dst/c.txt', resolution: 'replace' },
      // Replacing would delete the source itself.
      { destination_path: '/dst/d.txt', resolution: 'keep_both' },
    ]);
    expect(toResolutions(conflicts, new Map(), null).map((r) => r.resolution)).toEqual(['keep_both', 'keep_both', 'keep_both', 'keep_both']);
  });

  it('refuse a move into the item itself or below it', () => {
    expect(movesIntoItself(['/a/photos', '/a/x'], '/a/photos/2024')).toBe('/a/photos');
    expect(movesIntoItself(['/a/photos'], '/a/photos')).toBe('/a/photos');
    expect(movesIntoItself(['/a/photos'], '/a/photos2')).toBeNull();
    expect(movesIntoItself(['/a/photos'], '/a')).toBeNull();
  });
});

describe('a job', () => {
  it('follows a scripted stream of progress and ends with a summary listing each failure', () => {
    let job = newJob('j1', 'trash', ['/a/x', '/a/y', '/a/z'], null, 0);
    const stream = [
      { jobId: 'j1', percent: 0, detail: 'x', processedCount: 0, totalCount: 3 },
      { jobId: 'other', percent: 90, detail: 'nope' },
      { jobId: 'j1', percent: 33, detail: 'y', processedCount: 1, totalCount: 3 },
      { jobId: 'j1', percent: 66, detail: 'z', processedCount: 2, totalCount: 3 },
    ];
    stream.forEach((p, i) => (job = applyProgress(job, p, 1000 * (i + 1))));
    expect(job).toMatchObject({ state: 'running', percent: 66, detail: 'z', processed: 2, total: 3 });
    expect(secondsLeft(job)).toBe(2);
    job = finishDelete(job, {
      jobId: 'j1',
      success: false,
      cancelled: false,
      useTrash: true,
      error: '2 paths failed. Last error: Access is denied. (os error 5)',
      deletedPaths: ['/a/x'],
    });
    expect(job.state).toBe('failed');
    expect(job.failures).toEqual([
      { path: '/a/y', text: 'Access is denied. (os error 5)' },
      { path: '/a/z', text: 'Access is denied. (os error 5)' },
    ]);
    expect(jobSummary(job)).toBe('1 item moved to the trash, 2 failed');
    // Late progress does not move a finished job.
    expect(applyProgress(job, { jobId: 'j1', percent: 10, detail: '' }, 9000)).toBe(job);
  });

  it('ends a cancelled copy without failures and a move with what moved', () => {
    const copy = finishCopyMove(newJob('c', 'copy', ['/a/x'], '/b', 0), {
      jobId: 'c', cancelled: true, success: false, error: null, copiedCount: 3, failedCount: 0, skippedCount: 0, movedPaths: [],
    });
    expect(copy.state).toBe('cancelled');
    expect(jobSummary(copy)).toBe('Cancelled: 3 items copied before the stop');
    const move = finishCopyMove(newJob('m', 'move', ['/a/x', '/a/y'], '/b', 0), {
      jobId: 'm', cancelled: false, success: false, error: 'Access is denied. (os error 5)', copiedCount: 1, failedCount: 1, skippedCount: 0,
      movedPaths: [{ from: '/a/x', to: '/b/x' }],
    });
    expect(move.failures).toEqual([{ path: '/a/y', text: 'Access is denied. (os error 5)' }]);
    expect(jobSummary(move)).toBe('1 item moved, 1 failed');
  });
});

describe('the trash', () => {
  it('finds where a trashed item came from', async () => {
    const { originalPath, trashInfoPath } = await import('./trash');
    expect(trashInfoPath('/h/.local/share/Trash/files/a b.txt')).toBe('/h/.local/share/Trash/info/a b.txt.trashinfo');
    expect(trashInfoPath('/h/elsewhere/a.txt')).toBeNull();
    expect(originalPath('[Trash Info]\nPath=/home/me/Documents/a%20b%25.txt\nDeletionDate=2026-12-18T12:00:00\n')).toBe('/home/me/Documents/a b%.txt');
    expect(originalPath('[Other]\nPath=/x\n')).toBeNull();
    expect(originalPath('[Trash Info]\nPath=relative/x\n')).toBeNull();
    expect(originalPath('[Trash Info]\nPath=/bad%zz\n')).toBeNull();
  });
});

describe('rename by a slow second click', () => {
  it('starts after the pause only for a still, plain click on the name of the one selected item', async () => {
    const { SlowClick } = await import('./slow_click');
    vi.useFakeTimers();
    try {
      const started: string[] = [];
      const slow = new SlowClick((k) => started.push(k), 600);
      const second = (wasOnly: boolean, onName = true, plain = true, moveTo = 10) => {
        slow.press('/a', 10, 10, wasOnly, onName, plain);
        slow.click('/a', moveTo, 10);
        vi.advanceTimersByTime(600);
      };
      second(false); // the click that selects it
      second(true, false); // on the icon or the row's other columns
      second(true, true, false); // with a modifier key
      second(true, true, true, 30); // the pointer moved: a drag
      expect(started).toEqual([]);
      second(true);
      expect(started).toEqual(['/a']);
      // The second click of a double click: the double click cancels it.
      slow.press('/a', 10, 10, true, true, true);
      slow.click('/a', 10, 10);
      vi.advanceTimersByTime(300);
      slow.cancel();
      vi.advanceTimersByTime(600);
      expect(started).toEqual(['/a']);
    } finally {
      vi.useRealTimers();
    }
  });
});
