// The whole window mounted over a fake native side, as the component tests drive it.

import { flushSync, mount, unmount } from 'svelte';
import App from '../App.svelte';
import { setTransport } from '../ipc/bridge';
import { settle, type FakeNative } from './fake_native';

export interface MountedApp {
  host: HTMLElement;
  // Unmounts the window and takes the fake away.
  close(): void;
}

export async function mountApp(fake: FakeNative): Promise<MountedApp> {
  setTransport(fake);
  const host = document.createElement('div');
  document.body.appendChild(host);
  const app = mount(App, { target: host });
  await settle(12);
  flushSync();
  return {
    host,
    close() {
      unmount(app);
      host.remove();
      setTransport(null);
    },
  };
}
