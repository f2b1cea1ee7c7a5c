// The quick-view window as the main window drives it: made hidden on first use, shown with the
// item to preview, hidden (never closed) by Space or Escape, told of each new item while shown.

import * as ipc from '../../ipc';
import type { PreviewItem } from './previewer';

export const QUICK_VIEW = 'quick-view';
export const QUICK_VIEW_TITLE = 'Nolvo File Manager | Quick View';
export const events = {
  show: 'quick-view:show',
  ready: 'quick-view:ready',
  hidden: 'quick-view:hidden',
  // An arrow pressed in the quick-view window: the main listing moves its cursor.
  step: 'quick-view:step',
  release: 'auxiliary-window:release',
} as const;

// The print-view window: made on first use, shown with a printable item, hidden when closed.
export const PRINT_VIEW = 'print-view';
export const PRINT_VIEW_TITLE = 'Nolvo File Manager | Print';
export const printEvents = { show: 'print-view:show', ready: 'print-view:ready', nativeClose: 'print-view:native-close-requested' } as const;

// A folder is sent with whether its hidden entries are listed.
export type PrintItem = PreviewItem & { showHidden?: boolean };

export class PrintViewWindow {
  private created = false;
  private item: PrintItem | null = null;
  private off: (() => void) | null = null;

  start(): void {
    this.off = ipc.onPageEvent(printEvents.ready, () => {
      if (this.item) void ipc.emitTo(PRINT_VIEW, printEvents.show, this.item);
    });
  }

  stop(): void {
    this.off?.();
    this.off = null;
  }

  async open(item: PrintItem): Promise<void> {
    this.item = item;
    if (!this.created) {
      if (!(await ipc.auxWindows.exists(PRINT_VIEW))) {
        await ipc.auxWindows.create({ label: PRINT_VIEW, url: '/print-view', title: PRINT_VIEW_TITLE, width: 900, height: 1000 });
      }
      this.created = true;
    }
    await ipc.emitTo(PRINT_VIEW, printEvents.show, item);
    await ipc.auxWindows.show(PRINT_VIEW);
    await ipc.auxWindows.focus(PRINT_VIEW).catch(() => {});
  }
}

// The driver that showed the window last (the listing's or the search view's): it alone answers
// the window's requests and follows its own cursor; the one before it is told the window left it.
let owner: QuickViewWindow | null = null;

export class QuickViewWindow {
  shown = false;
  private created = false;
  private item: PreviewItem | null = null;
  private offs: (() => void)[] = [];
  onchange: (shown: boolean) => void = () => {};

  start(): void {
    this.offs.push(
      // A page that (re)loads asks for the item: it may have missed the one sent before.
      ipc.onPageEvent(events.ready, () => {
        if (this.item && owner === this) void ipc.emitTo(QUICK_VIEW, events.show, this.item);
      }),
      ipc.onPageEvent<{ label?: string }>(events.release, (p) => {
        if (p?.label === QUICK_VIEW) this.setShown(false);
      }),
      ipc.onPageEvent(events.hidden, () => this.setShown(false)),
    );
  }

  stop(): void {
    for (const off of this.offs) off();
    this.offs = [];
    if (owner === this) owner = null;
  }

  private setShown(shown: boolean): void {
    if (this.shown === shown) return;
    this.shown = shown;
    this.onchange(shown);
  }

  async open(item: PreviewItem): Promise<void> {
    this.item = item;
    if (owner !== this) {
      owner?.setShown(false);
      owner = this;
    }
    if (!this.created) {
      if (!(await ipc.auxWindows.exists(QUICK_VIEW))) {
        await ipc.auxWindows.create({ label: QUICK_VIEW, url: '/quick-view', title: QUICK_VIEW_TITLE, width: 960, height: 640 });
      }
      this.created = true;
    }
    await ipc.emitTo(QUICK_VIEW, events.show, item);
    await ipc.auxWindows.show(QUICK_VIEW);
    this.setShown(true);
    // The listing keeps the keys, so arrows move through the folder while the preview follows.
    await ipc.auxWindows.focus('main').catch(() => {});
  }

  // The item now under the cursor, while the window is shown.
  async follow(item: PreviewItem): Promise<void> {
    if (!this.shown || owner !== this || this.item?.path === item.path) return;
    this.item = item;
    await ipc.emitTo(QUICK_VIEW, events.show, item);
  }

  async hide(): Promise<void> {
    this.setShown(false);
    await ipc.auxWindows.hide(QUICK_VIEW);
  }
}
