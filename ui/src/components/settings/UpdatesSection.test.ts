import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../ipc/bridge';
import UpdatesSection from './UpdatesSection.svelte';

const settle = async () => {
  for (let i = 0; i < 8; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

// The update commands answered as the native side does; the installer download reports its
// progress as "binary-download-progress" under the id it was given, then answers the path.
function fakeUpdates(managed: boolean) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const handlers = new Map<string, (e: { event: string; payload: unknown }) => void>();
  let progressSeen: unknown = null;
  setTransport({
    label: 'main',
    listen(event, handler) {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    async invoke(cmd: string, args?: unknown) {
      const a = args as Record<string, unknown>;
      calls.push({ cmd, args: a });
      if (cmd === 'app_updates_managed_externally') return managed;
      if (cmd === 'check_for_updates') {
        return { updateAvailable: true, latestVersion: '2.4.0', releaseUrl: 'https://github.com/o/n/releases/tag/v2.4.0', installerDownloadUrl: 'https://github.com/o/n/releases/download/v2.4.0/setup.exe', installerFileName: 'setup.exe' };
      }
      if (cmd === 'download_release_installer') {
        handlers.get('binary-download-progress')?.({ event: 'binary-download-progress', payload: { progressEventId: 'someone-else', downloaded: 1, total: 1 } });
        handlers.get('binary-download-progress')?.({ event: 'binary-download-progress', payload: { progressEventId: a.progressEventId, downloaded: 524288, total: 1048576 } });
        flushSync();
        progressSeen = document.querySelector('progress')?.getAttribute('value');
        return '/home/me/Downloads/setup.exe';
      }
      return null;
    },
  });
  return { calls, progress: () => progressSeen };
}

describe('updates', () => {
  let m: ReturnType<typeof mount> | null = null;
  afterEach(() => {
    if (m) unmount(m);
    m = null;
    document.body.innerHTML = '';
    setTransport(null);
  });

  it('says when updates are managed externally and offers no check', async () => {
    fakeUpdates(true);
    m = mount(UpdatesSection, { target: document.body, props: { version: '2.3.0', onreveal: () => {} } });
    await settle();
    expect(document.querySelector('[data-testid="update-state"]')?.textContent?.trim()).toBe('Updates of this copy are managed by your package system.');
    expect((document.querySelector('[data-testid="check-updates"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('checks with the running version, links the release page, downloads with progress and reveals the installer', async () => {
    const fake = fakeUpdates(false);
    const revealed: string[] = [];
    m = mount(UpdatesSection, { target: document.body, props: { version: '2.3.0', onreveal: (p: string) => revealed.push(p) } });
    await settle();
    (document.querySelector('[data-testid="check-updates"]') as HTMLButtonElement).click();
    await settle();
    expect(fake.calls.find((c) => c.cmd === 'check_for_updates')?.args).toEqual({ currentVersion: '2.3.0' });
    expect(document.querySelector('[data-testid="update-state"]')?.textContent?.trim()).toBe('Version 2.4.0 is available.');
    const buttons = [...document.querySelectorAll('button')];
    buttons.find((b) => b.textContent === 'What is new in this version')!.click();
    await settle();
    expect(fake.calls.find((c) => c.cmd === 'plugin:opener|open_url')?.args).toEqual({ url: 'https://github.com/o/n/releases/tag/v2.4.0' });
    buttons.find((b) => b.textContent === 'Download')!.click();
    await settle();
    const dl = fake.calls.find((c) => c.cmd === 'download_release_installer')!.args;
    expect(dl.downloadUrl).toBe('https://github.com/o/n/releases/download/v2.4.0/setup.exe');
    expect(dl.fileName).toBe('setup.exe');
    expect(typeof dl.progressEventId).toBe('string');
    expect(fake.progress()).toBe('524288');
    expect(document.body.textContent).toContain('Downloaded to /home/me/Downloads/setup.exe.');
    [...document.querySelectorAll('button')].find((b) => b.textContent === 'Show in folder')!.click();
    expect(revealed).toEqual(['/home/me/Downloads/setup.exe']);
  });
});
