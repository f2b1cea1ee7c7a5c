import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setTransport } from '../ipc/bridge';
import { FakeNative, entry, settle } from '../test/fake_native';
import { pinChanges } from '../lib/pins';
import { FolderTab } from './folder.svelte';

describe('pinChanges', () => {
  it.each([
    [[], ['a', 'b'], ['a', 'b'], []],
    [['a', 'b'], ['b', 'c'], ['c'], ['a']],
    [['a', 'b'], ['a', 'b'], [], []],
    [['a'], [], [], ['a']],
    [['a'], ['a', 'a', 'b'], ['b'], []],
  ])('held %j, wanted %j: pin %j, unpin %j', (held, wanted, pin, unpin) => {
    expect(pinChanges(held, wanted)).toEqual({ pin, unpin });
  });
});

describe('folder sizes of the folders in view', () => {
  let fake: FakeNative;
  const dirs = Array.from({ length: 40 }, (_, i) => `/data/d${String(i).padStart(2, '0')}`);
  const pins = () => fake.called('pin_dir_sizes').map((a) => a.paths as string[]);
  const unpins = () => fake.called('unpin_dir_sizes').map((a) => a.paths as string[]);
  const asked = () => fake.called('get_dir_sizes_batch').flatMap((a) => a.paths as string[]);

  beforeEach(() => {
    fake = new FakeNative();
    fake.folder('/data', dirs.map((d) => entry(d, 'dir')));
    fake.folder('/other', []);
    setTransport(fake);
  });
  afterEach(() => setTransport(null));

  async function opened(mode: 'all' | 'visible' | 'off'): Promise<FolderTab> {
    const tab = new FolderTab('/data');
    tab.setSizeMode(mode);
    tab.open('/data', false);
    await settle(6);
    return tab;
  }

  it('pins the folders that come into view, unpins the ones that leave, and keeps the ones that stay', async () => {
    const tab = await opened('visible');
    expect(pins()).toEqual([]);
    tab.showFolders(dirs.slice(0, 10));
    await settle(6);
    expect(pins()).toEqual([dirs.slice(0, 10)]);
    expect(asked()).toEqual(dirs.slice(0, 10));
    // Scrolled by five rows.
    tab.showFolders(dirs.slice(5, 15));
    await settle(6);
    expect(pins()).toEqual([dirs.slice(0, 10), dirs.slice(10, 15)]);
    expect(unpins()).toEqual([dirs.slice(0, 5)]);
    // Several moves within one task make one change.
    tab.showFolders(dirs.slice(6, 16));
    tab.showFolders(dirs.slice(7, 17));
    await settle(6);
    expect(pins().slice(2)).toEqual([dirs.slice(15, 17)]);
    expect(unpins().slice(1)).toEqual([dirs.slice(5, 7)]);
    // Leaving the folder unpins what is held.
    tab.navigate('/other');
    await settle(6);
    expect(unpins().at(-1)).toEqual(dirs.slice(7, 17));
    tab.dispose();
  });

  it('pins every listed folder when sorting by size, none when switched off', async () => {
    const tab = await opened('all');
    expect(pins()).toEqual([dirs]);
    tab.showFolders(dirs.slice(0, 3));
    await settle(6);
    expect(pins()).toHaveLength(1);
    tab.setSizeMode('off');
    expect(unpins()).toEqual([dirs]);
    tab.showFolders(dirs.slice(3, 9));
    await settle(6);
    expect(pins()).toHaveLength(1);
    // Back on: sizes known already are not asked again; results that arrive are taken for the
    // folders in view only.
    tab.setSizeMode('visible');
    await settle(6);
    expect(pins()).toHaveLength(1);
    const result = (path: string, size: number) => ({ path, size, status: 'Complete' as const, file_count: 1, dir_count: 0, error: null, skipped_count: 0 });
    tab.handleSize(result(dirs[3]!, 77));
    tab.handleSize(result(dirs[20]!, 88));
    expect(tab.dirSizes.get(dirs[3]!)).toBe(77);
    expect(tab.dirSizes.get(dirs[20]!)).not.toBe(88);
    tab.dispose();
  });

  it('asks nothing while rows scroll by without folders among them, and drops folders that a reload made files', async () => {
    const files = Array.from({ length: 50 }, (_, i) => entry(`/data/f${String(i).padStart(2, '0')}.txt`, 'file'));
    fake.folder('/data', [...dirs.slice(0, 4).map((d) => entry(d, 'dir')), ...files]);
    const tab = await opened('visible');
    tab.showFolders(dirs.slice(0, 4));
    await settle(6);
    expect(pins()).toEqual([dirs.slice(0, 4)]);
    // Frames of rows with no folder in them: one unpin as the folders leave, then nothing.
    for (let frame = 0; frame < 5; frame++) {
      tab.showFolders([]);
      await settle(2);
    }
    expect(unpins()).toEqual([dirs.slice(0, 4)]);
    expect(pins()).toHaveLength(1);
    // After a reload d00 is a file and d04 a new folder; the rows may still show d00 as before.
    fake.folder('/data', [entry(dirs[0]!, 'file'), ...dirs.slice(1, 5).map((d) => entry(d, 'dir')), ...files]);
    tab.refresh();
    await settle(6);
    tab.showFolders([dirs[0]!, dirs[4]!]);
    await settle(6);
    expect(pins().at(-1)).toEqual([dirs[4]]);
    expect(asked().filter((p) => p === dirs[0])).toHaveLength(1);
    // Only d04 was held: leaving lets go of it alone.
    tab.navigate('/other');
    await settle(6);
    expect(unpins().at(-1)).toEqual([dirs[4]]);
    tab.dispose();
  });
});
