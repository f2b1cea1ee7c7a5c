// Extensions: the installed list, installs from a local folder or a repository archive, removal,
// helper programs and shared binaries, and the commands an extension declares.

import { invoke, listen } from './bridge';
import { expect } from './decode';

export interface InstalledExtension {
  id: string;
  version: string;
  path: string;
}

export interface LocalExtensionManifest {
  extensionId: string;
  name: string | null;
  version: string;
}

export interface ExtensionInstallResult {
  success: boolean;
  extension_id: string | null;
  version: string | null;
  error: string | null;
}

export interface ExtensionOperationResult {
  success: boolean;
  error: string | null;
}

export interface ExtensionCommandProgress {
  taskId: string;
  line: string;
  isStderr: boolean;
}

export interface ExtensionCommandComplete {
  taskId: string;
  code: number;
  stdout: string;
  stderr: string;
}

export interface BinaryDownloadProgress {
  progressEventId: string;
  downloaded: number;
  total: number | null;
}

export interface BinaryDownloadStage {
  progressEventId: string;
  stage: string;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => typeof v === 'object' && v !== null && !Array.isArray(v);
const textOrNull = (v: unknown) => v === null || typeof v === 'string';
const isText = (v: unknown) => typeof v === 'string';

const isInstalled = (v: unknown) => isObj(v) && isText(v.id) && isText(v.version) && isText(v.path);
const isInstallResult = (v: unknown) =>
  isObj(v) && typeof v.success === 'boolean' && textOrNull(v.extension_id) && textOrNull(v.version) && textOrNull(v.error);
const isOperationResult = (v: unknown) => isObj(v) && typeof v.success === 'boolean' && textOrNull(v.error);

export async function getInstalledExtensions(): Promise<InstalledExtension[]> {
  const cmd = 'get_installed_extensions';
  return expect(cmd, await invoke(cmd), (v) => Array.isArray(v) && v.every(isInstalled), 'a list of extensions');
}

export async function readLocalExtensionManifest(sourcePath: string): Promise<LocalExtensionManifest> {
  const cmd = 'read_local_extension_manifest';
  return expect(cmd, await invoke(cmd, { sourcePath }), (v) => isObj(v) && isText(v.extensionId) && textOrNull(v.name) && isText(v.version), 'a manifest');
}

export async function installLocalExtension(sourcePath: string, cancellationId: string | null, expectedExtensionId: string | null = null): Promise<ExtensionInstallResult> {
  const cmd = 'install_local_extension';
  return expect(cmd, await invoke(cmd, { sourcePath, expectedExtensionId, cancellationId }), isInstallResult, 'an install result');
}

// Downloads a repository archive (a tag's archive address) and installs it.
export async function downloadExtension(extensionId: string, downloadUrl: string, version: string, cancellationId: string | null, integrity: string | null = null): Promise<ExtensionOperationResult> {
  const cmd = 'download_extension';
  return expect(cmd, await invoke(cmd, { extensionId, downloadUrl, version, integrity, cancellationId }), isOperationResult, 'an operation result');
}

export async function fetchGithubTags(repository: string): Promise<string[]> {
  const cmd = 'fetch_github_tags';
  return expect(cmd, await invoke(cmd, { repository }), (v) => Array.isArray(v) && v.every(isText), 'a list of tags');
}

export async function deleteExtension(extensionId: string): Promise<ExtensionOperationResult> {
  const cmd = 'delete_extension';
  return expect(cmd, await invoke(cmd, { extensionId }), isOperationResult, 'an operation result');
}

// The installed manifest ("package.json") of an extension, read on its behalf.
export async function readExtensionManifest(extensionId: string): Promise<unknown> {
  return invoke('read_extension_manifest', { extensionId, callerExtensionId: extensionId });
}

export const installCancellation = {
  register: (cancellationId: string) => invoke<null>('register_extension_install_cancellation', { cancellationId }),
  cancel: (cancellationId: string) => invoke<null>('cancel_extension_install_cancellation', { cancellationId }),
  clear: (cancellationId: string) => invoke<null>('clear_extension_install_cancellation', { cancellationId }),
};

// Starts one of an extension's commands on its behalf; answers the task id.
export async function startExtensionCommand(extensionId: string, commandPath: string, args: string[]): Promise<string> {
  const cmd = 'start_extension_command';
  return expect(cmd, await invoke(cmd, { extensionId, commandPath, args, callerExtensionId: extensionId }), isText, 'a task id');
}

export async function cancelExtensionCommand(extensionId: string, taskId: string): Promise<void> {
  await invoke('cancel_extension_command', { taskId, callerExtensionId: extensionId });
}

export async function getSharedBinariesBaseDir(): Promise<string> {
  const cmd = 'get_shared_binaries_base_dir';
  return expect(cmd, await invoke(cmd), isText, 'a folder');
}

export async function removeSharedBinary(binaryId: string, version: string | null): Promise<void> {
  await invoke('remove_shared_binary', { binaryId, version });
}

export async function removeExtensionBinary(extensionId: string, binaryId: string): Promise<void> {
  await invoke('remove_extension_binary', { extensionId, binaryId, callerExtensionId: extensionId });
}

export function onExtensionCommandProgress(handler: (p: ExtensionCommandProgress) => void): () => void {
  return listen<unknown>('extension-command-progress', (p) => {
    if (isObj(p) && isText(p.taskId) && isText(p.line) && typeof p.isStderr === 'boolean') handler(p as unknown as ExtensionCommandProgress);
  });
}

export function onExtensionCommandComplete(handler: (p: ExtensionCommandComplete) => void): () => void {
  return listen<unknown>('extension-command-complete', (p) => {
    if (isObj(p) && isText(p.taskId) && typeof p.code === 'number' && isText(p.stdout) && isText(p.stderr)) handler(p as unknown as ExtensionCommandComplete);
  });
}

export function onBinaryDownloadProgress(handler: (p: BinaryDownloadProgress) => void): () => void {
  return listen<unknown>('binary-download-progress', (p) => {
    if (isObj(p) && isText(p.progressEventId) && typeof p.downloaded === 'number' && (p.total === null || typeof p.total === 'number')) {
      handler(p as unknown as BinaryDownloadProgress);
    }
  });
}

export function onBinaryDownloadStage(handler: (p: BinaryDownloadStage) => void): () => void {
  return listen<unknown>('binary-download-stage', (p) => {
    if (isObj(p) && isText(p.progressEventId) && isText(p.stage)) handler(p as unknown as BinaryDownloadStage);
  });
}

export interface FetchUrlTextResult {
  ok: boolean;
  status: number;
  body: string;
}

export async function fetchUrlText(url: string): Promise<FetchUrlTextResult> {
  const cmd = 'fetch_url_text';
  return expect(cmd, await invoke(cmd, { url }), (v) => isObj(v) && typeof v.ok === 'boolean' && typeof v.status === 'number' && isText(v.body), 'a text answer');
}
