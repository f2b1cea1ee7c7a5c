import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import { setTransport } from '../../ipc/bridge';
import { entry } from '../../test/fake_native';
import { share } from '../../state/share.svelte';
import { shareRequest } from '../../lib/share/request';
import SharePanel from './SharePanel.svelte';
import StatusBar from '../StatusBar.svelte';

const settle = async () => {
  for (let i = 0; i < 6; i++) await new Promise((r) => setTimeout(r, 0));
  flushSync();
};

// A native side that answers the share commands as the real one does, and records them.
function fakeShare(startError: string | null = null) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  setTransport({
    label: 'main',
    listen: () => () => {},
    async invoke(cmd: string, args?: unknown) {
      calls.push({ cmd, args: args as Record<string, unknown> });
      if (cmd === 'start_lan_share') {
        if (startError) throw startError;
        return { address: 'http://192.168.1.20:55000', mdns_address: 'nolvo-ab.local:55000', ios_address: null };
      }
      if (cmd === 'get_local_ip') {
        if (startError) throw 'No LAN IPv4 address found';
        return '192.168.1.20';
      }
      return null;
    },
  });
  return calls;
}

describe('share panel', () => {
  let mounted: ReturnType<typeof mount>[] = [];
  afterEach(() => {
    mounted.forEach((m) => unmount(m));
    mounted = [];
    share.running = null;
    share.open = false;
    document.body.innerHTML = '';
    setTransport(null);
  });

  it('starts a folder share in the chosen mode, shows each address with its QR code and copy button, and stops it', async () => {
    const calls = fakeShare();
    mounted.push(mount(SharePanel, { target: document.body }));
    share.ask(shareRequest([entry('/home/me/Music', 'dir')], '/home/me')!);
    flushSync();
    await settle();
    expect(document.querySelector('[data-testid="share-local-ip"]')?.textContent).toBe('This computer is 192.168.1.20 on the local network.');
    (document.querySelector('[data-testid="share-mode-stream"]') as HTMLInputElement).click();
    (document.querySelector('[data-testid="share-start"]') as HTMLButtonElement).click();
    await settle();
    expect(calls.find((c) => c.cmd === 'start_lan_share')?.args).toEqual({ path: '/home/me/Music', shareMode: 'stream', hubPaths: null });
    const panel = document.querySelector('[data-testid="share-panel"]') as HTMLElement;
    expect(panel.dataset.state).toBe('running');
    expect([...document.querySelectorAll('[data-testid="share-qr"]')].map((q) => (q as HTMLElement).dataset.text)).toEqual([
      'http://192.168.1.20:55000',
      'http://nolvo-ab.local:55000',
    ]);
    (document.querySelector('[data-testid="share-copy-mdns"]') as HTMLButtonElement).click();
    await settle();
    expect(calls.find((c) => c.cmd === 'plugin:clipboard-manager|write_text')?.args).toEqual({ text: 'http://nolvo-ab.local:55000' });
    (document.querySelector('[data-testid="share-stop"]') as HTMLButtonElement).click();
    await settle();
    expect(calls.at(-1)?.cmd).toBe('stop_lan_share');
    expect(panel.dataset.state).toBe('idle');
    expect(share.running).toBeNull();
  });

  it("shows the native side's refusal and leaves nothing running", async () => {
    fakeShare('Path does not exist');
    mounted.push(mount(SharePanel, { target: document.body }));
    share.ask(shareRequest([entry('/gone/a.mp4', 'file')], '/gone')!);
    await settle();
    expect(document.querySelector('[data-testid="share-no-lan"]')?.textContent).toBe('No LAN IPv4 address found');
    expect(document.querySelector('[data-testid="share-mode-ftp"]')).toBeNull();
    (document.querySelector('[data-testid="share-start"]') as HTMLButtonElement).click();
    await settle();
    expect(document.querySelector('[data-testid="share-error"]')?.textContent).toBe('Path does not exist');
    expect(share.running).toBeNull();
  });

  it('shows a running share in the status bar, which opens the panel', async () => {
    fakeShare();
    const tab = { state: 'ready', path: '/home/me', selection: { selected: new Set<string>() }, selectionVersion: 0, dirSizes: new Map() };
    mounted.push(mount(StatusBar, { target: document.body, props: { tab: tab as never, shown: [], drives: [] } }));
    mounted.push(mount(SharePanel, { target: document.body }));
    expect(document.querySelector('[data-testid="status-share"]')).toBeNull();
    share.ask(shareRequest([entry('/home/me/a.mp3', 'file'), entry('/home/me/b.mp3', 'file')], '/home/me')!);
    await share.start();
    share.close();
    flushSync();
    const chip = document.querySelector('[data-testid="status-share"]') as HTMLButtonElement;
    expect(chip.textContent?.trim()).toBe('Sharing 2 files as a media page');
    chip.click();
    flushSync();
    expect((document.querySelector('[data-testid="share-panel"]') as HTMLElement).dataset.state).toBe('running');
  });
});
