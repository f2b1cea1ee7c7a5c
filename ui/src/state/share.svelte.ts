// The one LAN share of the program: what is asked for, what runs, and its addresses.

import * as ipc from '../ipc';
import type { LanShareServerInfo, ShareMode } from '../ipc/lan_share';
import { modesFor, startArguments, type ShareRequest } from '../lib/share/request';

export class ShareState {
  // The share panel is open.
  open = $state(false);
  // What the panel offers to share (before it starts, or the share that runs).
  request = $state.raw<ShareRequest | null>(null);
  mode = $state<ShareMode>('ftp');
  running = $state.raw<{ request: ShareRequest; mode: ShareMode; info: LanShareServerInfo } | null>(null);
  busy = $state(false);
  error = $state<string | null>(null);
  // This computer's address on the network, or why there is none, asked when the panel opens.
  localIp = $state<{ address: string } | { problem: string } | null>(null);

  // Opens the panel for `request`; a running share is shown as it is until the person starts
  // the new one.
  ask(request: ShareRequest): void {
    this.request = request;
    this.mode = modesFor(request)[0]!;
    this.error = null;
    this.open = true;
    this.localIp = null;
    ipc.getLocalIp().then(
      (address) => (this.localIp = { address }),
      (e) => (this.localIp = { problem: e instanceof Error ? e.message : String(e) }),
    );
  }

  show(): void {
    this.error = null;
    this.open = true;
  }

  close(): void {
    this.open = false;
  }

  async start(): Promise<void> {
    const request = this.request;
    if (!request || this.busy) return;
    const mode = modesFor(request).includes(this.mode) ? this.mode : modesFor(request)[0]!;
    const a = startArguments(request, mode);
    this.busy = true;
    this.error = null;
    try {
      const info = await ipc.startLanShare(a.path, a.shareMode, a.hubPaths);
      this.running = { request, mode: a.shareMode, info };
    } catch (e) {
      // The native side stopped the earlier share before it tried this one.
      this.running = null;
      this.error = e instanceof Error ? e.message : String(e);
    } finally {
      this.busy = false;
    }
  }

  async stop(): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.error = null;
    try {
      await ipc.stopLanShare();
      this.running = null;
    } catch (e) {
      this.error = e instanceof Error ? e.message : String(e);
    } finally {
      this.busy = false;
    }
  }
}

export const share = new ShareState();
