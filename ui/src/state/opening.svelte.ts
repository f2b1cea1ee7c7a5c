// Opening items (the default program, a chosen one, the system's chooser), properties, the
// system icons, the terminals and the context menu's parts that the native side gives.

import * as ipc from '../ipc';
import { IpcError } from '../ipc/bridge';
import type { AssociatedProgram, ShellMenuItem } from '../ipc/opening';
import { baseName } from '../lib/paths';
import { openingTexts } from '../lib/texts';
import { SystemIconCache } from '../lib/system_icons';
import { systemEntries, type ProgramsState } from '../lib/menu/entries';
import type { MenuEntry, MenuTarget, SystemPart } from '../lib/menu/model';
import { orderTerminals, readyMadeCandidates, terminalArgs, type CustomTerminal, type TerminalOffer } from '../lib/terminals';

const errText = (e: unknown) => (e instanceof IpcError ? e.message : e instanceof Error ? e.message : String(e));


// One context menu's request and the parts that arrive after it opened.
export interface MenuState {
  serial: number;
  target: MenuTarget;
  programs: ProgramsState | null;
  system: SystemPart | null;
}

export class Opening {
  menu = $state.raw<MenuState | null>(null);
  iconVersion = $state(0);
  terminals = $state.raw<TerminalOffer[]>([]);
  // The dialog of terminal commands shows.
  terminalSettings = $state(false);
  readonly icons = new SystemIconCache(
    (path, isDir, ext, size) => ipc.getSystemIcon(path, isDir, ext, size),
    () => this.iconVersion++,
  );
  private serial = 0;
  private terminalsAsked: Promise<void> | null = null;

  constructor(
    private readonly notify: (text: string) => void,
    private readonly customTerminals: () => CustomTerminal[] = () => [],
    private readonly preferredTerminal: () => string | null = () => null,
  ) {}

  // Opening ------------------------------------------------------------------------------------

  async openDefault(path: string): Promise<void> {
    try {
      await ipc.openWithDefault(path);
    } catch (e) {
      this.notify(openingTexts.cannotOpen(baseName(path), errText(e)));
    }
  }

  async openWith(path: string, program: AssociatedProgram): Promise<void> {
    try {
      await ipc.openWithProgram(path, program.path);
    } catch (e) {
      this.notify(openingTexts.cannotOpenWith(baseName(path), program.name, errText(e)));
    }
  }

  async chooseProgram(path: string): Promise<void> {
    try {
      await ipc.openNativeOpenWithDialog(path);
    } catch (e) {
      this.notify(openingTexts.noChooser(errText(e)));
    }
  }

  async properties(paths: string[]): Promise<void> {
    try {
      const r = await ipc.openNativeProperties(paths);
      if (!r.success) this.notify(openingTexts.noProperties(r.error ?? 'unknown error'));
    } catch (e) {
      this.notify(openingTexts.noProperties(errText(e)));
    }
  }

  // The context menu -----------------------------------------------------------------------------

  // Opens the menu at once; the open-with programs and the system's entries fill in as they come.
  openMenu(target: MenuTarget): void {
    const serial = ++this.serial;
    const files = target.kind === 'selection' ? target.paths : target.kind === 'background' ? [target.folder] : [target.path];
    const oneFile = target.kind === 'selection' && target.paths.length === 1 && !target.dirs[0];
    this.menu = { serial, target, programs: oneFile ? { state: 'loading' } : null, system: { state: 'loading' } };
    void this.ensureTerminals();
    if (oneFile) {
      void ipc.getAssociatedPrograms(files[0]!).then(
        (p) => this.update(serial, { programs: p.success ? { state: 'ready', programs: p } : { state: 'failed', error: p.error ?? 'unknown error' } }),
        (e) => this.update(serial, { programs: { state: 'failed', error: errText(e) } }),
      );
    }
    void this.systemPart(files).then((system) => this.update(serial, { system }));
  }

  closeMenu(): void {
    this.serial++;
    this.menu = null;
  }

  private update(serial: number, change: Partial<MenuState>): void {
    if (this.menu && this.menu.serial === serial) this.menu = { ...this.menu, ...change };
  }

  // The classic menu of the first item and the modern one of all, one after the other.
  private async systemPart(paths: string[]): Promise<SystemPart> {
    const [shell, modern] = await Promise.allSettled([ipc.getShellContextMenu(paths[0]!), ipc.getModernContextMenu(paths)]);
    const entries: MenuEntry[] = [];
    let error: string | null = null;
    if (shell.status === 'fulfilled' && shell.value.success) {
      entries.push(...systemEntries(shell.value.items, 'shell', (i) => void this.invokeShell(paths[0]!, i)));
    } else error = shell.status === 'rejected' ? errText(shell.reason) : shell.value.error;
    if (modern.status === 'fulfilled' && modern.value.success && modern.value.items.length) {
      if (entries.length) entries.push({ kind: 'separator' as const, id: 'modern-sep' });
      entries.push(...systemEntries(modern.value.items, 'modern', (i) => void this.invokeModern(paths, i)));
    }
    if (!entries.length && error) return { state: 'failed', error };
    return { state: 'ready', entries };
  }

  private async invokeShell(path: string, item: ShellMenuItem): Promise<void> {
    try {
      const r = await ipc.invokeShellContextMenuItem(path, item.id, item.verb);
      if (!r.success) this.notify(openingTexts.menuItemFailed(item.name.replace(/&(&?)/g, '$1'), r.error ?? 'unknown error'));
    } catch (e) {
      this.notify(openingTexts.menuItemFailed(item.name, errText(e)));
    }
  }

  private async invokeModern(paths: string[], item: ShellMenuItem): Promise<void> {
    try {
      const r = await ipc.invokeModernContextMenuItem(paths, item.id);
      if (!r.success) this.notify(openingTexts.menuItemFailed(item.name.replace(/&(&?)/g, '$1'), r.error ?? 'unknown error'));
    } catch (e) {
      this.notify(openingTexts.menuItemFailed(item.name, errText(e)));
    }
  }

  // Terminals ------------------------------------------------------------------------------------

  // Asks once which terminals there are: custom commands and ready-made Linux terminals whose
  // program the native side finds, then the detected ones whose program is there.
  ensureTerminals(force = false): Promise<void> {
    if (!this.terminalsAsked || force) this.terminalsAsked = this.loadTerminals();
    return this.terminalsAsked;
  }

  private async loadTerminals(): Promise<void> {
    const custom = this.customTerminals();
    const candidates = [...custom, ...readyMadeCandidates()];
    const found = await Promise.all(candidates.map((c) => ipc.validateCustomTerminalProgram(c.program).catch(() => false)));
    const offers: TerminalOffer[] = candidates
      .filter((_, i) => found[i])
      .map((c) => ({ id: c.id, name: c.name, route: { kind: 'custom', terminal: c } }));
    // The detected list names Windows programs; only those whose program is found are offered.
    const detected = await ipc.getAvailableTerminals().catch(() => null);
    if (detected?.success) {
      const icons = await ipc.getTerminalIcons().catch(() => ({}) as Record<string, string>);
      const programs: Record<string, string> = { cmd: 'cmd.exe', powershell: 'powershell.exe', pwsh: 'pwsh.exe', wt: 'wt.exe' };
      for (const tm of detected.terminals) {
        const program = programs[tm.id];
        if (!program || !(await ipc.validateCustomTerminalProgram(program).catch(() => false))) continue;
        const icon = icons[tm.id] ?? tm.icon;
        offers.push({ id: tm.id, name: tm.name, icon: icon ? { url: icon } : undefined, route: { kind: 'detected', id: tm.id } });
      }
    }
    this.terminals = orderTerminals(offers, this.preferredTerminal());
  }

  async openTerminal(folder: string, offer?: TerminalOffer): Promise<void> {
    await this.ensureTerminals();
    const chosen = offer ?? this.terminals[0];
    if (!chosen) {
      this.notify(openingTexts.noTerminal);
      return;
    }
    try {
      const r =
        chosen.route.kind === 'detected'
          ? await ipc.openTerminal(folder, chosen.route.id, false)
          : await ipc.openCustomTerminal(folder, chosen.route.terminal.program, terminalArgs(chosen.route.terminal, folder), false);
      if (!r.success) {
        const why = (r.errorCode && openingTexts.terminalCodes[r.errorCode]) || r.error || 'unknown error';
        this.notify(openingTexts.terminalFailed(chosen.name, why));
      }
    } catch (e) {
      this.notify(openingTexts.terminalFailed(chosen.name, errText(e)));
    }
  }
}
