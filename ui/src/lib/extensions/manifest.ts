// An extension's manifest ("package.json") as the manager shows it: name, version, description,
// the permissions in plain words, and the commands it declares.

export type Permission =
  | { kind: 'shell' }
  | { kind: 'http'; hosts: string[] }
  // An "http" entry the program refuses as written: every request of the extension is refused.
  | { kind: 'http-refused'; reason: string }
  | { kind: 'other'; name: string };

export interface DeclaredCommand {
  title: string;
  command: string;
  args: string[];
}

export interface ManifestInfo {
  id: string | null;
  name: string | null;
  version: string | null;
  description: string | null;
  permissions: Permission[];
  commands: DeclaredCommand[];
}

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj | null => (typeof v === 'object' && v !== null && !Array.isArray(v) ? (v as Obj) : null);
const text = (v: unknown): string | null => (typeof v === 'string' && v.trim() !== '' ? v : null);

// The permissions as the native gates read them: "shell" as a string or an object; "http" only as
// an object with a non-empty list of host strings (the string form grants nothing).
export function readPermissions(manifest: unknown): Permission[] {
  const list = obj(manifest)?.permissions;
  if (!Array.isArray(list)) return [];
  const out: Permission[] = [];
  let http: Permission | null = null;
  for (const p of list) {
    const name = typeof p === 'string' ? p : obj(p) && typeof obj(p)!.name === 'string' ? (obj(p)!.name as string) : null;
    if (name === null) continue;
    if (name === 'shell') {
      if (!out.some((x) => x.kind === 'shell')) out.push({ kind: 'shell' });
    } else if (name === 'http') {
      if (http?.kind === 'http-refused') continue;
      http = readHttp(p, http !== null);
    } else if (!out.some((x) => x.kind === 'other' && x.name === name)) {
      out.push({ kind: 'other', name });
    }
  }
  if (http) out.push(http);
  return out;
}

// The rules of the native gate, in its order: the first fault refuses the whole permission.
function readHttp(p: unknown, seen: boolean): Permission {
  if (typeof p === 'string') return { kind: 'http-refused', reason: 'it gives no list of hosts' };
  if (seen) return { kind: 'http-refused', reason: 'it is declared twice' };
  const hosts = obj(p)?.hosts;
  if (!Array.isArray(hosts) || hosts.length === 0) return { kind: 'http-refused', reason: 'its list of hosts is empty' };
  if (!hosts.every((h) => typeof h === 'string')) return { kind: 'http-refused', reason: 'its hosts are not all texts' };
  return { kind: 'http', hosts: (hosts as string[]).map((h) => h.trim()) };
}

// One sentence per permission, for the person deciding whether to install.
export function describePermission(p: Permission): string {
  switch (p.kind) {
    case 'shell':
      return 'Run programs on this computer: its own helper programs, shared ones, and programs found by name.';
    case 'http': {
      const hosts = p.hosts.length <= 3 ? p.hosts.join(', ') : `${p.hosts.slice(0, 3).join(', ')} and ${p.hosts.length - 3} more`;
      return `Connect to the internet, only to ${hosts}.`;
    }
    case 'http-refused':
      return `Asks to connect to the internet, but ${p.reason}: the program will refuse its connections.`;
    case 'other':
      return `“${p.name}”: a permission this version of the program does not know; it grants nothing.`;
  }
}

export function describePermissions(manifest: unknown): string[] {
  const list = readPermissions(manifest);
  return list.length ? list.map(describePermission) : ['No special permissions: it cannot run programs or connect to the internet.'];
}

// The commands an extension offers to run from the manager: "commands" in its manifest, each
// with a title, the program (relative to the extension's folder, or a bare name) and arguments.
export function declaredCommands(manifest: unknown): DeclaredCommand[] {
  const list = obj(manifest)?.commands;
  if (!Array.isArray(list)) return [];
  const out: DeclaredCommand[] = [];
  for (const c of list) {
    const o = obj(c);
    const command = text(o?.command);
    if (!o || !command) continue;
    const args = Array.isArray(o.args) ? o.args.filter((a): a is string => typeof a === 'string') : [];
    out.push({ title: text(o.title) ?? command, command, args });
  }
  return out;
}

export function manifestInfo(manifest: unknown): ManifestInfo {
  const o = obj(manifest) ?? {};
  return {
    id: text(o.id),
    name: text(o.name),
    version: text(o.version),
    description: text(o.description),
    permissions: readPermissions(manifest),
    commands: declaredCommands(manifest),
  };
}

// The manifest text read from disk, parsed; a broken file reads as an empty manifest.
export function parseManifest(textBody: string): unknown {
  try {
    return JSON.parse(textBody);
  } catch {
    return null;
  }
}
