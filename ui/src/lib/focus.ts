import { tick } from 'svelte';

/** The pane the keyboard goes back to once a menu or dialog has gone: the listing, else the search hits. */
export function focusMainPane(): void {
  const pane =
    document.querySelector<HTMLElement>('[data-testid="listing-scroll"]') ??
    document.querySelector<HTMLElement>('[data-testid="search-hits"]');
  pane?.focus({ preventScroll: true });
}

/** Focuses the main pane after the closing update has reached the page. */
export function focusMainPaneSoon(): void {
  void tick().then(focusMainPane);
}

/** A dialog's key handler: keys stay inside the dialog, Escape closes it. */
export function dialogKeydown(close: () => void): (e: KeyboardEvent) => void {
  return (e) => {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  };
}
