import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { setTransport } from '../../ipc/bridge';
import { FakeNative, settle } from '../../test/fake_native';
import SizeProgress from './SizeProgress.svelte';

let cleanup: (() => void) | null = null;
afterEach(() => {
  cleanup?.();
  cleanup = null;
});

const partial = (path: string, files: number, size: number) => ({
  path, size, status: 'Partial', file_count: files, dir_count: 1, error: null, skipped_count: 0,
});

async function until(test: () => boolean): Promise<void> {
  while (!test()) await settle(1);
}

describe('the progress of long folder-size walks', () => {
  it('shows walks of this folder seen at two asks in a row, and stops them all', async () => {
    const fake = new FakeNative();
    let asks = 0;
    fake.answers.set('get_active_calculations', () => {
      asks++;
      // One walk of this folder that lasts, one that ends at once, one elsewhere.
      return asks === 1
        ? [partial('/data/big', 10, 1000), partial('/data/quick', 1, 5), partial('/other/x', 99, 99)]
        : [partial('/data/big', 4000, 9_000_000), partial('/other/x', 99, 99)];
    });
    const cancelled: string[] = [];
    fake.answers.set('cancel_dir_size', (a) => {
      cancelled.push(a.path as string);
      return true;
    });
    setTransport(fake);
    const host = document.createElement('div');
    document.body.appendChild(host);
    const c = mount(SizeProgress, { target: host, props: { folder: '/data', pollMs: 5 } });
    cleanup = () => {
      unmount(c);
      host.remove();
      setTransport(null);
    };
    await until(() => asks >= 1);
    flushSync();
    expect(host.querySelector('[data-testid="size-progress"]')).toBeNull();
    await until(() => asks >= 2);
    await settle(2);
    flushSync();
    const strip = host.querySelector<HTMLElement>('[data-testid="size-progress"]')!;
    expect(strip.dataset.count).toBe('1');
    expect(strip.textContent).toContain('Computing the size of 1 folder: 4,000 files, 9.0 MB so far');
    host.querySelector<HTMLElement>('[data-testid="size-cancel"]')!.click();
    await settle(2);
    expect(cancelled).toEqual(['/data/big']);
  });
});
