import { afterEach, describe, expect, it } from 'vitest';
import * as ipc from './index';
import { IpcError, setTransport, type IpcTransport } from './bridge';
import { FakeNative, entry } from '../test/fake_native';
// Answers recorded from the native side (the headless host) on a small home folder.
import answers from './testdata/native-answers.json';

function transport(answer: (cmd: string, args: unknown) => unknown): IpcTransport & { sent: [string, unknown][] } {
  const sent: [string, unknown][] = [];
  return {
    label: 'main',
    sent,
    async invoke(cmd, args) {
      sent.push([cmd, args]);
      return answer(cmd, args);
    },
    listen: () => () => {},
  };
}

afterEach(() => setTransport(null));

describe('the client', () => {
  it('turns a rejection into an Error carrying the command text', async () => {
    setTransport(transport(() => {
      throw 'Path does not exist: /x';
    }));
    const err = await ipc.readDir('/x').catch((e: unknown) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect(err).toBeInstanceOf(Error);
    expect((err as Error).message).toBe('Path does not exist: /x');
    expect((err as IpcError).command).toBe('read_dir');
  });

  it('says so when there is no bridge', async () => {
    const err = await ipc.getSystemDrives().catch((e: unknown) => e);
    expect((err as Error).message).toMatch(/not connected/);
  });

  it('sends the arguments as the commands name them', async () => {
    const t = transport((cmd) => (cmd.startsWith('get_dir_sizes') ? [] : cmd === 'read_dir_with_timeout' ? { path: '/a', entries: [] } : null));
    setTransport(t);
    await ipc.readDirWithTimeout('/a', 1500, { includeShortcutTargets: true, includeHardLinkCounts: false });
    await ipc.getDirSizesBatch(['/a'], { requirePin: true });
    await ipc.watchDirectory('/a');
    await ipc.windowService.startDragging();
    expect(t.sent).toEqual([
      ['read_dir_with_timeout', { path: '/a', timeoutMs: 1500, options: { includeShortcutTargets: true, includeHardLinkCounts: false } }],
      ['get_dir_sizes_batch', { paths: ['/a'], timeoutMs: null, useCache: null, requirePin: true }],
      ['watch_directory', { path: '/a' }],
      ['plugin:window|start_dragging', {}],
    ]);
  });

  it.each([
    ['a listing without entries', 'read_dir', { path: '/a' }],
    ['an entry without a name', 'read_dir', { path: '/a', entries: [{ path: '/a/x' }] }],
    ['drives that are not a list', 'get_system_drives', { a: 1 }],
    ['a bootstrap missing a file', 'get_startup_storage_bootstrap', { userSettings: {} }],
    ['a watch answering a value', 'watch_directory', 5],
  ])('refuses %s', async (_what, cmd, answer) => {
    setTransport(transport(() => answer));
    const call: Record<string, () => Promise<unknown>> = {
      read_dir: () => ipc.readDir('/a'),
      get_system_drives: () => ipc.getSystemDrives(),
      get_startup_storage_bootstrap: () => ipc.getStartupStorageBootstrap(),
      watch_directory: () => ipc.watchDirectory('/a'),
    };
    const err = await call[cmd]!().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(IpcError);
    expect((err as Error).message).toContain(`Unexpected answer from ${cmd}`);
  });

  it('decodes a real listing record', async () => {
    const e = entry('/a/b.txt', 'file', 12);
    setTransport(transport(() => ({ path: '/a', entries: [e], total_count: 1, dir_count: 0, file_count: 1, opened_directory_times: { modified_time: 1, accessed_time: 1, created_time: 1 } })));
    const r = await ipc.readDir('/a');
    expect(r.entries[0]).toEqual(e);
  });

  it('delivers only well-formed events', () => {
    const fake = new FakeNative();
    setTransport(fake);
    const changes: unknown[] = [];
    const sizes: unknown[] = [];
    const off1 = ipc.onDirChange((c) => changes.push(c));
    const off2 = ipc.onDirSizeResult((s) => sizes.push(s));
    fake.emit('dir-change', { watchedPath: '/a', changedPath: '/a/x', kind: 'create' });
    fake.emit('dir-change', { nope: 1 });
    fake.emit('dir-size-result', { path: '/a', size: 5, status: 'Complete', file_count: 1, dir_count: 0, error: null, skipped_count: 0 });
    fake.emit('dir-size-result', 'garbage');
    off1();
    off2();
    fake.emit('dir-change', { watchedPath: '/a', changedPath: '', kind: 'change' });
    expect(changes).toHaveLength(1);
    expect(sizes).toHaveLength(1);
  });

  it('writes store files once per batch of keys', async () => {
    const fake = new FakeNative();
    setTransport(fake);
    const store = new ipc.StoreFile('user-data/user-settings.json');
    await store.setAll({ __schemaVersion: 1, view: 'grid' });
    expect(fake.calls.map((c) => c.cmd)).toEqual(['plugin:store|load', 'plugin:store|set', 'plugin:store|set', 'plugin:store|save']);
    expect(fake.called('plugin:store|load')[0]).toEqual({ path: 'user-data/user-settings.json', autoSave: false });
    expect(fake.stores.get('user-data/user-settings.json')).toEqual({ __schemaVersion: 1, view: 'grid' });
  });
});

describe('real answers', () => {
  type Recorded = { ok: boolean; value?: unknown; error?: string };
  const recorded = answers as unknown as Record<string, Recorded>;
  function replay(): void {
    setTransport(transport((cmd) => {
      const a = recorded[cmd];
      if (!a) throw `Command ${cmd} not found`;
      if (!a.ok) throw a.error;
      return a.value;
    }));
  }

  it('decode into the typed records', async () => {
    replay();
    const listing = await ipc.readDir('/home/me');
    const byName = new Map(listing.entries.map((e) => [e.name, e]));
    expect(byName.get('docs-link')).toMatchObject({ is_dir: true, is_symlink: true, link_type: 'symlink', link_status: 'valid' });
    expect(byName.get('broken-link')).toMatchObject({ is_dir: false, is_file: false, is_symlink: true, link_status: 'broken' });
    expect(byName.get('report.pdf')).toMatchObject({ is_file: true, ext: 'pdf', size: 200000, mime: 'application/pdf' });
    const drives = await ipc.getSystemDrives();
    expect(drives[0]!.path).toBe('/');
    const boot = await ipc.getStartupStorageBootstrap();
    expect(boot.userSettings.status).toBe('missing');
    expect((await ipc.getDirSizesBatch(['/home/me/Documents']))[0]).toMatchObject({ status: 'Complete', size: 9 });
    expect(await ipc.getDirItemCountsBatch(['/home/me/Documents'], false)).toEqual([{ path: '/home/me/Documents', item_count: 3 }]);
    expect((await ipc.getDirEntryWithTimeout('/home/me/broken-link')).link_status).toBe('broken');
  });

  it('carry the native text of a failure', async () => {
    replay();
    const err = await ipc.readDirWithTimeout('/home/me/nope', 100).catch((e: unknown) => e);
    expect((err as Error).message).toBe('Path does not exist: /home/me/nope');
  });
});
