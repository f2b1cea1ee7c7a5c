// The index status, asked for again and again: calmly while nothing runs, often while a scan
// runs, so its progress moves without the idle window asking all the time.

export const CALM_POLL_MS = 5000;
export const SCAN_POLL_MS = 250;

export interface PolledStatus {
  is_scan_in_progress: boolean;
}

export function nextPollDelay(status: PolledStatus | null): number {
  return status?.is_scan_in_progress ? SCAN_POLL_MS : CALM_POLL_MS;
}

export class StatusPoller<S extends PolledStatus> {
  private timer: ReturnType<typeof setTimeout> | null = null;
  private running = false;
  private inFlight = false;
  private stopped = true;

  constructor(
    private readonly fetch: () => Promise<S>,
    private readonly onStatus: (s: S) => void,
    private readonly onError: (e: unknown) => void = () => {},
  ) {}

  start(): void {
    if (!this.stopped) return;
    this.stopped = false;
    this.schedule(0);
  }

  stop(): void {
    this.stopped = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }

  // Asks at once (a scan was just started or cancelled), then goes on at the status's pace.
  now(): void {
    if (this.stopped) return;
    if (this.inFlight) {
      this.running = true;
      return;
    }
    this.schedule(0);
  }

  private schedule(ms: number): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.tick();
    }, ms);
  }

  private async tick(): Promise<void> {
    if (this.stopped) return;
    this.inFlight = true;
    let status: S | null = null;
    try {
      status = await this.fetch();
    } catch (e) {
      this.onError(e);
    }
    this.inFlight = false;
    if (this.stopped) return;
    if (status) this.onStatus(status);
    // A request for an early ask that came while this one was under way.
    const again = this.running;
    this.running = false;
    this.schedule(again ? 0 : nextPollDelay(status));
  }
}
