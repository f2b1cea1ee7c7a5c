// Thumbnails asked for the items in view: at most `limit` made at once, those scrolled away
// before their turn dropped and those being made told to stop, each failure remembered so a file
// is not tried again in this session.

export interface ThumbnailTask {
  key: string;
  // Makes the thumbnail and answers the address to show; `signal` says it is no longer wanted.
  make: (signal: AbortSignal) => Promise<string>;
}

export type ThumbnailState = { kind: 'ready'; url: string } | { kind: 'failed' } | { kind: 'waiting' } | { kind: 'none' };

export class ThumbnailQueue {
  private readonly ready = new Map<string, string>();
  private readonly failed = new Set<string>();
  private waiting = new Map<string, ThumbnailTask>();
  private readonly running = new Map<string, AbortController>();

  // `changed` is told of each key whose state changed (made or failed).
  constructor(
    private readonly limit: number,
    private readonly changed: (key: string) => void,
  ) {}

  state(key: string): ThumbnailState {
    const url = this.ready.get(key);
    if (url !== undefined) return { kind: 'ready', url };
    if (this.failed.has(key)) return { kind: 'failed' };
    if (this.waiting.has(key) || this.running.has(key)) return { kind: 'waiting' };
    return { kind: 'none' };
  }

  get inFlight(): number {
    return this.running.size;
  }

  get queued(): number {
    return this.waiting.size;
  }

  // The tasks of the items now in view, in the order to make them. Anything waiting that is not
  // among them is dropped; anything being made that is not among them is told to stop.
  want(tasks: readonly ThumbnailTask[]): void {
    const wanted = new Map<string, ThumbnailTask>();
    for (const t of tasks) {
      if (this.ready.has(t.key) || this.failed.has(t.key) || wanted.has(t.key)) continue;
      wanted.set(t.key, t);
    }
    for (const [key, controller] of this.running) {
      if (!wanted.has(key)) controller.abort();
    }
    this.waiting = new Map([...wanted].filter(([key]) => !this.running.has(key)));
    this.pump();
  }

  // A thumbnail that was answered but cannot be shown (the picture does not load).
  markFailed(key: string): void {
    if (this.ready.delete(key) || !this.failed.has(key)) {
      this.failed.add(key);
      this.changed(key);
    }
  }

  // Slots are taken until a task settles, so no more than `limit` are ever being made, even
  // while stopped ones finish.
  private pump(): void {
    for (const [key, task] of this.waiting) {
      if (this.running.size >= this.limit) break;
      this.waiting.delete(key);
      const controller = new AbortController();
      this.running.set(key, controller);
      task.make(controller.signal).then(
        (url) => {
          this.running.delete(key);
          this.ready.set(key, url);
          this.changed(key);
          this.pump();
        },
        () => {
          this.running.delete(key);
          // One stopped because it left the view did not fail: it is asked for again when seen.
          if (!controller.signal.aborted) {
            this.failed.add(key);
            this.changed(key);
          }
          this.pump();
        },
      );
    }
  }
}
