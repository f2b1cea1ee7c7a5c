// Sample folders for `npm run dev` in a plain browser, where there is no native side.

import { FakeNative, entry } from './fake_native';

export function demoNative(): FakeNative {
  const fake = new FakeNative();
  const day = 86_400_000;
  const now = Date.now();
  const home = fake.home;
  const dirs = ['Desktop', 'Documents', 'Downloads', 'Music', 'Pictures', 'Videos', 'Projects', '.config', '.cache'];
  const files: [string, number][] = [
    ['notes.md', 2_400], ['budget.xlsx', 48_000], ['photo.jpg', 3_200_000], ['talk.pdf', 1_250_000],
    ['song.flac', 31_000_000], ['clip.mp4', 240_000_000], ['backup.tar.gz', 820_000_000], ['main.cpp', 12_000],
    ['.bashrc', 3_700], ['setup.sh', 900],
  ];
  fake.folder(home, [
    ...dirs.map((d, i) => entry(`${home}/${d}`, 'dir', 0, now - i * day)),
    ...files.map(([f, size], i) => entry(`${home}/${f}`, 'file', size, now - i * 3 * day)),
    entry(`${home}/current`, 'link', 0, now - day),
    entry(`${home}/old-link`, 'broken', 0, now - 40 * day),
  ]);
  for (const d of dirs) fake.folder(`${home}/${d}`, []);
  fake.folder(`${home}/Projects`, Array.from({ length: 100_000 }, (_, i) => entry(`${home}/Projects/file-${String(i).padStart(6, '0')}.txt`, 'file', i * 13, now - i * 1000)));
  fake.folder('/home', [entry(home, 'dir')]);
  fake.folder('/', [entry('/home', 'dir')]);
  return fake;
}
