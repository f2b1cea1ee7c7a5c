import { describe, expect, it } from 'vitest';
import { ThumbnailQueue, type ThumbnailTask } from './queue';

// Tasks that end when the test says so, recording what was started and stopped.
function gated() {
  const started: string[] = [];
  const stopped: string[] = [];
  const ends = new Map<string, { ok: (url: string) => void; fail: (e: Error) => void }>();
  const task = (key: string): ThumbnailTask => ({
    key,
    make: (signal) =>
      new Promise<string>((ok, fail) => {
        started.push(key);
        signal.addEventListener('abort', () => {
          stopped.push(key);
          fail(new Error('stopped'));
        });
        ends.set(key, { ok, fail });
      }),
  });
  return { started, stopped, ends, task };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('ThumbnailQueue', () => {
  it('never has more than its limit in flight, and starts the next as one ends', async () => {
    const g = gated();
    const q = new ThumbnailQueue(3, () => {});
    q.want(['a', 'b', 'c', 'd', 'e'].map(g.task));
    expect(g.started).toEqual(['a', 'b', 'c']);
    expect(q.inFlight).toBe(3);
    g.ends.get('b')!.ok('url-b');
    await settle();
    expect(g.started).toEqual(['a', 'b', 'c', 'd']);
    expect(q.inFlight).toBe(3);
    expect(q.state('b')).toEqual({ kind: 'ready', url: 'url-b' });
  });

  it('drops what scrolled away before its turn and stops what is being made, keeping the slot until it ends', async () => {
    const g = gated();
    const q = new ThumbnailQueue(2, () => {});
    q.want(['a', 'b', 'c', 'd'].map(g.task));
    q.want(['x', 'y'].map(g.task));
    expect(g.stopped).toEqual(['a', 'b']);
    // The stopped tasks still hold their slots until they settle.
    expect(g.started).toEqual(['a', 'b']);
    await settle();
    expect(g.started).toEqual(['a', 'b', 'x', 'y']);
    expect(q.state('c')).toEqual({ kind: 'none' });
    expect(q.state('d')).toEqual({ kind: 'none' });
    // A stopped task did not fail: seen again, it is made again.
    expect(q.state('a')).toEqual({ kind: 'none' });
    q.want(['x', 'y', 'a'].map(g.task));
    g.ends.get('x')!.ok('url-x');
    await settle();
    expect(g.started.at(-1)).toBe('a');
  });

  it('remembers failures, and never asks for them or for ready ones again', async () => {
    const g = gated();
    const changed: string[] = [];
    const q = new ThumbnailQueue(4, (k) => changed.push(k));
    q.want(['a', 'b'].map(g.task));
    g.ends.get('a')!.fail(new Error('Failed to decode image thumbnail source: bad'));
    g.ends.get('b')!.ok('url-b');
    await settle();
    expect(q.state('a')).toEqual({ kind: 'failed' });
    q.want(['a', 'b', 'c'].map(g.task));
    expect(g.started).toEqual(['a', 'b', 'c']);
    // A picture answered but not loadable fails too, once.
    q.markFailed('b');
    q.markFailed('b');
    expect(q.state('b')).toEqual({ kind: 'failed' });
    expect(changed).toEqual(['a', 'b', 'b']);
  });
});
