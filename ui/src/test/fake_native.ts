// A scriptable stand-in for the native side: a file tree in memory answering the commands the
// interface uses, with the records shaped as the real ones.

import type { IpcTransport, IpcEvent, InvokeOptions } from '../ipc/bridge';
import type { DirEntry, ReadDirResult, StartupStorageBootstrap, StorageFileBootstrap } from '../ipc/types';

export interface FakeFile {
  size?: number;
  mtime?: number;
  link?: string; // a symbolic link to this target (broken when the target is missing)
}

export function entry(path: string, kind: 'dir' | 'file' | 'link' | 'broken', size = 0, mtime = 1_700_000_000_000): DirEntry {
  const name = path.slice(path.lastIndexOf('/') + 1);
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : null;
  const isDir = kind === 'dir';
  const isFile = kind === 'file' || kind === 'link';
  return {
    name,
    ext,
    path,
    size: isFile ? size : 0,
    item_count: null,
    modified_time: mtime,
    accessed_time: mtime,
    created_time: mtime,
    mime: null,
    is_file: isFile,
    is_dir: isDir,
    is_symlink: kind === 'link' || kind === 'broken',
    is_hidden: false,
    link_type: kind === 'link' || kind === 'broken' ? 'symlink' : null,
    link_target: kind === 'link' || kind === 'broken' ? '/target' : null,
    link_status: kind === 'link' ? 'valid' : kind === 'broken' ? 'broken' : null,
    hard_link_count: null,
  };
}

function fileBootstrap(data: Record<string, unknown> | null, recovery: StorageFileBootstrap['recovery'] = null): StorageFileBootstrap {
  return {
    path: '/data/user-data/x.json',
    status: data ? 'ready' : 'missing',
    data,
    schemaVersion: data && typeof data.__schemaVersion === 'number' ? data.__schemaVersion : null,
    error: null,
    recovery,
  };
}

export class FakeNative implements IpcTransport {
  readonly label = 'main';
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  readonly folders = new Map<string, DirEntry[]>();
  readonly errors = new Map<string, string>();
  readonly stores = new Map<string, Record<string, unknown>>();
  bootstrap: StartupStorageBootstrap = {
    userSettings: fileBootstrap(null),
    workspaces: fileBootstrap(null),
    userStats: fileBootstrap(null),
    extensions: fileBootstrap(null),
  };
  home = '/home/me';
  // Listings that do not answer until released.
  held = new Map<string, () => void>();
  holdPaths = new Set<string>();
  // Scripted answers of further commands (file operations, clipboard), by command name.
  readonly answers = new Map<string, (args: Record<string, unknown>) => unknown>();
  private listeners = new Map<string, Set<(e: IpcEvent<unknown>) => void>>();
  private rids = new Map<number, string>();

  setBootstrap(key: keyof StartupStorageBootstrap, data: Record<string, unknown> | null, recovery: StorageFileBootstrap['recovery'] = null): void {
    this.bootstrap = { ...this.bootstrap, [key]: fileBootstrap(data, recovery) };
  }

  folder(path: string, entries: DirEntry[]): void {
    this.folders.set(path, entries);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h({ event, payload });
  }

  // Channels the page opened, by reference; `deliver` sends a message on one.
  readonly channels = new Map<string, (message: unknown) => void>();
  channel(callback: (message: unknown) => void): string {
    const ref = `__CHANNEL__:${this.channels.size + 1}`;
    this.channels.set(ref, callback);
    return ref;
  }
  closeChannel(ref: string): void {
    this.channels.delete(ref);
  }

  called(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  listen(event: string, handler: (e: IpcEvent<unknown>) => void): () => void {
    if (!this.listeners.has(event)) this.listeners.set(event, new Set());
    this.listeners.get(event)!.add(handler);
    return () => this.listeners.get(event)!.delete(handler);
  }

  private listing(path: string, dirsOnly: boolean): ReadDirResult {
    const err = this.errors.get(path);
    if (err) throw err;
    const entries = this.folders.get(path);
    if (!entries) throw `Path does not exist: ${path}`;
    const list = dirsOnly ? entries.filter((e) => e.is_dir) : entries;
    const dirs = list.filter((e) => e.is_dir).length;
    const files = list.filter((e) => e.is_file).length;
    return {
      path,
      entries: list,
      total_count: dirs + files,
      dir_count: dirs,
      file_count: files,
      opened_directory_times: { modified_time: 0, accessed_time: 0, created_time: 0 },
    };
  }

  async invoke(cmd: string, args: unknown = {}, options?: InvokeOptions): Promise<unknown> {
    const a = (args ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args: a });
    const path = a.path as string;
    const scripted = this.answers.get(cmd);
    if (scripted) return scripted(a);
    switch (cmd) {
      case 'read_dir':
      case 'read_dir_with_timeout': {
        // As the native side does: a long listing's first rows ahead of it, when asked for.
        const first = options?.first ?? 0;
        const all = this.folders.get(path);
        if (options?.onFirst && first > 0 && !this.errors.has(path) && all && all.length > first) {
          options.onFirst(structuredClone({ ...this.listing(path, false), entries: all.slice(0, first) }));
        }
        if (this.holdPaths.has(path)) {
          await new Promise<void>((resolve) => this.held.set(path, resolve));
        }
        const opts = (a.options ?? {}) as { directoriesOnly?: boolean };
        // A copy, as a new answer would be.
        return structuredClone(this.listing(path, !!opts.directoriesOnly));
      }
      case 'get_dir_entry_with_timeout': {
        for (const [dir, list] of this.folders) {
          if (dir === path) return { ...entry(path, 'dir') };
          const e = list.find((x) => x.path === path);
          if (e) return e;
        }
        throw `Path does not exist: ${path}`;
      }
      case 'path_exists':
        return this.folders.has(path);
      case 'get_dir_item_counts_batch':
        return (a.paths as string[]).filter((p) => this.folders.has(p)).map((p) => ({ path: p, item_count: this.folders.get(p)!.length }));
      case 'get_dir_sizes_batch':
        return (a.paths as string[]).map((p) => ({ path: p, size: 4096, status: 'Complete', file_count: 1, dir_count: 0, error: null, skipped_count: 0 }));
      case 'pin_dir_sizes':
      case 'unpin_dir_sizes':
      case 'watch_directory':
      case 'unwatch_directory':
        return null;
      case 'get_system_drives':
        return [
          {
            name: 'Local Disk (/)', path: '/', mount_point: '/', file_system: 'ext4', drive_type: 'SSD',
            total_space: 100e9, available_space: 40e9, used_space: 60e9, percent_used: 60.0,
            is_removable: false, is_read_only: false, is_mounted: true, device_path: '',
          },
        ];
      case 'get_startup_storage_bootstrap':
        return this.bootstrap;
      case 'plugin:path|resolve_directory': {
        const d = a.directory as string;
        if (d === 'Home') return this.home;
        if (d === 'Data') return `${this.home}/.local/share`;
        const names: Record<string, string> = { Desktop: 'Desktop', Document: 'Documents', Download: 'Downloads', Picture: 'Pictures', Audio: 'Music', Video: 'Videos' };
        return `${this.home}/${names[d] ?? d}`;
      }
      case 'plugin:window|theme':
        return 'dark';
      case 'plugin:window|is_maximized':
        return false;
      case 'plugin:store|load': {
        const rid = this.rids.size + 1;
        this.rids.set(rid, a.path as string);
        if (!this.stores.has(a.path as string)) this.stores.set(a.path as string, {});
        return rid;
      }
      case 'plugin:store|set': {
        const file = this.rids.get(a.rid as number);
        if (!file) throw `resource id ${a.rid} is invalid`;
        this.stores.get(file)![a.key as string] = a.value;
        return null;
      }
      case 'plugin:store|save':
        return null;
      case 'plugin:store|get': {
        const file = this.rids.get(a.rid as number);
        if (!file) throw `resource id ${a.rid} is invalid`;
        return this.stores.get(file)?.[a.key as string] ?? null;
      }
      // The system's side of opening, as on a desktop without extra menu entries or terminals.
      case 'get_shell_context_menu':
      case 'get_modern_context_menu':
        return { success: true, items: [], error: null };
      case 'get_system_icon':
        return null;
      case 'get_available_terminals':
        return { success: true, terminals: [], error: null };
      case 'get_terminal_icons':
        return {};
      case 'validate_custom_terminal_program':
        return false;
      default:
        if (cmd.startsWith('plugin:window|')) return null;
        throw `Command ${cmd} not found`;
    }
  }
}

export function release(fake: FakeNative, path: string): void {
  fake.holdPaths.delete(path);
  fake.held.get(path)?.();
  fake.held.delete(path);
}

export async function settle(times = 8): Promise<void> {
  for (let i = 0; i < times; i++) await new Promise((r) => setTimeout(r, 0));
}
