import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../ipc/bridge';
import { FakeNative, settle } from '../test/fake_native';
import { SearchState } from './search.svelte';
import { defaultSearchSettings, type SearchSettings } from './settings';

describe('indexing after the window’s own file work', () => {
  let fake: FakeNative;
  let search: SearchState;
  let scanning = false;
  const settings: SearchSettings = { ...defaultSearchSettings(), configured: true, roots: ['/home/me'], scanDepth: 3 };
  const indexed = () => fake.called('global_search_index_paths').map((a) => a.settings as { paths: string[] });

  beforeEach(async () => {
    fake = new FakeNative();
    scanning = false;
    const status = () => ({
      is_scan_in_progress: scanning, is_committing: false, is_parallel_scan: false, scan_phase: scanning ? 'scanning' : 'idle',
      scan_reason: null, last_scan_time: 1, last_scan_outcome: 'completed', last_scan_reason: null, last_scan_started_time: 1,
      last_scan_finished_time: 1, last_scan_duration_ms: 1, last_scan_indexed_item_count: 9, last_scan_error: null,
      indexed_item_count: 9, scan_indexed_item_count: 0, indexed_drive_roots: ['/home/me'], index_size_bytes: 1,
      current_drive_root: null, current_scan_path: null, drive_scan_errors: [], is_index_valid: true,
      scanned_drives_count: 1, total_drives_count: 1,
    });
    fake.answers.set('global_search_init', status);
    fake.answers.set('global_search_get_status', status);
    setTransport(fake);
    search = new SearchState(() => settings);
    await search.start();
  });
  afterEach(() => {
    search.stop();
    setTransport(null);
  });

  it('sends the folders with what left them, then what arrived as deep as the scan depth leaves below it', async () => {
    fake.answers.set('global_search_index_paths', () => 1);
    await search.indexFolders(['/home/me', '/home/me/deep/er', '/elsewhere'], {
      gone: ['/home/me/Old', '/home/me/deep/er/gone.txt', '/elsewhere/x'],
      arrived: ['/home/me/New', '/home/me/deep/New2', '/home/me/deep/er/New3', '/elsewhere/y'],
    });
    expect(indexed()).toEqual([
      { paths: ['/home/me', '/home/me/deep/er', '/home/me/Old', '/home/me/deep/er/gone.txt'], scan_depth: 1, ignored_paths: [] },
      // Three levels: two below New, one below New2, none below New3.
      { paths: ['/home/me/New', '/home/me/deep/New2'], scan_depth: 2, ignored_paths: [] },
    ]);
  });

  it('runs one indexing at a time, gathers what is asked meanwhile into the next, and runs none while a scan runs', async () => {
    const held: (() => void)[] = [];
    fake.answers.set('global_search_index_paths', () => new Promise((resolve) => held.push(() => resolve(1))));
    const first = search.indexFolders(['/home/me/a'], { gone: ['/home/me/a/x'] });
    await settle(6);
    const second = search.indexFolders(['/home/me/b']);
    const third = search.indexFolders(['/home/me/b', '/home/me/c'], { gone: ['/home/me/c/y'] });
    await settle(6);
    expect(indexed()).toEqual([{ paths: ['/home/me/a', '/home/me/a/x'], scan_depth: 1, ignored_paths: [] }]);
    held.shift()!();
    await first;
    await settle(6);
    expect(indexed().map((s) => s.paths)).toEqual([['/home/me/a', '/home/me/a/x'], ['/home/me/b', '/home/me/c', '/home/me/c/y']]);
    held.shift()!();
    await Promise.all([second, third]);

    // A refused indexing does not hold up the next one.
    fake.answers.set('global_search_index_paths', () => {
      throw 'Failed to acquire index lock.';
    });
    await search.indexFolders(['/home/me/c']);
    fake.answers.set('global_search_index_paths', () => 1);
    await search.indexFolders(['/home/me/d']);
    expect(indexed().map((s) => s.paths).slice(2)).toEqual([['/home/me/c'], ['/home/me/d']]);

    fake.answers.set('global_search_start_scan', () => {
      scanning = true;
      return null;
    });
    await search.startScan();
    await settle(6);
    expect(search.status?.is_scan_in_progress).toBe(true);
    await search.indexFolders(['/home/me/e']);
    expect(indexed()).toHaveLength(4);
  });
});
