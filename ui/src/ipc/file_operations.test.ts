import { afterEach, describe, expect, it } from 'vitest';
import * as ipc from './index';
import { IpcError, setTransport } from './bridge';
import { FakeNative } from '../test/fake_native';
import { applyProgress, finishCopyMove, finishDelete, newJob } from '../lib/operations/jobs';
// Answers and job events recorded from the native side (the headless host) on a small folder.
import recorded from './testdata/file-operations-answers.json';

type Recorded = { ok: boolean; value?: unknown; error?: string };
const answers = recorded.answers as Record<string, Recorded>;

// Answers each command with the recorded case of that name (`case` picks a variant).
function replay(variant: Record<string, string> = {}): FakeNative {
  const fake = new FakeNative();
  for (const cmd of new Set(Object.keys(answers).map((k) => k.split(':')[0]!))) {
    fake.answers.set(cmd, () => {
      const a = answers[variant[cmd] ?? cmd]!;
      if (!a.ok) throw a.error;
      return a.value;
    });
  }
  setTransport(fake);
  return fake;
}

afterEach(() => setTransport(null));

describe('file operation answers of the native side', () => {
  it('decode into the typed records', async () => {
    const fake = replay();
    expect(await ipc.createItem('/home/me/Documents', 'New folder', true)).toMatchObject({ success: true, copied_count: 1 });
    expect(await ipc.renameItem('/home/me/Documents/New folder', 'Projects')).toMatchObject({ success: true });
    expect((await ipc.ensureDirectory('/home/me/Documents/Projects/2026')).success).toBe(true);
    expect(await ipc.recycleBinUnavailablePaths(['/home/me/Documents/b.txt'])).toEqual([]);
    const [c] = await ipc.checkConflicts(['/home/me/Documents/a.txt'], '/home/me/Documents/Archive');
    expect(c).toMatchObject({ source_name: 'a.txt', source_size: 9, destination_size: 10, relative_path: 'a.txt', replace_removes_source: false });
    await ipc.setSystemClipboardFiles(['/home/me/Documents/a.txt'], 'move');
    expect(await ipc.readSystemClipboardFiles()).toEqual({ paths: [], operation: 'copy' });
    expect(await ipc.readSystemClipboardChangeToken()).toBe('1');
    await ipc.startCopyMoveJob({ kind: 'copy', sourcePaths: ['/a'], destinationPath: '/b', perPathResolutions: [], jobId: 'copy-1' });
    await ipc.startDeleteJob(['/a'], true, 'trash-1');
    expect(fake.called('start_copy_move_job')[0]).toEqual({
      request: { kind: 'copy', sourcePaths: ['/a'], destinationPath: '/b', perPathResolutions: [], jobId: 'copy-1' },
    });
    expect(fake.called('start_delete_job')[0]).toEqual({ paths: ['/a'], useTrash: true, jobId: 'trash-1' });
  });

  it('carry the native refusals as they are shown', async () => {
    replay({ create_item: 'create_item:exists', rename_item: 'rename_item:exists' });
    expect((await ipc.createItem('/home/me/Documents', 'New folder', true)).error).toBe('Path already exists: /home/me/Documents/New folder');
    expect((await ipc.renameItem('/home/me/Documents/New folder', 'a.txt')).error).toBe("A file or folder with the name 'a.txt' already exists");
    replay({ rename_item: 'rename_item:invalid' });
    expect((await ipc.renameItem('/x', 'x/y')).error).toBe('Name contains invalid path separators');
    const err = await ipc.restoreTrashedItems(['/home/me/Documents/b.txt']).catch((e: unknown) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect((err as Error).message).toBe('The system cannot find the file specified. (os error 2)');
  });

  it('drive a job from its recorded events, one failure named with its path', () => {
    const fake = new FakeNative();
    setTransport(fake);
    const seen: string[] = [];
    const offs = [
      ipc.onDeleteJobProgress((p) => seen.push(`${p.jobId} ${p.percent}`)),
      ipc.onDeleteJobFinished((r) => seen.push(`${r.jobId} finished`)),
      ipc.onCopyMoveJobProgress((p) => seen.push(`${p.jobId} ${p.percent}`)),
      ipc.onCopyMoveJobFinished((r) => seen.push(`${r.jobId} finished`)),
    ];
    let trash = newJob('trash-1', 'trash', ['/home/me/Documents/b.txt', '/home/me/Documents/missing.txt'], null, 0);
    let copy = newJob('copy-1', 'copy', ['/home/me/Documents/a.txt'], '/home/me/Documents/Archive', 0);
    const ev = recorded.events;
    for (const p of ev['delete-job-progress']) {
      fake.emit('delete-job-progress', p);
      trash = applyProgress(trash, p, 1);
    }
    for (const p of ev['copy-move-job-progress']) {
      fake.emit('copy-move-job-progress', p);
      copy = applyProgress(copy, p, 1);
    }
    fake.emit('delete-job-finished', ev['delete-job-finished'][0]);
    fake.emit('copy-move-job-finished', ev['copy-move-job-finished'][0]);
    offs.forEach((off) => off());
    expect(seen).toEqual(['trash-1 0', 'trash-1 50', 'trash-1 50', 'trash-1 100', 'copy-1 0', 'copy-1 100', 'trash-1 finished', 'copy-1 finished']);
    trash = finishDelete(trash, ev['delete-job-finished'][0]!);
    expect(trash.failures).toEqual([{ path: '/home/me/Documents/missing.txt', text: 'Path does not exist: /home/me/Documents/missing.txt' }]);
    copy = finishCopyMove(copy, ev['copy-move-job-finished'][0]!);
    expect(copy).toMatchObject({ state: 'done', done: 1, failures: [] });
  });
});
