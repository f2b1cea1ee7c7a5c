// The context menu as data: entries, separators and submenus with their enabled state, built
// for one target (a selection, a folder's background, a sidebar place or a tab) and rendered by
// one component. Nothing here touches the page.
//
// Other features add their entries through `registerMenuSection`: a contributor is asked for its
// entries each time a menu opens and names the slot they go into. Slots, in menu order:
//   'open'      after Open / Open with
//   'edit'      after cut, copy, paste and links
//   'archive'   compress and extract
//   'share'     sharing on the local network
//   'terminal'  after the terminal entries
//   'end'       just before Properties
// A slot with entries gets separators around it; an empty one takes no room.

import type { DirEntry } from '../../ipc/types';
import { menuTexts } from '../texts';

export type MenuIcon = { svg: string } | { url: string };

export interface MenuItem {
  kind: 'item';
  id: string;
  label: string;
  icon?: MenuIcon;
  keys?: string;
  enabled: boolean;
  // A submenu; `null` while it is still being asked for (shown as a busy entry).
  children?: MenuEntry[] | null;
  run?: () => void | Promise<void>;
  // Marks the row of an entry that the system gave (for hooks and styling).
  system?: boolean;
}

export interface MenuSeparator {
  kind: 'separator';
  id: string;
}

export type MenuEntry = MenuItem | MenuSeparator;

export type MenuTarget =
  // `items`: the entries themselves when they come from many folders (search hits) rather than
  // from the listing's selection; what acts on one folder (paste, links, rename) is left out.
  // `rename`: such an item renamed where it is shown (Rename is offered then).
  | { kind: 'selection'; folder: string; paths: string[]; dirs: boolean[]; items?: readonly DirEntry[]; rename?: () => void }
  | { kind: 'background'; folder: string }
  | { kind: 'place'; path: string; pinned: boolean }
  | { kind: 'tab'; index: number; path: string };

export type MenuSlot = 'open' | 'edit' | 'archive' | 'share' | 'terminal' | 'end';

export type MenuContributor = (target: MenuTarget) => MenuEntry[];

const contributors: { slot: MenuSlot; make: MenuContributor }[] = [];

// Adds a feature's entries to every menu from now on; the returned function takes them away.
export function registerMenuSection(slot: MenuSlot, make: MenuContributor): () => void {
  const c = { slot, make };
  contributors.push(c);
  return () => {
    const i = contributors.indexOf(c);
    if (i >= 0) contributors.splice(i, 1);
  };
}

export function contributed(slot: MenuSlot, target: MenuTarget): MenuEntry[] {
  return contributors.filter((c) => c.slot === slot).flatMap((c) => c.make(target));
}

// Groups joined by single separators; empty groups vanish, so no two separators meet and none
// starts or ends the menu.
export function joinGroups(groups: MenuEntry[][], prefix = 'sep'): MenuEntry[] {
  const out: MenuEntry[] = [];
  let n = 0;
  for (const g of groups) {
    const items = tidy(g);
    if (!items.length) continue;
    if (out.length) out.push({ kind: 'separator', id: `${prefix}-${n++}` });
    out.push(...items);
  }
  return out;
}

// Drops leading, trailing and doubled separators.
export function tidy(entries: MenuEntry[]): MenuEntry[] {
  const out: MenuEntry[] = [];
  for (const e of entries) {
    if (e.kind === 'separator' && (!out.length || out[out.length - 1]!.kind === 'separator')) continue;
    out.push(e);
  }
  while (out.length && out[out.length - 1]!.kind === 'separator') out.pop();
  return out;
}

// The system's part of a menu: still coming, there (maybe empty), or failed with its text.
export type SystemPart = { state: 'loading' } | { state: 'ready'; entries: MenuEntry[] } | { state: 'failed'; error: string };

export const SYSTEM_LOADING_ID = 'system-loading';

// Our entries, then the system's below a separator: a busy row while it comes, its entries
// when they arrive, its failure as a disabled row in its own words.
export function withSystemPart(ours: MenuEntry[], system: SystemPart | null): MenuEntry[] {
  if (!system) return ours;
  let part: MenuEntry[];
  if (system.state === 'loading') part = [{ kind: 'item', id: SYSTEM_LOADING_ID, label: menuTexts.loading, enabled: false, system: true }];
  else if (system.state === 'failed') part = [{ kind: 'item', id: 'system-error', label: system.error, enabled: false, system: true }];
  else part = system.entries;
  return joinGroups([ours, part], 'system-sep');
}

// Keyboard movement ---------------------------------------------------------------------------

export const isUsable = (e: MenuEntry | undefined): e is MenuItem => !!e && e.kind === 'item' && e.enabled;

// The next usable entry from `from` in `step`'s direction, wrapping round; -1 when none is.
// From -1 going down the first usable entry comes.
export function moveFocus(entries: readonly MenuEntry[], from: number, step: 1 | -1): number {
  const n = entries.length;
  if (!n) return -1;
  let i = from < 0 ? (step > 0 ? -1 : n) : from;
  for (let k = 0; k < n; k++) {
    i = (i + step + n) % n;
    if (isUsable(entries[i])) return i;
  }
  return -1;
}

export function firstFocus(entries: readonly MenuEntry[]): number {
  return moveFocus(entries, -1, 1);
}

export function lastFocus(entries: readonly MenuEntry[]): number {
  return moveFocus(entries, -1, -1);
}

// The next usable entry after `from` whose label starts with `letter` (case and accents aside),
// wrapping round; -1 when none does.
export function focusByLetter(entries: readonly MenuEntry[], from: number, letter: string): number {
  const want = fold(letter);
  if (!want) return -1;
  const n = entries.length;
  for (let k = 1; k <= n; k++) {
    const i = (Math.max(from, -1) + k + n) % n;
    const e = entries[i];
    if (isUsable(e) && fold(e.label).startsWith(want)) return i;
  }
  return -1;
}

function fold(s: string): string {
  return s.normalize('NFD').replace(/\p{M}/gu, '').trimStart().toLowerCase().slice(0, 1);
}

// What a key does in an open menu level.
export type MenuKeyAction =
  | { kind: 'focus'; index: number }
  | { kind: 'open-submenu'; index: number }
  | { kind: 'close-submenu' }
  | { kind: 'run'; index: number }
  | { kind: 'close' }
  | { kind: 'none' };

export function menuKey(entries: readonly MenuEntry[], focused: number, key: string, nested: boolean): MenuKeyAction {
  const at = entries[focused];
  switch (key) {
    case 'ArrowDown':
      return { kind: 'focus', index: moveFocus(entries, focused, 1) };
    case 'ArrowUp':
      return { kind: 'focus', index: moveFocus(entries, focused, -1) };
    case 'Home':
    case 'PageUp':
      return { kind: 'focus', index: firstFocus(entries) };
    case 'End':
    case 'PageDown':
      return { kind: 'focus', index: lastFocus(entries) };
    case 'ArrowRight':
      return isUsable(at) && at.children !== undefined ? { kind: 'open-submenu', index: focused } : { kind: 'none' };
    case 'ArrowLeft':
      return nested ? { kind: 'close-submenu' } : { kind: 'none' };
    case 'Enter':
    case ' ':
      if (!isUsable(at)) return { kind: 'none' };
      return at.children !== undefined ? { kind: 'open-submenu', index: focused } : { kind: 'run', index: focused };
    case 'Escape':
      return nested ? { kind: 'close-submenu' } : { kind: 'close' };
    case 'Tab':
      return { kind: 'close' };
    default:
      if (key.length === 1 && key !== ' ') {
        const i = focusByLetter(entries, focused, key);
        return i >= 0 ? { kind: 'focus', index: i } : { kind: 'none' };
      }
      return { kind: 'none' };
  }
}
