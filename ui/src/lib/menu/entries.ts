// Our own entries of the context menu for each kind of target, and the system's entries turned
// into menu entries.

import {
  mdiApplicationOutline,
  mdiConsole,
  mdiContentCopy,
  mdiContentCut,
  mdiContentPaste,
  mdiFolderOpen,
  mdiFolderPlusOutline,
  mdiInformationOutline,
  mdiLinkVariant,
  mdiOpenInApp,
  mdiPin,
  mdiPinOff,
  mdiRenameBox,
  mdiTabPlus,
  mdiTabRemove,
  mdiTrashCanOutline,
  mdiClipboardArrowDownOutline,
} from '@mdi/js';
import type { LinkKind } from '../../ipc/types';
import type { AssociatedProgram, AssociatedPrograms, ShellMenuItem } from '../../ipc/opening';
import { LINK_KINDS, linkLabel } from '../operations/links';
import { menuTexts } from '../texts';
import { contributed, joinGroups, type MenuEntry, type MenuIcon, type MenuItem, type MenuTarget } from './model';


const svg = (path: string): MenuIcon => ({ svg: path });

// A terminal the menu offers: a detected one or a custom command from the settings.
export interface TerminalChoice {
  id: string;
  name: string;
  icon?: MenuIcon;
}

// The associated programs of the one file the menu is for: still coming, there, or failed.
export type ProgramsState = { state: 'loading' } | { state: 'ready'; programs: AssociatedPrograms } | { state: 'failed'; error: string };

export interface MenuActions {
  open(): void;
  openInNewTab(path: string): void;
  openDefault(): void;
  openWith(program: AssociatedProgram): void;
  chooseProgram(): void;
  paste(intoNewFolder: boolean): void;
  copy(): void;
  cut(): void;
  copyPath(): void;
  link(kind: LinkKind): void;
  rename(): void;
  newFolder(): void;
  delete(forGood: boolean): void;
  terminal(folder: string, terminal: TerminalChoice): void;
  terminalSettings(): void;
  pin(path: string): void;
  unpin(path: string): void;
  properties(paths: string[]): void;
  closeTab(index: number): void;
  duplicateTab(path: string): void;
}

export interface MenuInputs {
  target: MenuTarget;
  canPaste: boolean;
  filesOnClipboard: boolean;
  canLink: (kind: LinkKind) => boolean;
  // The open-with submenu's programs (one file selected), else null.
  programs: ProgramsState | null;
  // The preferred terminal first.
  terminals: readonly TerminalChoice[];
  pinned: ReadonlySet<string>;
}

function item(id: string, label: string, enabled: boolean, run: () => void, extra: Partial<MenuItem> = {}): MenuItem {
  return { kind: 'item', id, label, enabled, run, ...extra };
}

function programIcon(p: AssociatedProgram): MenuIcon {
  return p.icon ? { url: p.icon } : svg(mdiApplicationOutline);
}

// The open-with submenu: the default program, the others the system knows, then the chooser.
export function openWithChildren(state: ProgramsState, actions: MenuActions): MenuEntry[] | null {
  if (state.state === 'loading') return null;
  const choose = item('choose-program', menuTexts.chooseProgram, true, () => actions.chooseProgram());
  if (state.state === 'failed') return joinGroups([[item('programs-error', state.error, false, () => {})], [choose]], 'programs-sep');
  const { default_program: def, recommended_programs: rec, other_programs: other } = state.programs;
  const seen = new Set<string>();
  const list: MenuEntry[] = [];
  if (def) {
    seen.add(def.path);
    list.push(item('program-default', menuTexts.defaultProgram(def.name), true, () => actions.openDefault(), { icon: programIcon(def) }));
  }
  for (const p of [...rec, ...other]) {
    if (seen.has(p.path)) continue;
    seen.add(p.path);
    list.push(item(`program:${p.path}`, p.name, true, () => actions.openWith(p), { icon: programIcon(p) }));
  }
  if (!list.length) list.push(item('no-programs', menuTexts.noPrograms, false, () => {}));
  return joinGroups([list, [choose]], 'programs-sep');
}

function terminalEntries(folder: string, inputs: MenuInputs, actions: MenuActions): MenuEntry[] {
  const [first, ...rest] = inputs.terminals;
  const main = item('terminal-here', menuTexts.terminalHere, !!first, () => first && actions.terminal(folder, first), {
    icon: svg(mdiConsole),
    keys: 'Ctrl+Alt+T',
  });
  void rest;
  const choices = inputs.terminals.map((tm) =>
    item(`terminal:${tm.id}`, tm.name, true, () => actions.terminal(folder, tm), { icon: tm.icon ?? svg(mdiConsole) }),
  );
  const settings = item('terminal-settings', menuTexts.terminalSettings, true, () => actions.terminalSettings());
  const others = item('terminal-with', menuTexts.openTerminalWith, true, () => {}, { children: joinGroups([choices, [settings]], 'terminal-sep') });
  return [main, others];
}

function pinEntry(path: string, inputs: MenuInputs, actions: MenuActions): MenuItem {
  return inputs.pinned.has(path)
    ? item('unpin', menuTexts.unpin, true, () => actions.unpin(path), { icon: svg(mdiPinOff) })
    : item('pin', menuTexts.pin, true, () => actions.pin(path), { icon: svg(mdiPin) });
}

function pasteEntries(inputs: MenuInputs, actions: MenuActions): MenuEntry[] {
  return [
    item('paste', menuTexts.paste, inputs.canPaste, () => actions.paste(false), { icon: svg(mdiContentPaste), keys: 'Ctrl+V' }),
    item('paste-new-folder', menuTexts.pasteNewFolder, inputs.filesOnClipboard, () => actions.paste(true), {
      icon: svg(mdiClipboardArrowDownOutline),
    }),
  ];
}

function propertiesEntry(paths: string[], actions: MenuActions): MenuItem {
  return item('properties', menuTexts.properties, paths.length > 0, () => actions.properties(paths), {
    icon: svg(mdiInformationOutline),
    keys: 'Alt+Enter',
  });
}

// Our entries for `inputs.target`, with the contributed slots in their places.
export function ourEntries(inputs: MenuInputs, actions: MenuActions): MenuEntry[] {
  const t = inputs.target;
  const slot = (s: Parameters<typeof contributed>[0]) => contributed(s, t);
  switch (t.kind) {
    case 'selection': {
      const one = t.paths.length === 1;
      const first = t.paths[0] ?? t.folder;
      const oneDir = one && t.dirs[0];
      const oneFile = one && !t.dirs[0];
      const open: MenuEntry[] = [item('open', menuTexts.open, t.paths.length > 0, () => actions.open(), { icon: svg(mdiOpenInApp), keys: 'Enter' })];
      if (oneDir) open.push(item('open-new-tab', menuTexts.openInNewTab, true, () => actions.openInNewTab(first), { icon: svg(mdiTabPlus) }));
      if (oneFile && inputs.programs) {
        open.push(item('open-with', menuTexts.openWith, true, () => {}, { icon: svg(mdiApplicationOutline), children: openWithChildren(inputs.programs, actions) }));
      }
      // Items from many folders: nothing that acts on one folder.
      const loose = !!t.items;
      const edit: MenuEntry[] = [
        item('cut', menuTexts.cut, true, () => actions.cut(), { icon: svg(mdiContentCut), keys: 'Ctrl+X' }),
        item('copy', menuTexts.copy, true, () => actions.copy(), { icon: svg(mdiContentCopy), keys: 'Ctrl+C' }),
        ...(loose ? [] : pasteEntries(inputs, actions)),
        item('copy-path', menuTexts.copyPath, true, () => actions.copyPath(), { keys: 'Ctrl+Shift+C' }),
      ];
      const links: MenuEntry[] = loose
        ? []
        : LINK_KINDS.map((k) => item(`link-${k}`, linkLabel[k], inputs.canLink(k), () => actions.link(k), k === 'symlink' ? { icon: svg(mdiLinkVariant) } : {}));
      const ownRename = t.rename;
      const rename = item('rename', menuTexts.rename, one, () => (ownRename ? ownRename() : actions.rename()), { icon: svg(mdiRenameBox), keys: 'F2' });
      const change: MenuEntry[] = [
        ...(loose
          ? ownRename ? [rename] : []
          : [rename, item('new-folder', menuTexts.newFolder, true, () => actions.newFolder(), { icon: svg(mdiFolderPlusOutline), keys: 'Ctrl+Shift+N' })]),
        item('delete', menuTexts.moveToTrash, true, () => actions.delete(false), { icon: svg(mdiTrashCanOutline), keys: 'Delete' }),
        item('delete-for-good', menuTexts.deleteForGood, true, () => actions.delete(true), { keys: 'Shift+Delete' }),
      ];
      const folderOnes: MenuEntry[] = oneDir ? [...terminalEntries(first, inputs, actions), pinEntry(first, inputs, actions)] : [];
      return joinGroups([open, slot('open'), edit, links, slot('edit'), change, slot('archive'), slot('share'), folderOnes, slot('terminal'), slot('end'), [propertiesEntry(t.paths, actions)]]);
    }
    case 'background': {
      const paste = pasteEntries(inputs, actions);
      const make: MenuEntry[] = [
        item('new-folder', menuTexts.newFolder, true, () => actions.newFolder(), { icon: svg(mdiFolderPlusOutline), keys: 'Ctrl+Shift+N' }),
        item('copy-path', menuTexts.copyPath, true, () => actions.copyPath(), { keys: 'Ctrl+Shift+C' }),
      ];
      return joinGroups([paste, make, slot('edit'), slot('archive'), slot('share'), [...terminalEntries(t.folder, inputs, actions), pinEntry(t.folder, inputs, actions)], slot('terminal'), slot('end'), [propertiesEntry([t.folder], actions)]]);
    }
    case 'place':
      return joinGroups([
        [
          item('open', menuTexts.open, true, () => actions.open(), { icon: svg(mdiFolderOpen) }),
          item('open-new-tab', menuTexts.openInNewTab, true, () => actions.openInNewTab(t.path), { icon: svg(mdiTabPlus) }),
        ],
        slot('open'),
        terminalEntries(t.path, inputs, actions),
        [pinEntry(t.path, inputs, actions)],
        slot('share'),
        slot('end'),
        [propertiesEntry([t.path], actions)],
      ]);
    case 'tab':
      return joinGroups([
        [
          item('duplicate-tab', menuTexts.duplicateTab, true, () => actions.duplicateTab(t.path), { icon: svg(mdiTabPlus) }),
          item('close-tab', menuTexts.closeTab, true, () => actions.closeTab(t.index), { icon: svg(mdiTabRemove), keys: 'Ctrl+W' }),
        ],
        terminalEntries(t.path, inputs, actions),
        [pinEntry(t.path, inputs, actions)],
        slot('end'),
        [propertiesEntry([t.path], actions)],
      ]);
  }
}

// Menu texts of the system mark access keys with '&' ("&&" is a plain one); they are not shown.
export function plainLabel(text: string): string {
  return text.replace(/&(&?)/g, '$1');
}

// The system's items as menu entries. Items with id 0 and no children are headers the system
// cannot run; they are kept but disabled. `source` tells the two menus' ids apart.
export function systemEntries(items: readonly ShellMenuItem[], source: 'shell' | 'modern', run: (item: ShellMenuItem) => void): MenuEntry[] {
  return items.map((i, n): MenuEntry => {
    if (i.name === '' || i.name === '-') return { kind: 'separator', id: `${source}-sep-${n}` };
    const children = i.children && i.children.length ? systemEntries(i.children, source, run) : undefined;
    return {
      kind: 'item',
      id: `${source}:${i.id}:${n}:${i.verb ?? ''}`,
      label: plainLabel(i.name),
      enabled: !!children || i.id !== 0 || !!i.verb,
      icon: i.icon ? { url: i.icon } : undefined,
      children,
      run: children ? undefined : () => run(i),
      system: true,
    };
  });
}
