import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryRunner, type QueryAnswer } from './query';
import { CALM_POLL_MS, SCAN_POLL_MS, StatusPoller } from './poll';
import { editDistance, highlightName } from './highlight';
import { renamedHits } from './renamed';
import { paintMarks } from './marks';
import { FOLDER_MIN, NAME_MIN, hitColumns } from './columns';
import type { GlobalSearchHit } from '../../ipc/search';

// A search whose answers the test releases one by one, in any order.
function scriptedSearch() {
  const asked: { text: string; resolve: (hits: string[]) => void; reject: (e: Error) => void }[] = [];
  const search = (text: string) =>
    new Promise<string[]>((resolve, reject) => {
      asked.push({ text, resolve, reject });
    });
  return { asked, search };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('QueryRunner', () => {
  it('asks at once, gathers the keystrokes made while an answer is awaited and asks their last text next', async () => {
    const { asked, search } = scriptedSearch();
    const answers: QueryAnswer<string>[] = [];
    const r = new QueryRunner(search, (a) => answers.push(a));
    r.type('b');
    expect(asked.map((a) => a.text)).toEqual(['b']);
    for (const t of ['bu', 'bud', 'budg']) r.type(t);
    expect(asked).toHaveLength(1);
    // The answer to "b" is stale: dropped, and "budg" asked at once.
    asked[0]!.resolve(['b.txt']);
    await flush();
    expect(answers).toEqual([]);
    expect(asked.map((a) => a.text)).toEqual(['b', 'budg']);
    asked[1]!.resolve(['budget.ods']);
    await flush();
    expect(answers).toEqual([{ text: 'budg', hits: ['budget.ods'], error: null }]);
    // Nothing awaited: the next keystroke asks at once.
    r.type('budge');
    expect(asked.map((a) => a.text)).toEqual(['b', 'budg', 'budge']);
  });

  it('drops an answer that arrives after a newer keystroke, failed ones too', async () => {
    const { asked, search } = scriptedSearch();
    const answers: QueryAnswer<string>[] = [];
    const r = new QueryRunner(search, (a) => answers.push(a));
    r.type('old');
    r.type('olde');
    asked[0]!.reject(new Error('Search index reader is not initialized'));
    await flush();
    expect(answers).toEqual([]);
    asked[1]!.reject(new Error('Search query is too long'));
    await flush();
    expect(answers).toEqual([{ text: 'olde', hits: null, error: 'Search query is too long' }]);
  });

  it('clears at once on an empty field and never shows what was asked before', async () => {
    const { asked, search } = scriptedSearch();
    const answers: QueryAnswer<string>[] = [];
    const r = new QueryRunner(search, (a) => answers.push(a));
    r.type('x');
    r.type('xy');
    r.type('  ');
    expect(answers).toEqual([{ text: '  ', hits: null, error: null }]);
    asked[0]!.resolve(['x']);
    await flush();
    // "xy" was overtaken by the empty field: never asked.
    expect(asked.map((a) => a.text)).toEqual(['x']);
    expect(answers).toHaveLength(1);
  });
});

describe('StatusPoller', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  // Counts the asks made in each stretch of time.
  function poller(scanning: () => boolean) {
    let asks = 0;
    const seen: boolean[] = [];
    const p = new StatusPoller(
      async () => {
        asks++;
        return { is_scan_in_progress: scanning() };
      },
      (s) => seen.push(s.is_scan_in_progress),
    );
    return { p, asks: () => asks, seen };
  }

  async function advance(ms: number) {
    // Timers and the promise each ask awaits, step by step.
    await flush();
    for (let t = 0; t < ms; t += 50) {
      vi.advanceTimersByTime(50);
      await flush();
    }
  }

  it('asks calmly while idle and often only while a scan runs', async () => {
    let scanning = false;
    const { p, asks, seen } = poller(() => scanning);
    p.start();
    await advance(50);
    expect(asks()).toBe(1);
    await advance(CALM_POLL_MS * 3);
    const idleAsks = asks() - 1;
    expect(idleAsks).toBe(3);

    scanning = true;
    p.now();
    await advance(50);
    const before = asks();
    await advance(SCAN_POLL_MS * 8);
    expect(asks() - before).toBe(8);

    scanning = false;
    await advance(SCAN_POLL_MS);
    const afterScan = asks();
    await advance(CALM_POLL_MS - 100);
    expect(asks()).toBe(afterScan);
    await advance(200);
    expect(asks()).toBe(afterScan + 1);
    expect(seen.includes(true) && seen[seen.length - 1] === false).toBe(true);
    p.stop();
  });

  it('never has two asks under way and stops for good', async () => {
    let inFlight = 0;
    let most = 0;
    const release: (() => void)[] = [];
    const p = new StatusPoller(
      () =>
        new Promise<{ is_scan_in_progress: boolean }>((resolve) => {
          inFlight++;
          most = Math.max(most, inFlight);
          release.push(() => {
            inFlight--;
            resolve({ is_scan_in_progress: true });
          });
        }),
      () => {},
    );
    p.start();
    await advance(50);
    p.now();
    p.now();
    await advance(1000);
    expect(most).toBe(1);
    release.shift()!();
    await advance(50);
    // The early asks wanted while one was under way come as one ask at once.
    expect(release).toHaveLength(1);
    p.stop();
    release.shift()!();
    await advance(CALM_POLL_MS * 2);
    expect(release).toHaveLength(0);
  });
});

describe('highlightName', () => {
  const marked = (name: string, q: string) =>
    highlightName(name, q)
      .filter((p) => p.match)
      .map((p) => p.text);

  it.each([
    ['Quarterly-Budget-2024.ods', 'budget', ['Budget']],
    ['Quarterly-Budget-2024.ods', 'quarterly budget', ['Quarterly', 'Budget']],
    ['Quarterly-Budget-2024.ods', 'budjet', ['Budget']],
    ['Quarterly-Budget-2024.ods', 'bugdet', ['Budget']],
    ['notes.txt', 'zebra', []],
    ['aaaa', 'aa', ['aaaa']],
  ])('%s with %s marks %j', (name, q, want) => {
    expect(marked(name, q)).toEqual(want);
    expect(highlightName(name, q).map((p) => p.text).join('')).toBe(name);
  });

  it('counts a transposition as one edit', () => {
    expect(editDistance('bugdet', 'budget')).toBe(1);
    expect(editDistance('budjet', 'budget')).toBe(1);
    expect(editDistance('kitten', 'sitting')).toBe(3);
  });
});

describe('a renamed hit', () => {
  it.each([
    ['report.PDF', 'pdf'],
    ['archive.tar.GZ', 'gz'],
    ['backup.2023', '2023'],
    ['.gitignore', null],
    ['README', null],
    ['draft.', ''],
    ['odd..', null],
  ])('%s takes the extension %s', (name, ext) => {
    expect(renamedHits([hitAt('/home/me/old.txt')], '/home/me/old.txt', `/home/me/${name}`)[0]).toMatchObject({ name, path: `/home/me/${name}`, ext });
  });

  it('moves the hits inside a renamed folder and leaves its neighbours', () => {
    const hits = [hitAt('/home/me/a', true), hitAt('/home/me/a/x.txt'), hitAt('/home/me/ab/y.txt'), hitAt('/home/me/a/b/z.txt')];
    expect(renamedHits(hits, '/home/me/a', '/home/me/c').map((h) => [h.name, h.path])).toEqual([
      ['c', '/home/me/c'],
      ['x.txt', '/home/me/c/x.txt'],
      ['y.txt', '/home/me/ab/y.txt'],
      ['z.txt', '/home/me/c/b/z.txt'],
    ]);
  });
});

function hitAt(path: string, isDir = false): GlobalSearchHit {
  const name = path.slice(path.lastIndexOf('/') + 1);
  return { name, ext: null, path, size: 1, item_count: null, modified_time: 0, accessed_time: 0, created_time: 0, mime: null,
           is_file: !isDir, is_dir: isDir, is_symlink: false, is_hidden: false, score: 1 };
}

describe('hitColumns', () => {
  // 24 of padding, 36 of gaps, 150 + 90 of fixed columns: 300 px that the name and folder share
  // nothing of.
  it.each([
    [1300, { name: 500, folder: 500 }],
    [1301, { name: 500, folder: 501 }],
    [700, { name: NAME_MIN, folder: FOLDER_MIN + 40 }],
    [600, { name: NAME_MIN, folder: FOLDER_MIN }],
    [0, { name: NAME_MIN, folder: FOLDER_MIN }],
  ])('shares what a list %d px wide leaves between the name and the folder, each at least its minimum', (width, want) => {
    expect(hitColumns(width)).toEqual(want);
  });
});

describe('paintMarks', () => {
  it('writes the marked name as text, leaves it alone while name and words stay, and follows a new name', () => {
    const el = document.createElement('span');
    const html = (e: Element) => e.innerHTML;
    paintMarks(el, 'budget_<b>x</b>_budget.ods', ['budget']);
    // A name's markup is text, never elements.
    expect(html(el)).toBe('<mark>budget</mark>_&lt;b&gt;x&lt;/b&gt;_<mark>budget</mark>.ods');
    const first = el.firstChild;
    paintMarks(el, 'budget_<b>x</b>_budget.ods', ['budget']);
    expect(el.firstChild).toBe(first);
    paintMarks(el, 'budget_<b>x</b>_budget.ods', ['ods']);
    expect(html(el)).toBe('budget_&lt;b&gt;x&lt;/b&gt;_budget.<mark>ods</mark>');
    paintMarks(el, 'notes.txt', ['budget']);
    expect(html(el)).toBe('notes.txt');
    paintMarks(el, '', ['budget']);
    expect(el.childNodes).toHaveLength(0);
  });
});
