import { flushSync, mount, unmount } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../ipc/bridge';
import { FakeNative, entry, settle } from '../../test/fake_native';
import ExtensionsSection from './ExtensionsSection.svelte';

const manifest = {
  id: 'video-tools',
  name: 'Video tools',
  version: '0.4.0',
  permissions: ['shell'],
  commands: [{ title: 'Probe', command: 'bin/probe', args: ['-v'] }],
};
const bytes = (text: string) => [...new TextEncoder().encode(text)];

let fake: FakeNative;
let m: ReturnType<typeof mount> | null = null;
let installed = false;
const $ = (sel: string) => document.body.querySelector<HTMLElement>(sel);

beforeEach(() => {
  fake = new FakeNative();
  installed = false;
  fake.folder('/data/binaries', [entry('/data/binaries/ffmpeg', 'dir')]);
  fake.folder('/data/binaries/ffmpeg', [entry('/data/binaries/ffmpeg/6.1', 'dir'), entry('/data/binaries/ffmpeg/.6.1.staging.1', 'dir')]);
  fake.folder('/data/binaries/ffmpeg/6.1', []);
  fake.stores.set('user-data/user-extensions.json', { sharedBinaries: { ffmpeg: { source: 'download', usedBy: ['video-tools'] } } });
  fake.answers.set('get_shared_binaries_base_dir', () => '/data/binaries');
  fake.answers.set('get_installed_extensions', () => (installed ? [{ id: 'video-tools', version: '0.4.0', path: '/data/extensions/video-tools' }] : []));
  fake.answers.set('read_local_extension_manifest', () => ({ extensionId: 'video-tools', name: 'Video tools', version: '0.4.0' }));
  fake.answers.set('read_text_preview', () => ({ bytes: bytes(JSON.stringify(manifest)), truncated: false }));
  fake.answers.set('read_extension_manifest', () => JSON.stringify(manifest));
  fake.answers.set('register_extension_install_cancellation', () => null);
  fake.answers.set('clear_extension_install_cancellation', () => null);
  fake.answers.set('install_local_extension', () => {
    installed = true;
    return { success: true, extension_id: 'video-tools', version: '0.4.0', error: null };
  });
  fake.answers.set('start_extension_command', () => 'ext-cmd-1-0');
  fake.answers.set('remove_shared_binary', () => null);
  fake.answers.set('delete_extension', () => {
    installed = false;
    return { success: true, error: null };
  });
  setTransport(fake);
});

afterEach(() => {
  if (m) unmount(m);
  m = null;
  document.body.innerHTML = '';
  setTransport(null);
});

describe('extensions manager', () => {
  it('shows the permissions before installing, installs under a registered cancellation, runs a declared command with its output, and removes', async () => {
    m = mount(ExtensionsSection, { target: document.body });
    await settle(12);
    flushSync();
    const source = $('[data-testid="ext-source"]') as HTMLInputElement;
    source.value = '/home/me/video-tools/';
    source.dispatchEvent(new Event('input', { bubbles: true }));
    ($('[data-testid="ext-review"]') as HTMLButtonElement).click();
    await settle(12);
    flushSync();
    expect($('[data-testid="ext-permissions"]')?.textContent).toContain('Run programs on this computer');
    expect(fake.called('install_local_extension')).toEqual([]);
    expect(fake.called('read_text_preview')[0]).toEqual({ path: '/home/me/video-tools/package.json', maxBytes: 1 << 20 });

    ($('[data-testid="ext-install"]') as HTMLButtonElement).click();
    await settle(12);
    flushSync();
    const id = fake.called('register_extension_install_cancellation')[0]!.cancellationId;
    expect(fake.called('install_local_extension')).toEqual([{ sourcePath: '/home/me/video-tools', expectedExtensionId: 'video-tools', cancellationId: id }]);
    expect(fake.called('clear_extension_install_cancellation')).toEqual([{ cancellationId: id }]);
    expect($('[data-testid="ext-row"]')?.dataset.id).toBe('video-tools');

    ($('[data-testid="ext-command"]') as HTMLButtonElement).click();
    await settle();
    expect(fake.called('start_extension_command')).toEqual([{ extensionId: 'video-tools', commandPath: 'bin/probe', args: ['-v'], callerExtensionId: 'video-tools' }]);
    fake.emit('extension-command-progress', { taskId: 'another', line: 'not ours', isStderr: false });
    fake.emit('extension-command-progress', { taskId: 'ext-cmd-1-0', line: 'frame 1', isStderr: false });
    fake.emit('extension-command-progress', { taskId: 'ext-cmd-1-0', line: 'slow disk', isStderr: true });
    flushSync();
    expect($('[data-testid="ext-run"]')?.dataset.state).toBe('running');
    expect($('[data-testid="ext-output"]')?.textContent).toBe('frame 1\nslow disk\n');
    fake.emit('extension-command-complete', { taskId: 'ext-cmd-1-0', code: 0, stdout: 'frame 1\n', stderr: 'slow disk\n' });
    flushSync();
    expect($('[data-testid="ext-run"]')?.dataset.state).toBe('done');

    // A quick command can say its lines and end before its start answers: none of it is lost.
    fake.answers.set('start_extension_command', () => {
      fake.emit('extension-command-progress', { taskId: 'another', line: 'not ours', isStderr: false });
      fake.emit('extension-command-progress', { taskId: 'ext-cmd-2-0', line: 'at once', isStderr: false });
      fake.emit('extension-command-complete', { taskId: 'ext-cmd-2-0', code: 3, stdout: 'at once\n', stderr: '' });
      return 'ext-cmd-2-0';
    });
    ($('[data-testid="ext-command"]') as HTMLButtonElement).click();
    await settle();
    flushSync();
    expect($('[data-testid="ext-output"]')?.textContent).toBe('at once\n');
    expect($('[data-testid="ext-run"]')?.dataset.state).toBe('done');

    ($('[data-testid="ext-remove"]') as HTMLButtonElement).click();
    await settle(12);
    flushSync();
    expect(fake.called('delete_extension')).toEqual([{ extensionId: 'video-tools' }]);
    expect($('[data-testid="ext-row"]')).toBeNull();
  });

  it('lists shared helper programs by version with size and users, without work folders, and removes one', async () => {
    m = mount(ExtensionsSection, { target: document.body });
    await settle(16);
    flushSync();
    const helpers = [...document.body.querySelectorAll<HTMLElement>('[data-testid="ext-helper"]')];
    expect(helpers.map((h) => h.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['ffmpeg 6.1 · 4.1 KB Used by video-tools Remove']);
    ($('[data-testid="ext-helper-remove"]') as HTMLButtonElement).click();
    await settle(12);
    expect(fake.called('remove_shared_binary')).toEqual([{ binaryId: 'ffmpeg', version: '6.1' }]);
  });

  it("says a folder's refusal in the native side's words and installs nothing", async () => {
    fake.answers.set('read_local_extension_manifest', () => {
      throw 'No package.json found in the selected folder';
    });
    m = mount(ExtensionsSection, { target: document.body });
    await settle();
    const source = $('[data-testid="ext-source"]') as HTMLInputElement;
    source.value = '/home/me/empty';
    source.dispatchEvent(new Event('input', { bubbles: true }));
    ($('[data-testid="ext-review"]') as HTMLButtonElement).click();
    await settle(12);
    flushSync();
    expect($('[data-testid="ext-error"]')?.textContent).toBe('No package.json found in the selected folder');
    expect($('[data-testid="ext-preview"]')).toBeNull();
  });
});
