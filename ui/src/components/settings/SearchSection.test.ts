import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';

let fake: FakeNative;
let mounted: MountedApp | null = null;
let status: Record<string, unknown>;
const $ = (sel: string) => mounted!.host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...mounted!.host.querySelectorAll<HTMLElement>(sel)];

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

function type(sel: string, text: string): void {
  const input = $(sel) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

function enter(sel: string): void {
  $(sel)!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
}

async function click(sel: string): Promise<void> {
  ($(sel) as HTMLElement).click();
  await settle();
  flushSync();
}

// The settings file as written after its short delay: waited for, not timed.
async function savedSearch(match: (s: Record<string, unknown>) => boolean): Promise<Record<string, unknown>> {
  for (;;) {
    const s = fake.stores.get('user-data/user-settings.json')?.search as Record<string, unknown> | undefined;
    if (s && match(s)) return s;
    await new Promise((r) => setTimeout(r, 20));
  }
}

const paths = (sel: string) => $$(sel).map((e) => e.dataset.path);

async function openSection(): Promise<void> {
  await click('[data-testid="settings-button"]');
  await click('[data-testid="settings-nav-search"]');
  await settle();
  flushSync();
}

beforeEach(() => {
  fake = new FakeNative();
  fake.folder('/home/me', [entry('/home/me/Projects', 'dir'), entry('/home/me/a.txt', 'file', 10)]);
  fake.folder('/home/me/Projects', []);
  status = baseStatus();
  fake.answers.set('global_search_init', () => status);
  fake.answers.set('global_search_get_status', () => status);
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('the Search section of the settings', () => {
  it('adds and removes roots and ignored paths, kept in the settings file, and Scan now sends them', async () => {
    fake.answers.set('plugin:dialog|open', () => '/home/me');
    fake.answers.set('global_search_start_scan', () => null);
    mounted = await mountApp(fake);
    await openSection();
    expect(paths('[data-testid="search-settings-root"]')).toEqual([]);
    expect(($('[data-testid="search-settings-scan"]') as HTMLButtonElement).disabled).toBe(true);
    // The system's drives are offered.
    expect(paths('[data-testid="search-settings-drive"]')).toEqual(['/']);

    type('[data-testid="search-settings-root-input"]', '/home/me/a.txt');
    enter('[data-testid="search-settings-root-input"]');
    await settle();
    flushSync();
    expect($('[data-testid="search-settings-root-error"]')!.textContent).toBe('/home/me/a.txt is not a folder.');
    expect(paths('[data-testid="search-settings-root"]')).toEqual([]);

    type('[data-testid="search-settings-root-input"]', '~/Projects/');
    await click('[data-testid="search-settings-root-add"]');
    expect($('[data-testid="search-settings-root-error"]')).toBeNull();
    await click('[data-testid="search-settings-drive"][data-path="/"]');
    await click('[data-testid="search-settings-browse"]');
    expect(fake.called('plugin:dialog|open')).toEqual([{ title: 'Choose a folder to index', directory: true, multiple: false }]);
    expect(paths('[data-testid="search-settings-root"]')).toEqual(['/home/me/Projects', '/', '/home/me']);
    expect(paths('[data-testid="search-settings-drive"]')).toEqual([]);
    await click('[data-testid="search-settings-root"][data-path="/"] [data-testid="search-settings-root-remove"]');
    expect(paths('[data-testid="search-settings-root"]')).toEqual(['/home/me/Projects', '/home/me']);
    // A place already there is said so, not added twice.
    await click('[data-testid="search-settings-browse"]');
    expect($('[data-testid="search-settings-root-error"]')!.textContent).toBe('/home/me is already indexed.');

    for (const p of ['*/node_modules', '/home/me/.cache']) {
      type('[data-testid="search-settings-ignored-input"]', p);
      enter('[data-testid="search-settings-ignored-input"]');
      flushSync();
    }
    expect(paths('[data-testid="search-settings-ignored"]')).toEqual(['*/node_modules', '/home/me/.cache']);
    await click('[data-testid="search-settings-ignored"][data-path="*/node_modules"] [data-testid="search-settings-ignored-remove"]');

    type('[data-testid="search-settings-depth"]', '0');
    $('[data-testid="search-settings-depth"]')!.dispatchEvent(new Event('change', { bubbles: true }));
    flushSync();
    expect($('[data-testid="search-settings-depth-error"]')!.textContent).toBe('The scan depth is a whole number from 1 to 4096.');
    type('[data-testid="search-settings-depth"]', '12');
    $('[data-testid="search-settings-depth"]')!.dispatchEvent(new Event('change', { bubbles: true }));
    await click('[data-testid="search-settings-typo"]');
    expect($('[data-testid="search-settings-depth-error"]')).toBeNull();

    const saved = await savedSearch((s) => s.typoTolerance === false);
    expect(saved).toEqual({ configured: true, roots: ['/home/me/Projects', '/home/me'], ignoredPaths: ['/home/me/.cache'], scanDepth: 12, typoTolerance: false });

    await click('[data-testid="search-settings-scan"]');
    expect(fake.called('global_search_start_scan')).toEqual([
      { settings: { scan_depth: 12, ignored_paths: ['/home/me/.cache'], drive_roots: ['/home/me/Projects', '/home/me'], parallel_scan: true, scan_reason: 'manual' } },
    ]);
  });

  it("shows the index's state and a scan's progress from the window's one status poller, and cancels the scan", async () => {
    fake.setBootstrap('userSettings', { __schemaVersion: 2, search: { configured: true, roots: ['/home/me'], ignoredPaths: [], scanDepth: 64, typoTolerance: true } });
    status = { ...baseStatus(), is_index_valid: true, indexed_item_count: 48213, last_scan_time: Date.UTC(2026, 0, 5, 9, 30), last_scan_outcome: 'completed' };
    fake.answers.set('global_search_start_scan', () => {
      status = { ...baseStatus(), is_scan_in_progress: true, scan_phase: 'scanning', scan_indexed_item_count: 5120, current_scan_path: '/home/me/Projects/deep', total_drives_count: 3, scanned_drives_count: 1 };
      return null;
    });
    fake.answers.set('global_search_cancel_scan', () => {
      status = { ...status, scan_phase: 'canceling' };
      return null;
    });
    mounted = await mountApp(fake);
    await openSection();
    const state = () => $('[data-testid="search-settings-state"]')!.textContent!.replace(/\s+/g, ' ').trim();
    expect(state()).toMatch(/^48,213 items indexed · last scan .*2026/);
    expect($('[data-testid="search-settings-progress"]')).toBeNull();

    await click('[data-testid="search-settings-scan"]');
    await settle();
    flushSync();
    expect(state()).toBe('Indexing… 5,120 items so far · 1 of 3 places done');
    expect($('[data-testid="search-settings-current"]')!.textContent).toBe('/home/me/Projects/deep');
    const bar = $('[data-testid="search-settings-progress"]') as HTMLProgressElement;
    expect([bar.max, bar.value]).toEqual([3, 1]);
    expect($('[data-testid="search-settings-scan"]')).toBeNull();

    await click('[data-testid="search-settings-cancel"]');
    await settle();
    flushSync();
    expect(fake.called('global_search_cancel_scan')).toHaveLength(1);
    expect(state()).toBe('Cancelling the scan…');
    // The window's search state was started once; the section asks nothing of its own.
    expect(fake.called('global_search_init')).toHaveLength(1);
  });

  it('is found by the settings search', async () => {
    mounted = await mountApp(fake);
    await click('[data-testid="settings-button"]');
    for (const words of ['index', 'ignored', 'typo', 'scan depth']) {
      type('[data-testid="settings-search"]', words);
      expect($$('[data-testid^="settings-section-"]').map((s) => s.dataset.testid), words).toEqual(['settings-section-search']);
    }
  });
});
