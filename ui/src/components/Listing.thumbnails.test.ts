import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../test/fake_native';
import { mountApp, type MountedApp } from '../test/mount_app';

let mounted: MountedApp | null = null;
afterEach(() => {
  mounted?.close();
  mounted = null;
});

const frames = async (n: number) => {
  for (let i = 0; i < n; i++) {
    await new Promise((r) => requestAnimationFrame(() => r(null)));
    await settle(4);
    flushSync();
  }
};

describe('grid thumbnails', () => {
  it('are asked for the cells in view only, a few at once, and a failed one keeps its icon', async () => {
    const fake = new FakeNative();
    const dir = '/home/me/Pictures';
    const names = Array.from({ length: 2000 }, (_, i) => `p${String(i).padStart(4, '0')}.png`);
    fake.folder('/home/me', [entry(dir, 'dir')]);
    fake.folder(dir, [entry(`${dir}/broken.png`, 'file', 10), ...names.map((n) => entry(`${dir}/${n}`, 'file', 100))]);
    fake.setBootstrap('userSettings', { __schemaVersion: 1, view: 'grid' });
    fake.setBootstrap('workspaces', { __schemaVersion: 1, tabs: [dir], activeTab: 0, pinned: [] });
    // Answers wait until released, so what is in flight can be counted.
    const waiting: (() => void)[] = [];
    let inFlight = 0;
    let most = 0;
    fake.answers.set('generate_image_thumbnail', (a) => {
      inFlight++;
      most = Math.max(most, inFlight);
      return new Promise((resolve, reject) =>
        waiting.push(() => {
          inFlight--;
          if (String(a.path).endsWith('broken.png')) reject('Failed to decode image thumbnail source: not a picture');
          else resolve(a.path);
        }),
      );
    });
    mounted = await mountApp(fake);
    await frames(2);
    while (waiting.length) {
      waiting.splice(0).forEach((release) => release());
      await frames(1);
    }
    const asked = fake.called('generate_image_thumbnail').map((a) => a.path as string);
    // The default viewport of the page holds a few rows of cells; none far below is asked for.
    expect(asked.length).toBeGreaterThan(10);
    expect(asked.length).toBeLessThan(200);
    expect(asked).not.toContain(`${dir}/p1999.png`);
    expect(most).toBeLessThanOrEqual(6);
    const host = mounted.host;
    const broken = host.querySelector('[data-testid="row"][data-name="broken.png"]')!;
    expect(broken.querySelector('[data-testid="thumbnail"]')).toBeNull();
    const first = host.querySelector('[data-testid="row"][data-name="p0000.png"] [data-testid="thumbnail"]');
    expect(first?.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent(`${dir}/p0000.png`)}`);
    expect(asked.filter((p) => p.endsWith('broken.png'))).toHaveLength(1);
  });
});
