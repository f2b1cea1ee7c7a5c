// Terminals the menu offers: custom terminal commands from the settings, the usual Linux
// terminals as ready-made ones, and the native side's detected ones.

import type { TerminalChoice } from './menu/entries';

export interface CustomTerminal {
  id: string;
  name: string;
  program: string;
  // "{path}" in an argument stands for the folder the terminal opens in.
  args: string[];
}

// The usual terminals of Linux desktops with their working-folder arguments. They are named by
// full path: the native side looks bare names up with the Windows `where` tool.
const READY_NAMES: [id: string, name: string, args: string[]][] = [
  ['x-terminal-emulator', 'Default terminal', []],
  ['gnome-terminal', 'GNOME Terminal', ['--working-directory={path}']],
  ['konsole', 'Konsole', ['--workdir', '{path}']],
  ['xfce4-terminal', 'Xfce Terminal', ['--working-directory={path}']],
  ['kitty', 'kitty', ['--directory', '{path}']],
  ['alacritty', 'Alacritty', ['--working-directory', '{path}']],
  ['xterm', 'XTerm', []],
];

export const READY_FOLDERS = ['/usr/bin', '/usr/local/bin', '/bin'];

// Every place a ready-made terminal may be, in the order they are tried.
export function readyMadeCandidates(): CustomTerminal[] {
  const out: CustomTerminal[] = [];
  for (const [id, name, args] of READY_NAMES) {
    for (const dir of READY_FOLDERS) out.push({ id: `ready:${id}`, name, program: `${dir}/${id}`, args });
  }
  return out;
}

export function terminalArgs(t: CustomTerminal, folder: string): string[] {
  return t.args.map((a) => a.replaceAll('{path}', folder));
}

// What opens a terminal: a detected one by id, or a program with arguments.
export type TerminalRoute = { kind: 'detected'; id: string } | { kind: 'custom'; terminal: CustomTerminal };

export interface TerminalOffer extends TerminalChoice {
  route: TerminalRoute;
}

// Custom ones first, then ready-made, then detected; the preferred one moves to the front. A
// ready-made terminal found in several folders is offered once.
export function orderTerminals(offers: TerminalOffer[], preferred: string | null): TerminalOffer[] {
  const seen = new Set<string>();
  const unique = offers.filter((o) => (seen.has(o.id) ? false : (seen.add(o.id), true)));
  const i = preferred ? unique.findIndex((o) => o.id === preferred) : -1;
  if (i > 0) unique.unshift(...unique.splice(i, 1));
  return unique;
}

// Parses the arguments a person typed: words split at spaces, quotes keep spaces.
export function parseArgs(text: string): string[] {
  const out: string[] = [];
  const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
  for (let m = re.exec(text); m; m = re.exec(text)) out.push(m[1] ?? m[2] ?? m[3] ?? '');
  return out;
}

export function formatArgs(args: readonly string[]): string {
  return args.map((a) => (/\s/.test(a) ? `"${a}"` : a)).join(' ');
}
