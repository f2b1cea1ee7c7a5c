import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../ipc/bridge';
import { FakeNative, entry } from '../test/fake_native';
import { Operations } from './operations.svelte';
import type { FolderTab } from './folder.svelte';

const docs = '/home/me/Documents';
const flush = () => new Promise((r) => setTimeout(r, 0));

// The part of a tab the archive work reads.
function tabAt(path: string, names: string[]): FolderTab {
  return { path, entries: names.map((n) => entry(`${path}/${n}`, 'file')), refresh() {} } as unknown as FolderTab;
}

describe('archive work', () => {
  let native: FakeNative;
  let ops: Operations;
  let notes: string[];

  beforeEach(() => {
    native = new FakeNative();
    setTransport(native);
    notes = [];
    ops = new Operations((t) => notes.push(t));
    ops.start();
    native.answers.set('start_archive_job', (a) => a.jobId);
    native.answers.set('check_extract_conflicts', () => []);
  });

  afterEach(() => {
    ops.stop();
    setTransport(null);
  });

  const jobs = () => native.called('start_archive_job');

  it('asks for the password of a protected archive, again after a wrong one, keeping the answered clashes', async () => {
    native.answers.set('check_archive', () => ({ encrypted: true, encodingUndetermined: false, detectedEncoding: null }));
    native.answers.set('check_extract_conflicts', () => [
      {
        source_path: `${docs}/s.zip/a.txt`, source_name: 'a.txt', source_is_dir: false, source_size: 3, source_modified_ms: null,
        destination_path: `${docs}/a.txt`, destination_is_dir: false, destination_size: 5, destination_modified_ms: 1, relative_path: 'a.txt',
        replace_removes_source: false,
      },
    ]);
    const tab = tabAt(docs, ['s.zip', 'a.txt']);
    await ops.archives.extract(tab, `${docs}/s.zip`, 'here');
    expect(ops.archives.dialog).toMatchObject({ kind: 'extract-options', needsPassword: true, error: null });

    await ops.archives.confirmOptions(tab, '', null);
    expect(ops.archives.dialog).toMatchObject({ error: 'Enter the password.' });
    await ops.archives.confirmOptions(tab, 'guess', null);
    // The clash goes through the conflict dialog; its answer goes with the job.
    expect(ops.dialog).toMatchObject({ kind: 'conflict', job: 'extract' });
    ops.answerConflict('replace', false);
    expect(jobs()).toHaveLength(1);
    const first = jobs()[0]!;
    expect(first.request).toEqual({
      kind: 'extractHere', archivePath: `${docs}/s.zip`, destinationDir: docs, password: 'guess',
      perPathResolutions: [{ destination_path: `${docs}/a.txt`, resolution: 'replace' }],
    });

    native.emit('archive-job-finished', { jobId: first.jobId, success: false, cancelled: false, error: '__ARCHIVE_WRONG_PASSWORD__' });
    await flush();
    expect(ops.jobs[0]).toMatchObject({ state: 'failed', kind: 'extract' });
    expect(ops.archives.dialog).toMatchObject({ kind: 'extract-options', needsPassword: true });
    expect((ops.archives.dialog as { error: string }).error).toMatch(/password is not right/);

    await ops.archives.confirmOptions(tab, 'open sesame', null);
    expect(native.called('check_extract_conflicts')).toHaveLength(1);
    expect(jobs()[1]!.request).toMatchObject({ password: 'open sesame', perPathResolutions: [{ resolution: 'replace' }] });
  });

  it('sends no resolution list when nothing clashes, and reads legacy names with the encoding found', async () => {
    native.answers.set('check_archive', () => ({ encrypted: false, encodingUndetermined: true, detectedEncoding: 'shift_jis' }));
    const tab = tabAt(docs, ['jp.zip']);
    await ops.archives.extract(tab, `${docs}/jp.zip`, 'named');
    expect(native.called('check_extract_conflicts')[0]).toEqual({ archivePath: `${docs}/jp.zip`, encoding: 'shift_jis' });
    expect(jobs()[0]!.request).toEqual({ kind: 'extractToNamedFolder', archivePath: `${docs}/jp.zip`, encoding: 'shift_jis' });
  });

  it('compresses under the free name, refuses a place inside a source, and says a failure in plain words', async () => {
    const tab = tabAt(docs, ['Photos', 'Photos.zip']);
    const photos = entry(`${docs}/Photos`, 'dir');
    ops.archives.openCompress(tab, [photos]);
    expect(ops.archives.dialog).toMatchObject({ kind: 'compress', name: 'Photos.zip' });
    expect(ops.archives.savedName('Photos')).toBe('Photos (1).zip');
    ops.archives.confirmCompress(tab, 'Photos');
    const job = jobs()[0]!;
    expect(job.request).toEqual({ kind: 'compress', sourcePaths: [`${docs}/Photos`], destinationZipPath: `${docs}/Photos (1).zip` });
    native.emit('archive-job-finished', { jobId: job.jobId, success: false, cancelled: false, error: 'Failed to read data: Input/output error' });
    await flush();
    expect(ops.jobs[0]!.failures[0]!.text).toBe('Failed to read data: Input/output error. No archive was left behind.');

    const inner = tabAt(`${docs}/Photos/2024`, []);
    ops.archives.openCompress(inner, [photos]);
    ops.archives.confirmCompress(inner, 'x');
    expect((ops.archives.dialog as { error: string }).error).toMatch(/inside a folder that is being compressed/);
    expect(jobs()).toHaveLength(1);
  });

  it('extracts to a folder chosen in the system dialog, and does nothing when the dialog is cancelled', async () => {
    native.answers.set('check_archive', () => ({ encrypted: false, encodingUndetermined: false, detectedEncoding: null }));
    const tab = tabAt(docs, ['a.zip']);
    native.answers.set('plugin:dialog|open', () => null);
    await ops.archives.extract(tab, `${docs}/a.zip`, 'choose');
    expect(native.called('check_archive')).toHaveLength(0);
    native.answers.set('plugin:dialog|open', (a) => (a.directory === true ? '/home/me/Out' : 'not a folder dialog'));
    await ops.archives.extract(tab, `${docs}/a.zip`, 'choose');
    expect(native.called('check_extract_conflicts')[0]).toEqual({ archivePath: `${docs}/a.zip`, destinationDir: '/home/me/Out' });
    expect(jobs()[0]!.request).toEqual({ kind: 'extractHere', archivePath: `${docs}/a.zip`, destinationDir: '/home/me/Out' });
  });

  it('cancels an archive job through its own command', async () => {
    const tab = tabAt(docs, ['a']);
    ops.archives.openCompress(tab, [entry(`${docs}/a`, 'file')]);
    ops.archives.confirmCompress(tab, 'a.zip');
    native.answers.set('cancel_archive_job', () => true);
    ops.cancel(jobs()[0]!.jobId as string);
    await flush();
    expect(native.called('cancel_archive_job')).toEqual([{ jobId: jobs()[0]!.jobId }]);
    native.emit('archive-job-finished', { jobId: jobs()[0]!.jobId, success: false, cancelled: true, error: null });
    await flush();
    expect(ops.jobs[0]).toMatchObject({ state: 'cancelled' });
  });
});
