// The program itself: version and platform, data folders, the launch arguments, updates, the
// default file manager, start with the system, the tray's global shortcut, the opener and dialogs.

import { invoke, listen, openChannel } from './bridge';
import { expect } from './decode';

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const isText = (v: unknown) => typeof v === 'string';
const textOrNull = (v: unknown) => v === null || typeof v === 'string';
const isBool = (v: unknown) => typeof v === 'boolean';

export interface PlatformInfo {
  os: string;
  arch: string;
}

export interface AppDirs {
  appDataDir: string;
  appConfigDir: string;
  appLocalDataDir: string;
  appCacheDir: string;
  appLogDir: string;
  isolatedRoot: string | null;
  portableRoot: string | null;
}

export interface LaunchContext {
  args: string[];
  cwd: string | null;
  executableDir: string | null;
  hadAbsorbedShellPaths: boolean;
  hadDelegatedShellPaths: boolean;
}

export interface UpdateCheckResult {
  updateAvailable: boolean;
  latestVersion: string;
  releaseUrl: string;
  installerDownloadUrl: string | null;
  installerFileName: string | null;
}

export function isLaunchContext(v: unknown): v is LaunchContext {
  return (
    isObj(v) &&
    Array.isArray(v.args) &&
    v.args.every(isText) &&
    textOrNull(v.cwd) &&
    textOrNull(v.executableDir) &&
    isBool(v.hadAbsorbedShellPaths) &&
    isBool(v.hadDelegatedShellPaths)
  );
}

export async function getPlatformInfo(): Promise<PlatformInfo> {
  const cmd = 'get_platform_info';
  return expect(cmd, await invoke(cmd), (v) => isObj(v) && isText(v.os) && isText(v.arch), 'the platform');
}

export async function getAppVersion(): Promise<string> {
  const cmd = 'plugin:app|version';
  return expect(cmd, await invoke(cmd), isText, 'a version');
}

export async function getAppDirs(): Promise<AppDirs> {
  const cmd = 'get_app_dirs';
  const keys = ['appDataDir', 'appConfigDir', 'appLocalDataDir', 'appCacheDir', 'appLogDir'];
  return expect(cmd, await invoke(cmd), (v) => isObj(v) && keys.every((k) => isText(v[k])) && textOrNull(v.portableRoot), 'the data folders');
}

export async function getLaunchContext(): Promise<LaunchContext> {
  const cmd = 'get_launch_context';
  return expect(cmd, await invoke(cmd), isLaunchContext, 'the launch context');
}

// The arguments of a later start of the program, handed over to this one.
export function onAppLaunchArgs(handler: (c: LaunchContext) => void): () => void {
  return listen<unknown>('app-launch-args', (p) => {
    if (isLaunchContext(p)) handler(p);
  });
}

export async function appUpdatesManagedExternally(): Promise<boolean> {
  const cmd = 'app_updates_managed_externally';
  return expect(cmd, await invoke(cmd), isBool, 'a boolean');
}

export async function checkForUpdates(currentVersion: string): Promise<UpdateCheckResult> {
  const cmd = 'check_for_updates';
  return expect(
    cmd,
    await invoke(cmd, { currentVersion }),
    (v) => isObj(v) && isBool(v.updateAvailable) && isText(v.latestVersion) && isText(v.releaseUrl) && textOrNull(v.installerDownloadUrl) && textOrNull(v.installerFileName),
    'an update check',
  );
}

// Downloads the installer; answers its path. Progress comes as "binary-download-progress".
export async function downloadReleaseInstaller(downloadUrl: string, fileName: string, progressEventId: string | null): Promise<string> {
  const cmd = 'download_release_installer';
  return expect(cmd, await invoke(cmd, { downloadUrl, fileName, progressEventId }), isText, 'a path');
}

export const defaultFileManager = {
  async available(): Promise<boolean> {
    const cmd = 'default_file_manager_available';
    return expect(cmd, await invoke(cmd), isBool, 'a boolean');
  },
  async isDefault(): Promise<boolean> {
    const cmd = 'is_default_file_manager';
    return expect(cmd, await invoke(cmd), isBool, 'a boolean');
  },
  async set(enabled: boolean): Promise<boolean> {
    const cmd = 'set_default_file_manager';
    return expect(cmd, await invoke(cmd, { enabled }), isBool, 'a boolean');
  },
};

export const autostartService = {
  async isEnabled(): Promise<boolean> {
    const cmd = 'plugin:autostart|is_enabled';
    return expect(cmd, await invoke(cmd), isBool, 'a boolean');
  },
  enable: () => invoke<null>('plugin:autostart|enable'),
  disable: () => invoke<null>('plugin:autostart|disable'),
};

export async function updateTrayShortcut(shortcut: string): Promise<void> {
  await invoke('update_tray_shortcut', { shortcut });
}

// Global shortcuts: `onPress` runs on each press of one of them, until `unregisterAll`.
export const globalShortcutService = {
  async register(shortcuts: string[], onPress: (shortcut: string) => void): Promise<void> {
    const channel = openChannel((m) => {
      if (isObj(m) && m.state === 'Pressed' && isText(m.shortcut)) onPress(m.shortcut as string);
    });
    try {
      await invoke('plugin:global-shortcut|register', { shortcuts, handler: channel.ref ?? '__CHANNEL__:0' });
    } catch (e) {
      channel.close();
      throw e;
    }
  },
  unregisterAll: () => invoke<null>('plugin:global-shortcut|unregister_all'),
};

export const openerService = {
  openUrl: (url: string) => invoke<null>('plugin:opener|open_url', { url }),
  openPath: (path: string) => invoke<null>('plugin:opener|open_path', { path }),
};

export const dialogService = {
  // A folder chosen by the person, or null when the dialog was cancelled.
  async chooseFolder(title: string): Promise<string | null> {
    const v = await invoke('plugin:dialog|open', { title, directory: true, multiple: false });
    return typeof v === 'string' ? v : null;
  },
  async chooseFiles(title: string, filters?: { name: string; extensions: string[] }[]): Promise<string[]> {
    const v = await invoke('plugin:dialog|open', { title, directory: false, multiple: true, ...(filters ? { filters } : {}) });
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : typeof v === 'string' ? [v] : [];
  },
};

export const windowFront = {
  show: () => invoke<null>('plugin:window|show'),
  unminimize: () => invoke<null>('plugin:window|unminimize'),
  setFocus: () => invoke<null>('plugin:window|set_focus'),
};

// Shows, restores and focuses the main window (the tray's shortcut, a second start).
export async function bringWindowToFront(): Promise<void> {
  await windowFront.show().catch(() => {});
  await windowFront.unminimize().catch(() => {});
  await windowFront.setFocus().catch(() => {});
}

// Copies pictures into the backgrounds folder; answers each copy's path (regular files only).
export async function copyFilesToBackgrounds(sourcePaths: string[], destinationPath: string): Promise<string[]> {
  const cmd = 'copy_files_to_backgrounds';
  return expect(cmd, await invoke(cmd, { sourcePaths, destinationPath }), (v) => Array.isArray(v) && v.every(isText), 'a list of paths');
}

// The address by which the page loads a local file (the asset protocol).
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}
