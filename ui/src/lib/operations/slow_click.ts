// Rename by a slow second click: a plain click on the name of the one selected item starts its
// rename after a pause, unless that click turns out to be half of a double click (which opens
// the item), or the pointer moved (a drag), or anything else happened first.

// Longer than the double-click time of the desktops, so the second click of a double click
// never renames.
export const SLOW_CLICK_MS = 600;
// A press and release farther apart than this is a drag, not a click.
const STILL_PX = 4;

export class SlowClick {
  private armed: { key: string; x: number; y: number } | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly start: (key: string) => void,
    private readonly delayMs = SLOW_CLICK_MS,
  ) {}

  // A press of the first button on the item `key`: `wasOnlySelected` when it was the one
  // selected item before this press, `onName` when the press was on its name, `plain` without
  // modifier keys.
  press(key: string, x: number, y: number, wasOnlySelected: boolean, onName: boolean, plain: boolean): void {
    this.cancel();
    this.armed = wasOnlySelected && onName && plain ? { key, x, y } : null;
  }

  // The click that ends the press: starts the pause when the press was armed and the pointer
  // stayed where it was.
  click(key: string, x: number, y: number): void {
    const a = this.armed;
    this.armed = null;
    if (!a || a.key !== key || Math.abs(x - a.x) > STILL_PX || Math.abs(y - a.y) > STILL_PX) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.start(key);
    }, this.delayMs);
  }

  // A double click, a key, a scroll or leaving the listing: no rename.
  cancel(): void {
    this.armed = null;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
