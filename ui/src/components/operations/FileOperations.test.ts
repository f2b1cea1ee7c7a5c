import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';
import type { DirEntry, FileOperationResult } from '../../ipc/types';

let fake: FakeNative;
let mounted: MountedApp | null = null;
let host: HTMLElement;

const $ = (sel: string) => host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...host.querySelectorAll<HTMLElement>(sel)];
const rowNames = () => $$('[data-testid="row"]').map((r) => r.dataset.name!);
function key(k: string, init: KeyboardEventInit = {}, target: Element | null = $('[data-testid="listing-scroll"]')): void {
  target!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}
function select(name: string, ctrlKey = false): void {
  const r = $(`[data-testid="row"][data-name="${name}"]`)!;
  r.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, ctrlKey }));
  flushSync();
}
function click(sel: string): void {
  $(sel)!.click();
  flushSync();
}
async function type(input: HTMLInputElement, value: string, k: string): Promise<void> {
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
  key(k, {}, input);
  await settle(12);
  flushSync();
}

const ok: FileOperationResult = { success: true, error: null, copied_count: 1, failed_count: 0, skipped_count: 0, moved_paths: [] };
const refused = (error: string): FileOperationResult => ({ success: false, error, copied_count: null, failed_count: null, skipped_count: null, moved_paths: [] });

// The home folder's listing; commands that change it change this list.
let home: DirEntry[];
function relist(): void {
  fake.folder('/home/me', home);
}

beforeEach(async () => {
  fake = new FakeNative();
  home = [entry('/home/me/Documents', 'dir'), entry('/home/me/a.txt', 'file', 1500), entry('/home/me/b.pdf', 'file', 200_000)];
  relist();
  fake.folder('/home/me/Documents', [entry('/home/me/Documents/a.txt', 'file', 10)]);
  fake.answers.set('rename_item', (a) => {
    const from = a.sourcePath as string;
    const name = a.newName as string;
    if (home.some((e) => e.name === name)) return refused(`A file or folder with the name '${name}' already exists`);
    const i = home.findIndex((e) => e.path === from);
    home = home.map((e, j) => (j === i ? entry(`/home/me/${name}`, e.is_dir ? 'dir' : 'file', e.size) : e));
    relist();
    return ok;
  });
  fake.answers.set('create_item', (a) => {
    if (home.some((e) => e.name === a.name)) return refused(`Path already exists: /home/me/${a.name as string}`);
    home = [...home, entry(`/home/me/${a.name as string}`, a.isDirectory ? 'dir' : 'file')];
    relist();
    return ok;
  });
  fake.answers.set('recycle_bin_unavailable_paths', () => []);
  fake.answers.set('start_delete_job', () => null);
  fake.answers.set('start_copy_move_job', () => null);
  fake.answers.set('restore_trashed_items', () => null);
  mounted = await mountApp(fake);
  host = mounted.host;
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('working with files', () => {
  it('renames inline with F2, shows a refusal under the name, and takes a good name', async () => {
    select('a.txt');
    key('F2');
    await settle();
    const input = $('[data-testid="rename-input"]') as HTMLInputElement;
    expect(input.value).toBe('a.txt');
    await type(input, 'b.pdf', 'Enter');
    expect($('[data-testid="rename-error"]')?.textContent).toBe("A file or folder with the name 'b.pdf' already exists");
    expect($('[data-testid="rename-input"]')).not.toBeNull();
    await type(input, 'c.txt', 'Enter');
    expect($('[data-testid="rename-input"]')).toBeNull();
    expect(fake.called('rename_item').at(-1)).toEqual({ sourcePath: '/home/me/a.txt', newName: 'c.txt' });
    await settle(30);
    flushSync();
    expect(rowNames()).toContain('c.txt');
    // Escape leaves a name alone; Ctrl+Z gives the old one back.
    select('c.txt');
    key('F2');
    await settle();
    key('Escape', {}, $('[data-testid="rename-input"]'));
    expect($('[data-testid="rename-input"]')).toBeNull();
    key('z', { ctrlKey: true });
    await settle();
    expect(fake.called('rename_item').at(-1)).toEqual({ sourcePath: '/home/me/c.txt', newName: 'a.txt' });
  });

  it('makes a new folder with a free name and opens it for naming', async () => {
    // Made by another program: the listing does not show it yet.
    home = [...home, entry('/home/me/New folder', 'dir')];
    relist();
    key('N', { ctrlKey: true, shiftKey: true });
    await settle(30);
    flushSync();
    expect(fake.called('create_item')).toEqual([
      { directoryPath: '/home/me', name: 'New folder', isDirectory: true },
      { directoryPath: '/home/me', name: 'New folder (2)', isDirectory: true },
    ]);
    expect(($('[data-testid="rename-input"]') as HTMLInputElement | null)?.value).toBe('New folder (2)');
  });

  it('sends the selection to the trash as a job, shows it, and undoes it by restoring', async () => {
    select('a.txt');
    select('b.pdf', true);
    key('Delete');
    await settle();
    const [args] = fake.called('start_delete_job');
    expect(args).toMatchObject({ paths: ['/home/me/a.txt', '/home/me/b.pdf'], useTrash: true });
    const jobId = args!.jobId as string;
    fake.emit('delete-job-progress', { jobId, percent: 50, detail: 'b.pdf', processedCount: 1, totalCount: 2 });
    flushSync();
    const job = $('[data-testid="job"]')!;
    expect(job.dataset.state).toBe('running');
    expect(job.dataset.percent).toBe('50');
    expect($('[data-testid="job-detail"]')?.textContent).toBe('b.pdf');
    fake.emit('delete-job-finished', { jobId, success: true, cancelled: false, useTrash: true, error: null, deletedPaths: ['/home/me/a.txt', '/home/me/b.pdf'] });
    flushSync();
    expect($('[data-testid="job"]')!.dataset.state).toBe('done');
    expect($('[data-testid="job-summary"]')?.textContent).toBe('2 items moved to the trash');
    key('z', { ctrlKey: true });
    await settle();
    expect(fake.called('restore_trashed_items')).toEqual([{ paths: ['/home/me/a.txt', '/home/me/b.pdf'] }]);
  });

  it('deletes for good only after a confirmation naming what goes', async () => {
    select('a.txt');
    key('Delete', { shiftKey: true });
    await settle();
    expect($('[data-testid="delete-summary"]')?.textContent).toBe('“a.txt” (1.5 KB)');
    expect(fake.called('start_delete_job')).toEqual([]);
    click('[data-testid="confirm-delete"]');
    expect(fake.called('start_delete_job')).toMatchObject([{ paths: ['/home/me/a.txt'], useTrash: false }]);
  });

  it('pastes copied files, asking about each clash, and hands the answers to the job', async () => {
    fake.answers.set('read_system_clipboard_files', () => ({ paths: ['/src/a.txt', '/src/b.pdf', '/src/new.txt'], operation: 'copy' }));
    const clash = (n: string) => ({
      source_path: `/src/${n}`, source_name: n, source_is_dir: false, source_size: 5, source_modified_ms: 1_700_000_000_000,
      destination_path: `/home/me/${n}`, destination_is_dir: false, destination_size: 7, destination_modified_ms: 1_700_000_000_000,
      relative_path: n, replace_removes_source: false,
    });
    fake.answers.set('check_conflicts', () => [clash('a.txt'), clash('b.pdf')]);
    key('v', { ctrlKey: true });
    await settle();
    expect($('[data-testid="conflict-position"]')?.textContent).toBe('Clash 1 of 2');
    click('[data-testid="conflict-replace"]');
    expect($('[data-testid="conflict-position"]')?.textContent).toBe('Clash 2 of 2');
    click('[data-testid="conflict-keep"]');
    expect(fake.called('start_copy_move_job')[0]).toMatchObject({
      request: {
        kind: 'copy',
        sourcePaths: ['/src/a.txt', '/src/b.pdf', '/src/new.txt'],
        destinationPath: '/home/me',
        perPathResolutions: [
          { destination_path: '/home/me/a.txt', resolution: 'replace' },
          { destination_path: '/home/me/b.pdf', resolution: 'keep_both' },
        ],
      },
    });
  });

  it('undoes a finished copy by sending the new items to the trash, and says when it cannot', async () => {
    fake.answers.set('read_system_clipboard_files', () => ({ paths: ['/src/x.txt', '/src/y'], operation: 'copy' }));
    fake.answers.set('check_conflicts', () => []);
    const finish = (jobId: string) =>
      fake.emit('copy-move-job-finished', { jobId, cancelled: false, success: true, error: null, copiedCount: 2, failedCount: 0, skippedCount: 0, movedPaths: [] });
    key('v', { ctrlKey: true });
    await settle();
    finish((fake.called('start_copy_move_job')[0]!.request as { jobId: string }).jobId);
    flushSync();
    key('z', { ctrlKey: true });
    await settle();
    expect(fake.called('start_delete_job')).toMatchObject([{ paths: ['/home/me/x.txt', '/home/me/y'], useTrash: true }]);

    // A copy that replaced an item cannot be taken back: undo says so and trashes nothing.
    fake.answers.set('check_conflicts', () => [
      { source_path: '/src/x.txt', source_name: 'x.txt', source_is_dir: false, source_size: 1, source_modified_ms: 1, destination_path: '/home/me/x.txt',
        destination_is_dir: false, destination_size: 1, destination_modified_ms: 1, relative_path: 'x.txt', replace_removes_source: false },
    ]);
    key('v', { ctrlKey: true });
    await settle();
    click('[data-testid="conflict-replace"]');
    finish((fake.called('start_copy_move_job')[1]!.request as { jobId: string }).jobId);
    flushSync();
    key('z', { ctrlKey: true });
    await settle();
    expect(fake.called('start_delete_job')).toHaveLength(1);
    expect($('[data-testid="notice"]')?.textContent).toContain('This cannot be undone: the copy replaced items that existed.');
  });

  it('copies the selected paths as text with Ctrl+Shift+C', async () => {
    fake.answers.set('plugin:clipboard-manager|write_text', () => null);
    select('a.txt');
    select('b.pdf', true);
    key('C', { ctrlKey: true, shiftKey: true });
    await settle();
    expect(fake.called('plugin:clipboard-manager|write_text')).toEqual([{ text: '/home/me/a.txt\n/home/me/b.pdf' }]);
    expect(fake.called('set_system_clipboard_files')).toEqual([]);
  });

  it('puts items of the trash view back where they came from', async () => {
    const trash = '/home/me/.local/share/Trash/files';
    fake.folder(trash, [entry(`${trash}/old.txt`, 'file', 4)]);
    fake.answers.set('read_text_preview', (a) => {
      expect(a).toEqual({ path: '/home/me/.local/share/Trash/info/old.txt.trashinfo', maxBytes: 65536 });
      return { bytes: [...new TextEncoder().encode('[Trash Info]\nPath=/home/me/Documents/old%20one.txt\n')], truncated: false };
    });
    $(`[data-testid="sidebar-item"][data-kind="trash"]`)!.click();
    await settle(12);
    flushSync();
    expect(($('[data-testid="trash-restore"]') as HTMLButtonElement).disabled).toBe(true);
    select('old.txt');
    click('[data-testid="trash-restore"]');
    await settle(12);
    expect(fake.called('restore_trashed_items')).toEqual([{ paths: ['/home/me/Documents/old one.txt'] }]);
  });

  it('refuses a move into a folder of its own in plain words', async () => {
    fake.answers.set('read_system_clipboard_files', () => ({ paths: ['/home'], operation: 'move' }));
    key('v', { ctrlKey: true });
    await settle();
    expect($('[data-testid="notice"]')?.textContent).toContain('“home” cannot be moved into itself');
    expect(fake.called('start_copy_move_job')).toEqual([]);
  });

  it('pastes a picture from the clipboard as a file, saved first, and opens its name', async () => {
    fake.answers.set('read_system_clipboard_files', () => ({ paths: [], operation: 'copy' }));
    fake.answers.set('paste_system_clipboard_image', () => ({ ...refused('Clipboard image must be saved before paste'), copied_count: 0, failed_count: 1, path: null }));
    fake.answers.set('save_system_clipboard_image_to_temp', () => ({ path: '/tmp/nolvo-file-manager/clipboard/clipboard-image.png', sizeBytes: 68 }));
    fake.answers.set('paste_saved_clipboard_image', (a) => {
      home = [...home, entry('/home/me/clipboard-image.png', 'file', 68)];
      relist();
      expect(a).toEqual({ sourcePath: '/tmp/nolvo-file-manager/clipboard/clipboard-image.png', destinationPath: '/home/me' });
      return { ...ok, path: '/home/me/clipboard-image.png' };
    });
    key('v', { ctrlKey: true });
    await settle(30);
    flushSync();
    expect(($('[data-testid="rename-input"]') as HTMLInputElement | null)?.value).toBe('clipboard-image.png');
    expect(fake.called('write_file_binary')).toEqual([]);
  });

  it('pastes text from the clipboard as a new text file under a free name', async () => {
    home = [...home, entry('/home/me/Pasted text.txt', 'file', 3)];
    relist();
    fake.answers.set('read_system_clipboard_files', () => ({ paths: [], operation: 'copy' }));
    fake.answers.set('paste_system_clipboard_image', () => ({ ...refused('Clipboard image must be saved before paste'), copied_count: 0, failed_count: 1, path: null }));
    fake.answers.set('save_system_clipboard_image_to_temp', () => null);
    fake.answers.set('read_system_clipboard_text', () => 'héllo');
    fake.answers.set('write_file_binary', () => null);
    key('v', { ctrlKey: true });
    await settle(30);
    flushSync();
    // The listing was behind the disk: the taken name is tried, then the next.
    expect(fake.called('create_item')).toEqual([
      { directoryPath: '/home/me', name: 'Pasted text.txt', isDirectory: false },
      { directoryPath: '/home/me', name: 'Pasted text (2).txt', isDirectory: false },
    ]);
    expect(fake.called('write_file_binary')).toEqual([{ path: '/home/me/Pasted text (2).txt', data: [104, 195, 169, 108, 108, 111] }]);
    expect(($('[data-testid="rename-input"]') as HTMLInputElement | null)?.value).toBe('Pasted text (2).txt');
  });

  it('keeps the Paste action and the dimmed cut items in step with the clipboard', async () => {
    let clipboard = { paths: [] as string[], operation: 'copy' };
    let token = 1;
    fake.answers.set('read_system_clipboard_files', () => clipboard);
    fake.answers.set('read_system_clipboard_change_token', () => String(token));
    fake.answers.set('read_system_clipboard_image_info', () => null);
    fake.answers.set('read_system_clipboard_text', () => '');
    fake.answers.set('set_system_clipboard_files', (a) => {
      clipboard = { paths: a.paths as string[], operation: a.operation as string };
      token++;
      return null;
    });
    const menu = async () => {
      $('[data-testid="listing-scroll"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }));
      await settle();
      flushSync();
    };
    const disabled = (id: string) => ($(`[data-testid="menu-${id}"]`) as HTMLButtonElement).disabled;
    await settle(12);
    await menu();
    expect(disabled('paste')).toBe(true);
    expect(disabled('paste-new-folder')).toBe(true);
    key('Escape', {}, $('[data-testid="actions-menu"]'));
    expect($('[data-testid="actions-menu"]')).toBeNull();
    // Cut here: the item is dimmed, and Paste has files to paste.
    select('a.txt');
    key('x', { ctrlKey: true });
    await settle(30);
    flushSync();
    expect(document.querySelector('[data-testid="cut-style"]')?.textContent).toContain(CSS.escape('a.txt'));
    await menu();
    expect(disabled('paste')).toBe(false);
    expect(disabled('paste-new-folder')).toBe(false);
    key('Escape', {}, $('[data-testid="actions-menu"]'));
    // Pasted elsewhere: once the move is done, the clipboard no longer names the moved file.
    fake.answers.set('check_conflicts', () => []);
    fake.answers.set('clear_system_clipboard_files', () => {
      clipboard = { paths: [], operation: 'copy' };
      token++;
      return null;
    });
    select('Documents');
    key('Enter');
    await settle(12);
    flushSync();
    expect($('[data-testid="listing"]')?.dataset.path).toBe('/home/me/Documents');
    key('v', { ctrlKey: true });
    await settle(12);
    const [{ request }] = fake.called('start_copy_move_job') as [{ request: { jobId: string } }];
    fake.emit('copy-move-job-finished', {
      jobId: request.jobId, cancelled: false, success: true, error: null, copiedCount: 1, failedCount: 0, skippedCount: 0,
      movedPaths: [{ from: '/home/me/a.txt', to: '/home/me/Documents/a.txt' }],
    });
    await settle(30);
    flushSync();
    expect(fake.called('clear_system_clipboard_files')).toHaveLength(1);
    expect(document.querySelector('[data-testid="cut-style"]')).toBeNull();
    await menu();
    expect(disabled('paste')).toBe(true);
    key('Escape', {}, $('[data-testid="actions-menu"]'));
    key('ArrowLeft', { altKey: true });
    await settle(12);
    flushSync();
    select('a.txt');
    key('x', { ctrlKey: true });
    await settle(30);
    // Another program copies text: the cut is over, Paste still has something to paste.
    clipboard = { paths: [], operation: 'copy' };
    fake.answers.set('read_system_clipboard_text', () => 'elsewhere');
    token++;
    fake.emit('system-clipboard-changed', String(token));
    await settle(12);
    flushSync();
    expect(document.querySelector('[data-testid="cut-style"]')).toBeNull();
    await menu();
    expect(disabled('paste')).toBe(false);
    expect(disabled('paste-new-folder')).toBe(true);
  });

  it('pastes into a new folder made with ensure_directory under a free name', async () => {
    fake.answers.set('read_system_clipboard_files', () => ({ paths: ['/src/x.txt'], operation: 'copy' }));
    fake.answers.set('read_system_clipboard_change_token', () => '7');
    fake.answers.set('check_conflicts', () => []);
    // Another program copied a file.
    fake.emit('system-clipboard-changed', '7');
    await settle(12);
    // Made by another program: the listing does not show it yet.
    fake.folder('/home/me/New folder', []);
    fake.answers.set('ensure_directory', (a) => {
      home = [...home, entry(a.directoryPath as string, 'dir')];
      relist();
      return ok;
    });
    $('[data-testid="listing-scroll"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 200 }));
    await settle();
    flushSync();
    click('[data-testid="menu-paste-new-folder"]');
    await settle(20);
    expect(fake.called('ensure_directory')).toEqual([{ directoryPath: '/home/me/New folder (2)' }]);
    expect(fake.called('start_copy_move_job')[0]).toMatchObject({ request: { kind: 'copy', sourcePaths: ['/src/x.txt'], destinationPath: '/home/me/New folder (2)' } });
  });

  it('makes links to the selection from the menu, keeping the native free names and selecting them', async () => {
    fake.answers.set('create_links', (a) => {
      expect(a).toEqual({ sourcePaths: ['/home/me/a.txt'], destinationPath: '/home/me', linkKind: 'symlink' });
      home = [...home, entry('/home/me/a.txt (1)', 'link')];
      relist();
      return { success: true, createdPaths: ['/home/me/a.txt (1)'], failedItems: [] };
    });
    select('Documents');
    key('F10', { shiftKey: true });
    await settle();
    flushSync();
    expect(($('[data-testid="menu-link-hardlink"]') as HTMLButtonElement).disabled).toBe(true);
    key('Escape', {}, $('[data-testid="actions-menu"]'));
    select('a.txt');
    key('ContextMenu');
    await settle();
    flushSync();
    expect(($('[data-testid="menu-link-hardlink"]') as HTMLButtonElement).disabled).toBe(false);
    click('[data-testid="menu-link-symlink"]');
    await settle(30);
    flushSync();
    expect($$('[data-testid="row"][aria-selected="true"]').map((r) => r.dataset.name)).toEqual(['a.txt (1)']);
    // A failed item is said in plain words, with the native text.
    fake.answers.set('create_links', () => ({ success: false, createdPaths: [], failedItems: [{ sourcePath: '/home/me/Documents', error: 'Hard links can only be created for files' }] }));
    select('Documents');
    key('ContextMenu');
    await settle();
    flushSync();
    click('[data-testid="menu-link-shortcut"]');
    await settle(12);
    flushSync();
    expect($('[data-testid="notice"]')?.textContent).toContain('“Documents” could not be linked: Hard links can only be created for files');
  });

  it('renames several selected items one after the other with Tab', async () => {
    select('a.txt');
    select('b.pdf', true);
    key('F2');
    await settle();
    const input = () => $('[data-testid="rename-input"]') as HTMLInputElement;
    expect(input().value).toBe('a.txt');
    await type(input(), 'one.txt', 'Tab');
    await settle();
    flushSync();
    expect(input().value).toBe('b.pdf');
    await type(input(), 'two.pdf', 'Enter');
    expect(fake.called('rename_item')).toEqual([
      { sourcePath: '/home/me/a.txt', newName: 'one.txt' },
      { sourcePath: '/home/me/b.pdf', newName: 'two.pdf' },
    ]);
    expect($('[data-testid="rename-input"]')).toBeNull();
  });

  it('starts a rename on a slow second click on the selected name, not on a double click', async () => {
    const row = () => $('[data-testid="row"][data-name="a.txt"]')!;
    const clickName = () => {
      const name = row().querySelector('.name')!;
      for (const type of ['mousedown', 'mouseup', 'click']) {
        name.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, clientX: 50, clientY: 50 }));
      }
      flushSync();
    };
    clickName(); // selects it
    vi.useFakeTimers();
    try {
      clickName();
      row().dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, button: 0 }));
      vi.advanceTimersByTime(1000);
      flushSync();
      expect($('[data-testid="rename-input"]')).toBeNull();
      clickName();
      vi.advanceTimersByTime(1000);
    } finally {
      vi.useRealTimers();
    }
    await settle();
    flushSync();
    expect(($('[data-testid="rename-input"]') as HTMLInputElement | null)?.value).toBe('a.txt');
  });

  describe('drag and drop', () => {
    // happy-dom lays nothing out: the element under a point is whatever the test says.
    let under: Element | null = null;
    beforeEach(() => {
      under = null;
      document.elementFromPoint = () => under;
      fake.answers.set('check_conflicts', () => []);
    });
    const at = (sel: string) => (under = $(sel));
    const mouse = (type: string, target: EventTarget, init: MouseEventInit) => {
      target.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, buttons: type === 'mouseup' ? 0 : 1, ...init }));
      flushSync();
    };

    it('moves rows dropped on a folder row, copies them with Ctrl, and highlights the target', async () => {
      const rowA = $('[data-testid="row"][data-name="a.txt"]')!;
      mouse('mousedown', rowA, { clientX: 10, clientY: 40 });
      at('[data-testid="row"][data-name="Documents"]');
      mouse('mousemove', window, { clientX: 12, clientY: 60 });
      const target = $('[data-testid="drop-target"]')!;
      expect([target.dataset.path, target.dataset.effect]).toEqual(['/home/me/Documents', 'move']);
      expect($('[data-testid="drag-ghost"]')?.textContent).toContain('Move 1 item to Documents');
      // Ctrl pressed during the drag turns it into a copy.
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Control', ctrlKey: true, bubbles: true }));
      flushSync();
      expect($('[data-testid="drop-target"]')!.dataset.effect).toBe('copy');
      mouse('mouseup', window, { clientX: 12, clientY: 60, ctrlKey: true });
      await settle();
      expect($('[data-testid="drag-ghost"]')).toBeNull();
      expect(fake.called('start_copy_move_job')[0]).toMatchObject({ request: { kind: 'copy', sourcePaths: ['/home/me/a.txt'], destinationPath: '/home/me/Documents' } });
      // Onto the trash in the sidebar: to the trash.
      mouse('mousedown', $('[data-testid="row"][data-name="b.pdf"]')!, { clientX: 10, clientY: 70 });
      at('[data-testid="sidebar-item"][data-kind="trash"]');
      mouse('mousemove', window, { clientX: 12, clientY: 90 });
      mouse('mouseup', window, { clientX: 12, clientY: 90 });
      await settle();
      expect(fake.called('start_delete_job')).toMatchObject([{ paths: ['/home/me/b.pdf'], useTrash: true }]);
      // Onto the crumb or the tab of its own folder: no move there, but a copy (keeping both).
      for (const sel of ['[data-testid="crumb"]', '[data-testid="tab"]']) {
        mouse('mousedown', $('[data-testid="row"][data-name="a.txt"]')!, { clientX: 10, clientY: 40 });
        at(sel);
        mouse('mousemove', window, { clientX: 12, clientY: 60 });
        expect($('[data-testid="drop-target"]')).toBeNull();
        mouse('mousemove', window, { clientX: 12, clientY: 61, ctrlKey: true });
        expect([$('[data-testid="drop-target"]')?.dataset.path, $('[data-testid="drop-target"]')?.dataset.effect]).toEqual(['/home/me', 'copy']);
        window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
        flushSync();
        mouse('mouseup', window, { clientX: 12, clientY: 61 });
        expect($('[data-testid="drag-ghost"]')).toBeNull();
      }
      expect(fake.called('start_copy_move_job')).toHaveLength(1);
    });

    it('hands a drag leaving the window to the system, with the dragged paths', async () => {
      fake.answers.set('plugin:drag|start_drag', (a) => {
        fake.channels.get(a.onEvent as string)?.({ result: 'Dropped', cursorPos: { x: 5, y: 5 } });
        return null;
      });
      select('a.txt');
      select('b.pdf', true);
      mouse('mousedown', $('[data-testid="row"][data-name="b.pdf"]')!, { clientX: 10, clientY: 70 });
      mouse('mousemove', window, { clientX: 30, clientY: 70 });
      mouse('mousemove', window, { clientX: -3, clientY: 70 });
      await settle();
      expect($('[data-testid="drag-ghost"]')).toBeNull();
      const [args] = fake.called('plugin:drag|start_drag');
      expect(args).toMatchObject({ item: ['/home/me/a.txt', '/home/me/b.pdf'], options: { mode: 'copy' } });
      expect(fake.channels.size).toBe(0);
    });

    it("copies files dropped from another program and downloads a browser's link under a free name", async () => {
      at('[data-testid="sidebar-item"][data-kind="user-dir"]');
      const path = under!.getAttribute('data-path');
      fake.emit('shell://drag-enter', { paths: ['/elsewhere/x.txt'], position: { x: 50, y: 50 } });
      flushSync();
      expect($('[data-testid="drop-target"]')?.dataset.effect).toBe('copy');
      fake.emit('shell://drag-drop', { paths: ['/elsewhere/x.txt'], position: { x: 50, y: 50 } });
      await settle();
      expect(fake.called('start_copy_move_job')[0]).toMatchObject({ request: { kind: 'copy', sourcePaths: ['/elsewhere/x.txt'], destinationPath: path } });
      // Onto the trash nothing from another program goes.
      at('[data-testid="sidebar-item"][data-kind="trash"]');
      fake.emit('shell://drag-enter', { paths: ['/elsewhere/x.txt'], position: { x: 50, y: 50 } });
      flushSync();
      expect($('[data-testid="drop-target"]')).toBeNull();
      fake.emit('shell://drag-leave', null);
      // A link: named after its address, the taken name skipped.
      fake.folder('/home/me/cat.jpg', []);
      fake.answers.set('download_url_to_path', (a) => a.destPath);
      at('[data-testid="listing-scroll"]');
      fake.emit('app://url-drag-enter', { urls: ['https://example.org/cat.jpg'], position: { x: 50, y: 50 } });
      fake.emit('shell://drag-drop', { paths: [], position: { x: 50, y: 50 } });
      fake.emit('app://url-drop', { urls: ['https://example.org/cat.jpg'], position: { x: 50, y: 50 } });
      await settle(20);
      expect(fake.called('download_url_to_path')).toEqual([{ url: 'https://example.org/cat.jpg', destPath: '/home/me/cat (2).jpg' }]);
    });
  });
});
