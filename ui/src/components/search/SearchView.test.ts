import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';
import { FIRST_HITS, HIT_LIMIT, SLOW_MS } from '../../state/search.svelte';

let fake: FakeNative;
let mounted: MountedApp | null = null;
let host: HTMLElement;
let status: Record<string, unknown>;

const $ = (sel: string) => host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...host.querySelectorAll<HTMLElement>(sel)];

function baseStatus(): Record<string, unknown> {
  return {
    is_scan_in_progress: false, is_committing: false, is_parallel_scan: false, scan_phase: 'idle', scan_reason: null,
    last_scan_time: null, last_scan_outcome: null, last_scan_reason: null, last_scan_started_time: null,
    last_scan_finished_time: null, last_scan_duration_ms: null, last_scan_indexed_item_count: null, last_scan_error: null,
    indexed_item_count: 0, scan_indexed_item_count: 0, indexed_drive_roots: [], index_size_bytes: 0,
    current_drive_root: null, current_scan_path: null, drive_scan_errors: [], is_index_valid: false,
    scanned_drives_count: 0, total_drives_count: 0,
  };
}

function hit(path: string, isDir = false, score = 0.9) {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return { name, ext: null, path, size: 5, item_count: null, modified_time: 1_700_000_000_000, accessed_time: 0, created_time: 0,
           mime: null, is_file: !isDir, is_dir: isDir, is_symlink: false, is_hidden: false, score };
}

function typeSearch(text: string): void {
  const input = $('[data-testid="search-input"]') as HTMLInputElement;
  input.dispatchEvent(new FocusEvent('focus'));
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

beforeEach(async () => {
  fake = new FakeNative();
  fake.folder('/home/me', [entry('/home/me/Documents', 'dir')]);
  fake.folder('/home/me/Documents', [entry('/home/me/Documents/budget.ods', 'file', 5)]);
  status = baseStatus();
  fake.answers.set('global_search_init', () => status);
  fake.answers.set('global_search_get_status', () => status);
  fake.answers.set('get_system_drives', () => []);
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('the global search view', () => {
  it('offers the first-run choice, sends the chosen roots with the settings and keeps them', async () => {
    let started: Record<string, unknown> | null = null;
    fake.answers.set('global_search_start_scan', (a) => {
      started = a.settings as Record<string, unknown>;
      status = { ...baseStatus(), is_scan_in_progress: true, scan_phase: 'scanning', scan_indexed_item_count: 1234 };
      return null;
    });
    mounted = await mountApp(fake);
    host = mounted.host;
    typeSearch('');
    expect($('[data-testid="search-setup-panel"]')).not.toBeNull();
    expect($('[data-testid="search-state-text"]')!.textContent).toContain('Nothing is indexed yet');
    const home = $('[data-testid="search-root-option"][data-path="/home/me"]') as HTMLInputElement;
    expect(home.checked).toBe(true);
    $('[data-testid="search-start"]')!.click();
    await settle(4);
    flushSync();
    expect(started).toMatchObject({ drive_roots: ['/home/me'], ignored_paths: [], parallel_scan: false, scan_reason: 'manual' });
    expect($('[data-testid="search-state-text"]')!.textContent).toBe('Indexing… 1,234 items so far');
    expect($('[data-testid="search-cancel"]')).not.toBeNull();
    // The choice goes to the settings file.
    // Written after the settings file's short delay: waited for, not timed.
    let saved: Record<string, unknown> | undefined;
    while (!(saved = [...fake.stores.values()].find((v) => 'search' in v))) await new Promise((r) => setTimeout(r, 20));
    expect(saved?.search).toMatchObject({ configured: true, roots: ['/home/me'] });
  });

  it('shows hits in the native order with the folder column and marked names; reveal selects the file in its folder', async () => {
    status = { ...baseStatus(), indexed_item_count: 3, is_index_valid: true, indexed_drive_roots: ['/home/me'], last_scan_time: 1 };
    fake.setBootstrap('userSettings', { __schemaVersion: 1, search: { configured: true, roots: ['/home/me'] } });
    const asked: { query: string; options: Record<string, unknown> }[] = [];
    fake.answers.set('global_search_query', (a) => {
      asked.push({ query: a.query as string, options: a.options as Record<string, unknown> });
      return [hit('/home/me/Documents/budget.ods', false, 0.9), hit('/home/me/budgets', true, 0.8), hit('/home/me/x/old-budget.txt', false, 0.7)];
    });
    mounted = await mountApp(fake);
    host = mounted.host;
    typeSearch('budjet');
    await settle(4);
    flushSync();
    expect(asked[0]).toMatchObject({ query: 'budjet', options: { include_files: true, include_directories: true, typo_tolerance: true } });
    const rows = $$('[data-testid="search-hit"]');
    expect(rows.map((r) => r.dataset.path)).toEqual(['/home/me/Documents/budget.ods', '/home/me/budgets', '/home/me/x/old-budget.txt']);
    expect(rows[0]!.querySelector('.c-folder')!.textContent).toBe('~/Documents');
    expect([...rows[0]!.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['budget']);

    // Folders only goes to the native side as its include flags.
    ($('[data-testid="search-kind"][data-kind="folders"]') as HTMLElement).click();
    await settle(4);
    expect(asked[1]!.options).toMatchObject({ include_files: false, include_directories: true });

    rows[0]!.querySelector<HTMLElement>('[data-testid="search-reveal"]')!.click();
    await settle(8);
    flushSync();
    expect($('[data-testid="search-view"]')).toBeNull();
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Documents');
    expect($$('[data-testid="row"][aria-selected="true"]').map((r) => r.dataset.name)).toEqual(['budget.ods']);
  });

  it('asks for a screenful of hits, makes only the rows in sight and asks for more near the end, keeping the cursor', async () => {
    status = { ...baseStatus(), indexed_item_count: 1000, is_index_valid: true, indexed_drive_roots: ['/home/me'], last_scan_time: 1 };
    fake.setBootstrap('userSettings', { __schemaVersion: 1, search: { configured: true, roots: ['/home/me'] } });
    const all = Array.from({ length: 1000 }, (_, i) => hit(`/home/me/n/note-${i}.txt`, false, 1 - i / 2000));
    const limits: number[] = [];
    fake.answers.set('global_search_query', (a) => {
      const limit = (a.options as { limit: number }).limit;
      limits.push(limit);
      return all.slice(0, limit);
    });
    mounted = await mountApp(fake);
    host = mounted.host;
    typeSearch('note');
    await settle(4);
    flushSync();
    expect(limits).toEqual([FIRST_HITS]);
    const list = $('[data-testid="search-hits"]')!;
    // A page of rows at most (600 px of 26 px rows and a few around), placed where they belong.
    const rows = () => $$('[data-testid="search-hit"]');
    expect(rows().length).toBeGreaterThan(10);
    expect(rows().length).toBeLessThan(40);
    expect(rows()[0]!.dataset.path).toBe('/home/me/n/note-0.txt');
    expect(rows()[3]!.style.top).toBe('78px');
    expect($('[data-testid="search-count"]')!.textContent!.trim()).toBe(`${FIRST_HITS}+ hits`);

    // The cursor moved down from the keyboard, then the list scrolled near its end: the same
    // text is asked for more, the cursor stays on its hit and its row is in the page.
    for (let i = 0; i < 3; i++) list.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true, cancelable: true }));
    flushSync();
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 600 });
    Object.defineProperty(list, 'scrollHeight', { configurable: true, value: FIRST_HITS * 26 });
    list.scrollTop = FIRST_HITS * 26 - 900;
    list.dispatchEvent(new Event('scroll'));
    await settle(4);
    flushSync();
    expect(limits).toEqual([FIRST_HITS, FIRST_HITS * 2]);
    expect(fake.calls.filter((c) => c.cmd === 'global_search_query').map((c) => c.args.query)).toEqual(['note', 'note']);
    expect(rows().length).toBeLessThan(60);
    expect(rows().find((r) => r.classList.contains('cursor'))?.dataset.path).toBe('/home/me/n/note-3.txt');
    expect(rows().some((r) => r.dataset.path === `/home/me/n/note-${FIRST_HITS + 10}.txt`)).toBe(false);
    expect($('[data-testid="search-count"]')!.textContent!.trim()).toBe(`${FIRST_HITS * 2}+ hits`);

    // End goes to the last hit; more is asked up to the most the window shows, then no more.
    for (let n = 0; n < 6; n++) {
      list.dispatchEvent(new KeyboardEvent('keydown', { key: 'End', bubbles: true, cancelable: true }));
      await settle(4);
      flushSync();
    }
    expect(limits.at(-1)).toBe(HIT_LIMIT);
    expect(limits.filter((l) => l === HIT_LIMIT)).toHaveLength(1);
    expect(rows().find((r) => r.classList.contains('cursor'))).toBeDefined();
    // A new text starts again from a screenful.
    typeSearch('notes');
    await settle(4);
    expect(limits.at(-1)).toBe(FIRST_HITS);
  });

  it('indexes the folder of a rename made in the window with the old name, then the new place below', async () => {
    status = { ...baseStatus(), indexed_item_count: 3, is_index_valid: true, indexed_drive_roots: ['/home/me'] };
    const indexed: unknown[] = [];
    fake.answers.set('global_search_index_paths', (a) => {
      indexed.push(a.settings);
      return 1;
    });
    fake.answers.set('rename_item', () => ({ success: true, error: null, copied_count: null, failed_count: null, skipped_count: null, moved_paths: [] }));
    mounted = await mountApp(fake);
    host = mounted.host;
    const listing = $('[data-testid="listing-scroll"]')!;
    $('[data-testid="row"][data-name="Documents"]')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    $('[data-testid="row"][data-name="Documents"]')!.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));
    $('[data-testid="row"][data-name="Documents"]')!.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0 }));
    flushSync();
    listing.dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true, cancelable: true }));
    flushSync();
    const box = $('[data-testid="rename-input"]') as HTMLInputElement;
    box.value = 'Papers';
    box.dispatchEvent(new Event('input', { bubbles: true }));
    box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    await settle(6);
    // The old name leaves the index with the folder's listing; what lies in the renamed folder
    // goes in as deep as the scan depth (64) reaches below the root.
    expect(indexed).toEqual([
      { paths: ['/home/me', '/home/me/Documents'], scan_depth: 1, ignored_paths: [] },
      { paths: ['/home/me/Papers'], scan_depth: 63, ignored_paths: [] },
    ]);
    expect(fake.calls.find((c) => c.cmd === 'remap_dir_size_cache')?.args).toEqual({ oldPath: '/home/me/Documents', newPath: '/home/me/Papers' });
  });

  it('indexes what a paste copied as deep as a scan reaches, the names kept; a name the job chose is found by its folder', async () => {
    status = { ...baseStatus(), indexed_item_count: 3, is_index_valid: true, indexed_drive_roots: ['/home/me'] };
    const indexed: unknown[] = [];
    fake.answers.set('global_search_index_paths', (a) => {
      indexed.push(a.settings);
      return 1;
    });
    fake.answers.set('read_system_clipboard_files', () => ({ paths: ['/src/photos', '/src/a.txt'], operation: 'copy' }));
    fake.answers.set('check_conflicts', () => []);
    mounted = await mountApp(fake);
    host = mounted.host;
    const listing = $('[data-testid="listing-scroll"]')!;
    const paste = async () => {
      listing.dispatchEvent(new KeyboardEvent('keydown', { key: 'v', ctrlKey: true, bubbles: true, cancelable: true }));
      await settle(6);
    };
    const finishCopy = async () => {
      const jobId = (fake.called('start_copy_move_job').at(-1)!.request as { jobId: string }).jobId;
      fake.emit('copy-move-job-finished', { jobId, cancelled: false, success: true, error: null, copiedCount: 2, failedCount: 0, skippedCount: 0, movedPaths: [] });
      await settle(8);
    };
    await paste();
    await finishCopy();
    expect(indexed).toEqual([
      { paths: ['/home/me'], scan_depth: 1, ignored_paths: [] },
      { paths: ['/home/me/photos', '/home/me/a.txt'], scan_depth: 63, ignored_paths: [] },
    ]);
    // Kept both: the new names are the job's own, so only the folder is indexed again.
    fake.answers.set('check_conflicts', () => [
      { source_path: '/src/a.txt', source_name: 'a.txt', source_is_dir: false, source_size: 1, source_modified_ms: 1, destination_path: '/home/me/a.txt',
        destination_is_dir: false, destination_size: 1, destination_modified_ms: 1, relative_path: 'a.txt', replace_removes_source: false },
    ]);
    await paste();
    $('[data-testid="conflict-keep"]')!.click();
    await settle(4);
    await finishCopy();
    expect(indexed.slice(2)).toEqual([{ paths: ['/home/me'], scan_depth: 1, ignored_paths: [] }]);
  });

  describe('the menu of hits', () => {
    const ours = () => $$('[data-testid^="menu-"]').filter((b) => !b.dataset.testid!.includes(':') && !b.dataset.testid!.includes('sep')).map((b) => b.dataset.testid!.slice(5));
    let indexed: unknown[];

    async function searchFor(hits: ReturnType<typeof hit>[], beforeTyping: () => Promise<void> = async () => {}): Promise<HTMLElement[]> {
      status = { ...baseStatus(), indexed_item_count: 3, is_index_valid: true, indexed_drive_roots: ['/home/me'], last_scan_time: 1 };
      fake.setBootstrap('userSettings', { __schemaVersion: 1, search: { configured: true, roots: ['/home/me'] } });
      fake.answers.set('global_search_query', () => hits);
      indexed = [];
      fake.answers.set('global_search_index_paths', (a) => {
        indexed.push(a.settings);
        return 1;
      });
      fake.answers.set('recycle_bin_unavailable_paths', () => []);
      fake.answers.set('start_delete_job', () => null);
      mounted = await mountApp(fake);
      host = mounted.host;
      await beforeTyping();
      typeSearch('budget');
      await settle(4);
      flushSync();
      return $$('[data-testid="search-hit"]');
    }

    function rightClick(el: HTMLElement): void {
      el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 60 }));
      flushSync();
    }

    it('gives one hit the file entries, and several selected hits those that fit many items', async () => {
      const rows = await searchFor([hit('/home/me/Documents/budget.ods'), hit('/home/me/budgets', true), hit('/home/me/x/old-budget.txt')]);
      rightClick(rows[0]!);
      await settle(4);
      flushSync();
      const one = ours();
      for (const id of ['open', 'open-with', 'reveal', 'cut', 'copy', 'copy-path', 'rename', 'delete', 'delete-for-good', 'compress', 'share-lan', 'properties']) expect(one).toContain(id);
      // Nothing that acts on one folder: paste, links, new folder.
      for (const id of ['paste', 'link-symlink', 'new-folder']) expect(one).not.toContain(id);
      expect(one.indexOf('rename')).toBe(one.indexOf('delete') - 1);
      expect(one.indexOf('open')).toBeLessThan(one.indexOf('reveal'));
      expect(fake.called('get_associated_programs').length).toBe(1);
      document.querySelector<HTMLElement>('.scrim')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      flushSync();

      // Ctrl+click adds a hit; the menu is then for both, without the entries of one item.
      rows[0]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      rows[2]!.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      flushSync();
      expect($$('[data-testid="search-hit"][aria-selected="true"]').map((r) => r.dataset.index)).toEqual(['0', '2']);
      // The status bar speaks of the hits, not of the folder behind them.
      expect($('[data-testid="status-items"]')!.textContent).toBe('3 hits');
      expect($('[data-testid="status-selection"]')!.textContent).toBe('2 selected, 10 B');
      rightClick(rows[2]!);
      await settle(4);
      flushSync();
      const two = ours();
      expect(two).toEqual(expect.arrayContaining(['open', 'cut', 'copy', 'copy-path', 'delete', 'delete-for-good', 'properties']));
      expect(two).not.toContain('open-with');
      expect(two).not.toContain('reveal');
      expect(two).not.toContain('rename');
      $('[data-testid="menu-copy"]')!.click();
      await settle(4);
      expect(fake.called('set_system_clipboard_files').at(-1)).toMatchObject({ paths: ['/home/me/Documents/budget.ods', '/home/me/x/old-budget.txt'], operation: 'copy' });
    });

    it('puts the paths of the selected hits on the clipboard from the keyboard menu', async () => {
      const rows = await searchFor([hit('/home/me/Documents/budget.ods'), hit('/home/me/budgets', true), hit('/home/me/x/old-budget.txt')]);
      rows[1]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      rows[2]!.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
      flushSync();
      $('[data-testid="search-hits"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'F10', shiftKey: true, bubbles: true, cancelable: true }));
      await settle(4);
      flushSync();
      $('[data-testid="menu-copy-path"]')!.click();
      await settle(4);
      expect(fake.called('plugin:clipboard-manager|write_text').at(-1)).toEqual({ text: '/home/me/budgets\n/home/me/x/old-budget.txt' });
    });

    it('sends a hit to the trash: it leaves the list and its folder is indexed', async () => {
      const rows = await searchFor([hit('/home/me/Documents/budget.ods'), hit('/home/me/x/old-budget.txt')]);
      rightClick(rows[1]!);
      await settle(4);
      flushSync();
      $('[data-testid="menu-delete"]')!.click();
      await settle(4);
      const [args] = fake.called('start_delete_job');
      expect(args).toMatchObject({ paths: ['/home/me/x/old-budget.txt'], useTrash: true });
      expect(indexed).toEqual([]);
      // The index, once told, answers without the item too.
      fake.answers.set('global_search_query', () => [hit('/home/me/Documents/budget.ods')]);
      fake.emit('delete-job-finished', { jobId: args!.jobId, success: true, cancelled: false, useTrash: true, error: null, deletedPaths: ['/home/me/x/old-budget.txt'] });
      flushSync();
      // Gone from the list at once, before the index answers again.
      expect($$('[data-testid="search-hit"]').map((r) => r.dataset.path)).toEqual(['/home/me/Documents/budget.ods']);
      await settle(6);
      flushSync();
      expect(indexed).toEqual([{ paths: ['/home/me/x', '/home/me/x/old-budget.txt'], scan_depth: 1, ignored_paths: [] }]);
      expect($$('[data-testid="search-hit"]').map((r) => r.dataset.path)).toEqual(['/home/me/Documents/budget.ods']);
    });

    const keyOn = (el: HTMLElement, key: string, extra: KeyboardEventInit = {}) => {
      el.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true, ...extra }));
      flushSync();
    };
    const renameBox = () => $('[data-testid="rename-input"]') as HTMLInputElement | null;
    function typeName(name: string, key = 'Enter'): void {
      const box = renameBox()!;
      box.value = name;
      box.dispatchEvent(new Event('input', { bubbles: true }));
      keyOn(box, key);
    }
    const ok = { success: true, error: null, copied_count: null, failed_count: null, skipped_count: null, moved_paths: [] };

    it('renames a hit in place with F2: the row takes the new name and path, the index hears of its folder, a refusal shows in the native words', async () => {
      const renames: Record<string, unknown>[] = [];
      fake.answers.set('rename_item', (a) => {
        renames.push(a);
        return a.newName === 'a/b' ? { ...ok, success: false, error: 'Name contains invalid path separators' } : ok;
      });
      const rows = await searchFor([hit('/home/me/Documents/budget.ods'), hit('/home/me/x/old-budget.txt'), hit('/home/me/y/budget-2.txt')]);
      const list = $('[data-testid="search-hits"]')!;
      rows[1]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      flushSync();
      keyOn(list, 'F2');
      await settle(4);
      flushSync();
      expect(renameBox()!.value).toBe('old-budget.txt');
      // The box takes the keys, with the stem chosen.
      expect(document.activeElement).toBe(renameBox());
      expect([renameBox()!.selectionStart, renameBox()!.selectionEnd]).toEqual([0, 'old-budget'.length]);

      // Refused: the box stays, with the native side's own words; the hit is as it was.
      typeName('a/b');
      await settle(4);
      flushSync();
      expect($('[data-testid="rename-error"]')!.textContent).toBe('Name contains invalid path separators');
      expect(renameBox()).not.toBeNull();
      expect($$('[data-testid="search-hit"]')[1]!.dataset.path).toBe('/home/me/x/old-budget.txt');
      expect(indexed).toEqual([]);

      // The index, told of the old path and the new one, answers with the new name only.
      fake.answers.set('global_search_query', () =>
        [hit('/home/me/Documents/budget.ods'), hit('/home/me/x/budget-final.txt'), hit('/home/me/y/budget-2.txt')]);
      typeName('budget-final.txt');
      await settle(8);
      flushSync();
      expect(renames).toEqual([
        { sourcePath: '/home/me/x/old-budget.txt', newName: 'a/b' },
        { sourcePath: '/home/me/x/old-budget.txt', newName: 'budget-final.txt' },
      ]);
      expect(renameBox()).toBeNull();
      const row = $$('[data-testid="search-hit"]')[1]!;
      expect(row.dataset.path).toBe('/home/me/x/budget-final.txt');
      expect(row.querySelector('.name')!.textContent!.trim()).toBe('budget-final.txt');
      // The cursor stays on it, and the keys come back to the hits.
      expect(row.classList.contains('cursor')).toBe(true);
      expect(document.activeElement).toBe(list);
      expect(indexed).toEqual([
        { paths: ['/home/me/x', '/home/me/x/old-budget.txt'], scan_depth: 1, ignored_paths: [] },
        { paths: ['/home/me/x/budget-final.txt'], scan_depth: 62, ignored_paths: [] },
      ]);
      expect(fake.called('remap_dir_size_cache').at(-1)).toEqual({ oldPath: '/home/me/x/old-budget.txt', newPath: '/home/me/x/budget-final.txt' });
      // The answer asked again once the index was told.
      expect(fake.called('global_search_query')).toHaveLength(2);
      expect($$('[data-testid="search-hit"]').map((r) => r.dataset.path)).toEqual(['/home/me/Documents/budget.ods', '/home/me/x/budget-final.txt', '/home/me/y/budget-2.txt']);
    });

    it('renames a folder hit from its menu: the hits inside it follow, and the name given back shows again', async () => {
      fake.answers.set('rename_item', () => ok);
      const rows = await searchFor([hit('/home/me/budgets', true), hit('/home/me/budgets/2024.ods'), hit('/home/me/other.ods')]);
      rightClick(rows[0]!);
      await settle(4);
      flushSync();
      $('[data-testid="menu-rename"]')!.click();
      await settle(4);
      flushSync();
      // The index's answers hold the new paths by now.
      fake.answers.set('global_search_query', () => [hit('/home/me/money', true), hit('/home/me/money/2024.ods'), hit('/home/me/other.ods')]);
      typeName('money');
      await settle(8);
      flushSync();
      const paths = () => $$('[data-testid="search-hit"]').map((r) => r.dataset.path);
      expect(paths()).toEqual(['/home/me/money', '/home/me/money/2024.ods', '/home/me/other.ods']);
      keyOn($('[data-testid="search-hits"]')!, 'F2');
      await settle(4);
      flushSync();
      fake.answers.set('global_search_query', () => [hit('/home/me/budgets', true), hit('/home/me/budgets/2024.ods'), hit('/home/me/other.ods')]);
      typeName('budgets');
      await settle(8);
      flushSync();
      expect(fake.called('rename_item')).toEqual([
        { sourcePath: '/home/me/budgets', newName: 'money' },
        { sourcePath: '/home/me/money', newName: 'budgets' },
      ]);
      expect(paths()).toEqual(['/home/me/budgets', '/home/me/budgets/2024.ods', '/home/me/other.ods']);
    });

    it('renames the selected hits one after the other with F2 and Tab, a hit inside a renamed folder under its new path', async () => {
      fake.answers.set('rename_item', () => ok);
      const rows = await searchFor([hit('/home/me/budgets', true), hit('/home/me/budgets/2024.ods'), hit('/home/me/other.ods'), hit('/home/me/last.ods')]);
      rows[0]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      rows[1]!.dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
      rows[3]!.dispatchEvent(new MouseEvent('click', { bubbles: true, ctrlKey: true }));
      flushSync();
      keyOn($('[data-testid="search-hits"]')!, 'F2');
      await settle(4);
      flushSync();
      expect(renameBox()!.value).toBe('budgets');
      fake.answers.set('global_search_query', () => [hit('/home/me/money', true), hit('/home/me/money/2024.ods'), hit('/home/me/other.ods'), hit('/home/me/last.ods')]);
      typeName('money', 'Tab');
      await settle(8);
      flushSync();
      // The next selected hit, found below the folder's new name.
      expect(renameBox()!.value).toBe('2024.ods');
      typeName('2025.ods', 'Tab');
      await settle(8);
      flushSync();
      // Tab or Enter with the name unchanged renames nothing; the last one ends the round.
      expect(renameBox()!.value).toBe('last.ods');
      typeName('last.ods');
      await settle(4);
      flushSync();
      expect(renameBox()).toBeNull();
      expect(fake.called('rename_item')).toEqual([
        { sourcePath: '/home/me/budgets', newName: 'money' },
        { sourcePath: '/home/me/money/2024.ods', newName: '2025.ods' },
      ]);
    });

    it('shows the focused hit in the quick view with Space; arrows here and in the quick view move through the hits', async () => {
      const shownThere: string[] = [];
      fake.answers.set('plugin:webview|get_all_webviews', () => []);
      fake.answers.set('plugin:webview|create_webview_window', () => null);
      fake.answers.set('plugin:event|emit_to', (a) => {
        if (a.target === 'quick-view' && a.event === 'quick-view:show') shownThere.push((a.payload as { path: string }).path);
        return null;
      });
      // The listing showed its own item in the quick view before the search began.
      fake.folder('/home/me', [entry('/home/me/Documents', 'dir'), entry('/home/me/Music', 'dir')]);
      const rows = await searchFor([hit('/home/me/Documents/budget.ods'), hit('/home/me/x/old-budget.txt'), hit('/home/me/y/budget-2.txt')], async () => {
        const row = $('[data-testid="row"][data-name="Documents"]')!;
        for (const type of ['mousedown', 'mouseup', 'click']) row.dispatchEvent(new MouseEvent(type, { bubbles: true, button: 0 }));
        flushSync();
        keyOn($('[data-testid="listing-scroll"]')!, ' ');
        await settle(6);
        flushSync();
      });
      expect(shownThere).toEqual(['/home/me/Documents']);
      shownThere.length = 0;
      const list = $('[data-testid="search-hits"]')!;
      rows[1]!.dispatchEvent(new MouseEvent('click', { bubbles: true }));
      flushSync();
      keyOn(list, ' ');
      await settle(6);
      flushSync();
      expect(shownThere).toEqual(['/home/me/x/old-budget.txt']);
      expect(fake.called('plugin:window|show').at(-1)).toEqual({ label: 'quick-view' });
      expect(list.dataset.quickView).toBe('open');
      keyOn(list, 'ArrowDown');
      await settle(4);
      expect(shownThere.at(-1)).toBe('/home/me/y/budget-2.txt');
      // An arrow pressed in the quick-view window.
      fake.emit('quick-view:step', { delta: -1 });
      await settle(4);
      flushSync();
      expect(shownThere).toEqual(['/home/me/x/old-budget.txt', '/home/me/y/budget-2.txt', '/home/me/x/old-budget.txt']);
      expect($('[data-testid="search-hit"].cursor')!.dataset.path).toBe('/home/me/x/old-budget.txt');
      const step = async (delta: number) => {
        fake.emit('quick-view:step', { delta });
        await settle(4);
        flushSync();
      };
      await step(-1);
      await step(1);
      // The listing behind the search neither moves with the steps nor shows its own item again.
      expect(shownThere).toEqual(['/home/me/x/old-budget.txt', '/home/me/y/budget-2.txt', '/home/me/x/old-budget.txt', '/home/me/Documents/budget.ods', '/home/me/x/old-budget.txt']);
      // Escape closes the preview first; the search stays.
      keyOn(list, 'Escape');
      await settle(4);
      flushSync();
      expect(fake.called('plugin:window|hide').at(-1)).toEqual({ label: 'quick-view' });
      expect(list.dataset.quickView).toBe('closed');
      expect($('[data-testid="search-view"]')).not.toBeNull();
      // Steps after it are nobody's.
      await step(1);
      expect($('[data-testid="search-hit"].cursor')!.dataset.path).toBe('/home/me/x/old-budget.txt');
      // Back in the folder, its cursor is where it was.
      keyOn(list, 'Escape');
      await settle(6);
      flushSync();
      expect($('[data-testid="search-view"]')).toBeNull();
      expect($$('[data-testid="row"][aria-selected="true"]').map((r) => r.dataset.name)).toEqual(['Documents']);
    });

    it('extracts an archive hit beside itself, and opens a folder hit in a new tab', async () => {
      fake.answers.set('check_archive', () => ({ encrypted: false, encodingUndetermined: false, detectedEncoding: null }));
      fake.answers.set('check_extract_conflicts', () => []);
      fake.answers.set('start_archive_job', (a) => a.jobId);
      fake.folder('/home/me/x', [entry('/home/me/x/budget.zip', 'file', 5)]);
      const rows = await searchFor([hit('/home/me/x/budget.zip'), hit('/home/me/x', true)]);
      rightClick(rows[0]!);
      await settle(4);
      flushSync();
      expect(ours()).toEqual(expect.arrayContaining(['extract-here', 'extract-named', 'extract-to']));
      $('[data-testid="menu-extract-here"]')!.click();
      await settle(6);
      expect(fake.called('check_extract_conflicts')).toEqual([{ archivePath: '/home/me/x/budget.zip', destinationDir: '/home/me/x' }]);
      expect(fake.called('start_archive_job').map((a) => a.request)).toEqual([{ kind: 'extractHere', archivePath: '/home/me/x/budget.zip', destinationDir: '/home/me/x' }]);
      // What the extraction added is indexed as deep as a scan would reach, so it is found at once.
      fake.folder('/home/me/x', [entry('/home/me/x/budget.zip', 'file', 5), entry('/home/me/x/budget', 'dir'), entry('/home/me/x/notes.txt', 'file', 3)]);
      fake.emit('archive-job-finished', { jobId: fake.called('start_archive_job')[0]!.jobId, success: true, cancelled: false, error: null, resultPath: null });
      await settle(8);
      expect(indexed).toEqual([
        { paths: ['/home/me/x'], scan_depth: 1, ignored_paths: [] },
        { paths: ['/home/me/x/budget', '/home/me/x/notes.txt'], scan_depth: 62, ignored_paths: [] },
      ]);
      expect(fake.called('invalidate_dir_size_cache').at(-1)).toEqual({ paths: ['/home/me/x'] });

      rightClick($$('[data-testid="search-hit"]')[1]!);
      await settle(4);
      flushSync();
      $('[data-testid="menu-open-new-tab"]')!.click();
      await settle(8);
      flushSync();
      expect($$('[data-testid="tab"]').map((t) => t.dataset.path)).toEqual(['/home/me', '/home/me/x']);
      // The hits stay in view.
      expect($('[data-testid="search-view"]')).not.toBeNull();
    });

    it('keeps a trashed hit out of later answers while the index cannot be told, and not once it is put back', async () => {
      const both = [hit('/home/me/Documents/budget.ods'), hit('/home/me/x/old-budget.txt')];
      const rows = await searchFor(both);
      fake.answers.set('restore_trashed_items', () => null);
      // The index cannot be told (another indexing holds it): the filter stands in.
      fake.answers.set('global_search_index_paths', () => {
        throw 'Failed to acquire index lock.';
      });
      rightClick(rows[1]!);
      await settle(4);
      flushSync();
      $('[data-testid="menu-delete"]')!.click();
      await settle(4);
      const [args] = fake.called('start_delete_job');
      fake.emit('delete-job-finished', { jobId: args!.jobId, success: true, cancelled: false, useTrash: true, error: null, deletedPaths: ['/home/me/x/old-budget.txt'] });
      await settle(6);
      const shownPaths = async () => {
        // A new answer to the same text: the kind filter asks again.
        ($('[data-testid="search-kind"][data-kind="files"]') as HTMLElement).click();
        await settle(4);
        ($('[data-testid="search-kind"][data-kind="all"]') as HTMLElement).click();
        await settle(4);
        flushSync();
        return $$('[data-testid="search-hit"]').map((r) => r.dataset.path);
      };
      expect(await shownPaths()).toEqual(['/home/me/Documents/budget.ods']);

      // Undone: the item is back where it was, and answers show it again.
      document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true }));
      await settle(6);
      expect(fake.called('restore_trashed_items')).toEqual([{ paths: ['/home/me/x/old-budget.txt'] }]);
      expect(await shownPaths()).toEqual(['/home/me/Documents/budget.ods', '/home/me/x/old-budget.txt']);
      const asked = fake.called('global_search_index_paths').map((a) => a.settings);
      expect(asked.at(-1)).toEqual({ paths: ['/home/me/x'], scan_depth: 1, ignored_paths: [] });
    });
  });
});

describe('the hit list before and across answers', () => {
  // Answers the test releases: each query waits for its gate.
  function heldAnswers(): { release: (hits: ReturnType<typeof hit>[]) => void; asked: () => number } {
    const gates: ((hits: ReturnType<typeof hit>[]) => void)[] = [];
    fake.answers.set('global_search_query', () => new Promise((resolve) => gates.push(resolve)));
    return { release: (hits) => gates.shift()!(hits), asked: () => gates.length };
  }

  async function openIndexed(): Promise<void> {
    status = { ...baseStatus(), indexed_item_count: 3, is_index_valid: true, indexed_drive_roots: ['/home/me'], last_scan_time: 1 };
    fake.setBootstrap('userSettings', { __schemaVersion: 1, search: { configured: true, roots: ['/home/me'] } });
    mounted = await mountApp(fake);
    host = mounted.host;
  }

  const rowEls = () => $$('[data-testid="search-hits"] .row');
  const hitPaths = () => $$('[data-testid="search-hit"]').map((r) => r.dataset.path);

  it('has its rows made before the first keystroke, shows no hit until an answer, then the hits in the native order in those rows, after an emptied field too', async () => {
    const answers = heldAnswers();
    await openIndexed();
    typeSearch('');
    // A screenful of rows is there, blank and hidden, none of them a hit.
    const made = rowEls();
    expect(made.length).toBeGreaterThan(10);
    expect(made.every((r) => r.classList.contains('spare') && r.getAttribute('aria-hidden') === 'true' && !r.dataset.path)).toBe(true);
    // All at the top: hidden rows make no scrolling list.
    expect(made.every((r) => r.style.top === '0px')).toBe(true);
    expect(hitPaths()).toEqual([]);
    expect($('[data-testid="search-prompt"]')).not.toBeNull();

    typeSearch('bud');
    await settle(4);
    flushSync();
    expect(answers.asked()).toBe(1);
    expect(hitPaths()).toEqual([]);
    // The native side's order, not the names' order.
    const first = [hit('/home/me/z/budget.ods'), hit('/home/me/a/budget', true), hit('/home/me/m/old-budget.txt')];
    answers.release(first);
    await settle(4);
    flushSync();
    expect(hitPaths()).toEqual(first.map((h) => h.path));
    const rows = rowEls();
    // The answer filled the rows made before it: the same elements, in place, none made or lost.
    expect(rows).toHaveLength(made.length);
    rows.forEach((r, i) => expect(r).toBe(made[i]));
    expect(rows.slice(0, 3).map((r) => r.classList.contains('spare'))).toEqual([false, false, false]);
    expect(rows[1]!.querySelector('.name')!.textContent!.trim()).toBe('budget');
    expect(rows.slice(0, 3).map((r) => r.style.top)).toEqual(['0px', '26px', '52px']);
    expect(rows[3]!.classList.contains('spare')).toBe(true);
    expect(rows[3]!.style.top).toBe('0px');
    expect(rows[3]!.textContent!.trim()).toBe('');

    // An emptied field shows no hit; the next answer fills the same rows again.
    typeSearch('');
    flushSync();
    expect(hitPaths()).toEqual([]);
    expect(rowEls().every((r, i) => r === made[i] && r.classList.contains('spare'))).toBe(true);
    typeSearch('note');
    await settle(4);
    answers.release([hit('/home/me/notes.txt'), hit('/home/me/b/notes.md')]);
    await settle(4);
    flushSync();
    expect(hitPaths()).toEqual(['/home/me/notes.txt', '/home/me/b/notes.md']);
    expect([...rowEls()[0]!.querySelectorAll('mark')].map((m) => m.textContent)).toEqual(['note']);
    rowEls().forEach((r, i) => expect(r).toBe(made[i]));
  });

  it('rehearses its rows out of sight before the first keystroke, asking nothing, and leaves them blank', async () => {
    const answers = heldAnswers();
    await openIndexed();
    typeSearch('');
    const named = () => rowEls().filter((r) => r.querySelector('.name')!.textContent!.trim() !== '');
    const waitUntil = async (ok: () => boolean) => {
      while (!ok()) {
        await new Promise((r) => setTimeout(r, 10));
        flushSync();
      }
    };
    await waitUntil(() => named().length > 0);
    // Made-up rows, hidden and no hits: nothing a person or a journey sees.
    expect(rowEls().every((r) => r.classList.contains('spare') && r.getAttribute('aria-hidden') === 'true' && !r.dataset.path)).toBe(true);
    expect(named()[0]!.querySelectorAll('mark').length).toBeGreaterThan(0);
    expect(hitPaths()).toEqual([]);
    expect($('[data-testid="search-prompt"]')).not.toBeNull();
    await waitUntil(() => named().length === 0);
    expect(rowEls().every((r) => r.textContent!.trim() === '')).toBe(true);
    expect(fake.calls.filter((c) => c.cmd === 'global_search_query')).toEqual([]);
    typeSearch('bud');
    await settle(4);
    answers.release([hit('/home/me/budget.ods')]);
    await settle(4);
    flushSync();
    expect(hitPaths()).toEqual(['/home/me/budget.ods']);
    expect(rowEls().slice(1).every((r) => r.textContent!.trim() === '')).toBe(true);
  });

  it('says it is searching only while an answer is slow, and never over a quick one', async () => {
    const answers = heldAnswers();
    await openIndexed();
    typeSearch('bud');
    await settle(4);
    flushSync();
    answers.release([hit('/home/me/budget.ods')]);
    await settle(4);
    flushSync();
    const count = () => $('[data-testid="search-count"]')!.textContent!.trim();
    const items = () => $('[data-testid="status-items"]')!.textContent;
    expect(count()).toBe('1 hit');
    // Time is the test's own from here: a loaded machine cannot make SLOW_MS pass early.
    vi.useFakeTimers();
    try {
      // The next keystroke keeps the last answer's count up while its answer is awaited...
      typeSearch('budg');
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
      expect($('[data-testid="search-hits"]')!.dataset.busy).toBe('true');
      expect(count()).toBe('1 hit');
      expect(items()).toBe('1 hit');
      await vi.advanceTimersByTimeAsync(SLOW_MS - 1);
      flushSync();
      expect(count()).toBe('1 hit');
      // ...until it has waited SLOW_MS.
      await vi.advanceTimersByTimeAsync(1);
      flushSync();
      expect(count()).toBe('Searching…');
      expect(items()).toBe('Searching…');
    } finally {
      vi.useRealTimers();
    }
    answers.release([hit('/home/me/budget.ods'), hit('/home/me/budget-2.ods')]);
    await settle(4);
    flushSync();
    expect(count()).toBe('2 hits');
    // A quick answer after a slow one: no word in between again.
    typeSearch('budge');
    flushSync();
    expect(count()).toBe('2 hits');
  });
});
