// Editing the custom terminal commands: a working copy of the list, the form of the one being
// added or edited, and the native side's check of its program as it is typed. The dialog of
// terminal commands and the settings screen's Terminals section both use it.

import * as ipc from '../ipc';
import { formatArgs, parseArgs, type CustomTerminal } from './terminals';
import { terminalTexts as texts } from './texts';

export type ProgramCheck = { program: string; state: 'checking' | 'found' | 'missing' | 'failed'; error?: string };

export class TerminalEditor {
  list = $state<CustomTerminal[]>([]);
  preferred = $state<string | null>(null);
  editing = $state<string | null>(null);
  name = $state('');
  program = $state('');
  args = $state('');
  check = $state<ProgramCheck | null>(null);
  private serial = 0;

  // `commit` receives the list and the preferred terminal after each change.
  constructor(
    list: readonly CustomTerminal[],
    preferred: string | null,
    private readonly commit: (list: CustomTerminal[], preferred: string | null) => void,
  ) {
    this.list = list.map((t) => ({ ...t, args: [...t.args] }));
    this.preferred = preferred;
  }

  get canSave(): boolean {
    return !!this.program.trim() && this.check?.program === this.program && this.check.state === 'found';
  }

  get invalid(): boolean {
    return this.check?.state === 'missing' || this.check?.state === 'failed';
  }

  // The words under the program field: what it needs, or what the check found.
  get message(): string {
    if (!this.program.trim()) return texts.needProgram;
    switch (this.check?.state) {
      case 'checking':
        return texts.checking;
      case 'found':
        return texts.found;
      case 'missing':
        return texts.notFound;
      case 'failed':
        return texts.failed(this.check.error ?? '');
      default:
        return '';
    }
  }

  // Each change of the program field is checked; an answer for an older text is dropped.
  async validate(text = this.program): Promise<void> {
    const mine = ++this.serial;
    if (!text.trim()) {
      this.check = null;
      return;
    }
    this.check = { program: text, state: 'checking' };
    try {
      const ok = await ipc.validateCustomTerminalProgram(text.trim());
      if (mine === this.serial) this.check = { program: text, state: ok ? 'found' : 'missing' };
    } catch (e) {
      if (mine === this.serial) this.check = { program: text, state: 'failed', error: e instanceof Error ? e.message : String(e) };
    }
  }

  startEdit(t: CustomTerminal): void {
    this.editing = t.id;
    this.name = t.name;
    this.program = t.program;
    this.args = formatArgs(t.args);
    void this.validate();
  }

  clearForm(): void {
    this.serial++;
    this.editing = null;
    this.name = '';
    this.program = '';
    this.args = '';
    this.check = null;
  }

  save(): void {
    if (!this.canSave) return;
    const program = this.program.trim();
    const item: CustomTerminal = {
      id: this.editing ?? `custom:${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`,
      name: this.name.trim() || program.split('/').pop() || program,
      program,
      args: parseArgs(this.args),
    };
    const editing = this.editing;
    this.list = editing ? this.list.map((t) => (t.id === editing ? item : t)) : [...this.list, item];
    if (!this.preferred) this.preferred = item.id;
    this.clearForm();
    this.done();
  }

  remove(id: string): void {
    this.list = this.list.filter((t) => t.id !== id);
    if (this.preferred === id) this.preferred = this.list[0]?.id ?? null;
    if (this.editing === id) this.clearForm();
    this.done();
  }

  prefer(id: string | null): void {
    this.preferred = id;
    this.done();
  }

  private done(): void {
    this.commit($state.snapshot(this.list) as CustomTerminal[], this.preferred);
  }
}
