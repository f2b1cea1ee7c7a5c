// LAN sharing: start and stop the one share of the program, and the machine's LAN address.

import { invoke } from './bridge';
import { expect } from './decode';

export type ShareMode = 'ftp' | 'stream';

// The addresses of a running share, as the native side answers them.
export interface LanShareServerInfo {
  address: string;
  mdns_address: string | null;
  ios_address: string | null;
}

const textOrNull = (v: unknown) => v === null || typeof v === 'string';

function isServerInfo(v: unknown): boolean {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return typeof o.address === 'string' && textOrNull(o.mdns_address) && textOrNull(o.ios_address);
}

// Shares `path` (a folder or a file), or with two or more `hubPaths` a media hub of those files
// (mode "stream"). A running share is stopped first by the native side.
export async function startLanShare(path: string, shareMode: ShareMode, hubPaths: string[] | null = null): Promise<LanShareServerInfo> {
  const cmd = 'start_lan_share';
  return expect(cmd, await invoke(cmd, { path, shareMode, hubPaths }), isServerInfo, 'the share addresses');
}

export async function stopLanShare(): Promise<void> {
  await invoke('stop_lan_share');
}

export async function getLocalIp(): Promise<string> {
  return expect('get_local_ip', await invoke('get_local_ip'), (v) => typeof v === 'string', 'an address');
}
