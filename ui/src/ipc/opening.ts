// Opening items, the system's context menus, properties, system icons and terminals: records,
// their checks and one function per command.

import { IpcError, invoke } from './bridge';
import { expect } from './decode';

type Obj = Record<string, unknown>;
const isObject = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown) => typeof v === 'string';
const isTextOrNull = (v: unknown) => v === null || v === undefined || typeof v === 'string';
const isBool = (v: unknown) => typeof v === 'boolean';

function fail(cmd: string, what: string): never {
  throw new IpcError(cmd, `Unexpected answer from ${cmd}: ${what}`);
}

export interface AssociatedProgram {
  name: string;
  // The program's executable, else its handler's name (a desktop id on Linux).
  path: string;
  icon: string | null;
  is_default: boolean;
}

export interface AssociatedPrograms {
  success: boolean;
  recommended_programs: AssociatedProgram[];
  other_programs: AssociatedProgram[];
  default_program: AssociatedProgram | null;
  error: string | null;
}

export interface ShellMenuItem {
  id: number;
  name: string;
  verb: string | null;
  // A data URL.
  icon: string | null;
  children: ShellMenuItem[] | null;
}

export interface ShellMenu {
  success: boolean;
  items: ShellMenuItem[];
  error: string | null;
}

export interface CommandOutcome {
  success: boolean;
  error: string | null;
}

export interface TerminalInfo {
  id: string;
  name: string;
  icon: string | null;
  isDefault: boolean;
}

export interface TerminalList {
  success: boolean;
  terminals: TerminalInfo[];
  error: string | null;
}

export interface TerminalLaunch {
  success: boolean;
  error: string | null;
  allowFallback: boolean;
  errorCode?: string | null;
}

const isProgram = (v: unknown): v is AssociatedProgram =>
  isObject(v) && isText(v.name) && isText(v.path) && isTextOrNull(v.icon) && isBool(v.is_default);

function decodePrograms(cmd: string, v: unknown): AssociatedPrograms {
  if (
    !isObject(v) ||
    !isBool(v.success) ||
    !Array.isArray(v.recommended_programs) ||
    !v.recommended_programs.every(isProgram) ||
    !Array.isArray(v.other_programs) ||
    !v.other_programs.every(isProgram) ||
    !(v.default_program === null || isProgram(v.default_program)) ||
    !isTextOrNull(v.error)
  ) {
    fail(cmd, 'not a list of programs');
  }
  return { ...(v as unknown as AssociatedPrograms), error: (v.error as string | null | undefined) ?? null };
}

// Menus nest only a few levels; deeper ones are refused rather than walked without bound.
function isMenuItem(v: unknown, depth: number): v is ShellMenuItem {
  return (
    isObject(v) &&
    typeof v.id === 'number' &&
    isText(v.name) &&
    isTextOrNull(v.verb) &&
    isTextOrNull(v.icon) &&
    (v.children === null ||
      v.children === undefined ||
      (depth < 8 && Array.isArray(v.children) && v.children.every((c) => isMenuItem(c, depth + 1))))
  );
}

function normaliseItem(i: ShellMenuItem): ShellMenuItem {
  return { id: i.id, name: i.name, verb: i.verb ?? null, icon: i.icon ?? null, children: i.children ? i.children.map(normaliseItem) : null };
}

function decodeMenu(cmd: string, v: unknown): ShellMenu {
  if (!isObject(v) || !isBool(v.success) || !Array.isArray(v.items) || !v.items.every((i) => isMenuItem(i, 0)) || !isTextOrNull(v.error)) {
    fail(cmd, 'not a menu');
  }
  return { success: v.success as boolean, items: (v.items as ShellMenuItem[]).map(normaliseItem), error: (v.error as string | null) ?? null };
}

function decodeOutcome(cmd: string, v: unknown): CommandOutcome {
  if (!isObject(v) || !isBool(v.success) || !isTextOrNull(v.error)) fail(cmd, 'not an outcome');
  return { success: v.success as boolean, error: (v.error as string | null) ?? null };
}

function decodeLaunch(cmd: string, v: unknown): TerminalLaunch {
  if (!isObject(v) || !isBool(v.success) || !isTextOrNull(v.error)) fail(cmd, 'not a terminal outcome');
  return {
    success: v.success as boolean,
    error: (v.error as string | null) ?? null,
    allowFallback: v.allowFallback === true,
    errorCode: isText(v.errorCode) ? (v.errorCode as string) : null,
  };
}

const isTerminal = (v: unknown): v is TerminalInfo => isObject(v) && isText(v.id) && isText(v.name) && isTextOrNull(v.icon);

export async function openWithDefault(filePath: string): Promise<void> {
  await invoke('open_with_default', { filePath });
}

export async function openWithProgram(filePath: string, programPath: string, args: string[] = []): Promise<void> {
  await invoke('open_with_program', { filePath, programPath, arguments: args });
}

export async function openNativeOpenWithDialog(filePath: string): Promise<void> {
  await invoke('open_native_open_with_dialog', { filePath });
}

export async function getAssociatedPrograms(filePath: string): Promise<AssociatedPrograms> {
  const cmd = 'get_associated_programs';
  return decodePrograms(cmd, await invoke(cmd, { filePath }));
}

export async function openNativeProperties(filePaths: string[]): Promise<CommandOutcome> {
  const cmd = 'open_native_properties';
  return decodeOutcome(cmd, await invoke(cmd, { filePaths }));
}

export async function getShellContextMenu(filePath: string): Promise<ShellMenu> {
  const cmd = 'get_shell_context_menu';
  return decodeMenu(cmd, await invoke(cmd, { filePath }));
}

export async function getModernContextMenu(filePaths: string[]): Promise<ShellMenu> {
  const cmd = 'get_modern_context_menu';
  return decodeMenu(cmd, await invoke(cmd, { filePaths }));
}

export async function invokeShellContextMenuItem(filePath: string, commandId: number, commandVerb: string | null): Promise<CommandOutcome> {
  const cmd = 'invoke_shell_context_menu_item';
  return decodeOutcome(cmd, await invoke(cmd, { filePath, commandId, commandVerb }));
}

export async function invokeModernContextMenuItem(filePaths: string[], commandId: number): Promise<CommandOutcome> {
  const cmd = 'invoke_modern_context_menu_item';
  return decodeOutcome(cmd, await invoke(cmd, { filePaths, commandId }));
}

// A data URL, or null when the system has no icon for it.
export async function getSystemIcon(path: string, isDir: boolean, extension: string | null, size: number): Promise<string | null> {
  const cmd = 'get_system_icon';
  return expect(cmd, await invoke(cmd, { path, isDir, extension, size }), (v) => v === null || isText(v), 'a data URL or null');
}

export async function getAvailableTerminals(): Promise<TerminalList> {
  const cmd = 'get_available_terminals';
  const v = await invoke(cmd, {});
  if (!isObject(v) || !isBool(v.success) || !Array.isArray(v.terminals) || !v.terminals.every(isTerminal)) fail(cmd, 'not a list of terminals');
  return {
    success: v.success as boolean,
    terminals: (v.terminals as TerminalInfo[]).map((x) => ({ id: x.id, name: x.name, icon: x.icon ?? null, isDefault: x.isDefault === true })),
    error: (v.error as string | null) ?? null,
  };
}

// Terminal id to data URL.
export async function getTerminalIcons(): Promise<Record<string, string>> {
  const cmd = 'get_terminal_icons';
  const v = await invoke(cmd, {});
  if (!isObject(v) || !Object.values(v).every(isText)) fail(cmd, 'not a map of icons');
  return v as Record<string, string>;
}

export async function openTerminal(directoryPath: string, terminalId: string, asAdmin: boolean): Promise<TerminalLaunch> {
  const cmd = 'open_terminal';
  return decodeLaunch(cmd, await invoke(cmd, { directoryPath, terminalId, asAdmin }));
}

export async function openCustomTerminal(directoryPath: string, program: string, args: string[], asAdmin: boolean): Promise<TerminalLaunch> {
  const cmd = 'open_custom_terminal';
  return decodeLaunch(cmd, await invoke(cmd, { directoryPath, program, args, asAdmin }));
}

export async function validateCustomTerminalProgram(program: string): Promise<boolean> {
  const cmd = 'validate_custom_terminal_program';
  return expect(cmd, await invoke(cmd, { program }), isBool, 'a boolean');
}
