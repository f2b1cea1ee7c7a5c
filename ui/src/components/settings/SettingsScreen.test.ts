import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';

let fake: FakeNative;
let mounted: MountedApp | null = null;
const $ = (sel: string) => mounted!.host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...mounted!.host.querySelectorAll<HTMLElement>(sel)];

function key(k: string, init: KeyboardEventInit = {}, target: Element | null = document.activeElement): void {
  target!.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
}

beforeEach(() => {
  fake = new FakeNative();
  fake.folder('/home/me', [entry('/home/me/Projects', 'dir'), entry('/home/me/a.txt', 'file', 10)]);
  fake.folder('/home/me/Projects', [entry('/home/me/Projects/plan.md', 'file', 10)]);
  fake.answers.set('get_launch_context', () => ({ args: ['/opt/nolvo/nolvo-gtk'], cwd: '/home/me', executableDir: '/opt/nolvo', hadAbsorbedShellPaths: false, hadDelegatedShellPaths: false }));
  fake.answers.set('plugin:app|version', () => '2.3.0');
  fake.answers.set('default_file_manager_available', () => false);
  fake.answers.set('is_default_file_manager', () => false);
  fake.answers.set('set_default_file_manager', () => {
    throw 'Setting Nolvo File Manager as the default file manager is not available in the portable version.';
  });
  fake.answers.set('plugin:autostart|is_enabled', () => false);
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('settings screen', () => {
  it('opens on Ctrl+comma, finds settings by words across sections, and Escape clears then closes', async () => {
    mounted = await mountApp(fake);
    key(',', { ctrlKey: true }, $('[data-testid="listing-scroll"]'));
    await settle();
    expect($('[data-testid="settings"]')).not.toBeNull();
    const search = $('[data-testid="settings-search"]') as HTMLInputElement;
    search.value = 'shortcut';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect($$('[data-testid^="settings-section-"]').map((s) => s.dataset.testid)).toEqual(['settings-section-system']);
    search.value = 'hidden files';
    search.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect($$('[data-testid^="settings-section-"]').map((s) => s.dataset.testid)).toEqual(['settings-section-listing']);
    key('Escape', {}, search);
    expect(search.value).toBe('');
    expect($('[data-testid="settings"]')).not.toBeNull();
    key('Escape', {}, search);
    expect($('[data-testid="settings"]')).toBeNull();
  });

  it("shows the default file manager's refusal in the native side's words and leaves the switch off", async () => {
    fake.answers.set('default_file_manager_available', () => true);
    mounted = await mountApp(fake);
    ($('[data-testid="settings-button"]') as HTMLButtonElement).click();
    await settle();
    ($('[data-testid="settings-nav-system"]') as HTMLButtonElement).click();
    await settle();
    const toggle = $('[data-testid="default-fm"]') as HTMLInputElement;
    expect(toggle.disabled).toBe(false);
    toggle.click();
    await settle();
    expect($('[data-testid="default-fm-error"]')?.textContent).toBe('Setting Nolvo File Manager as the default file manager is not available in the portable version.');
    expect(toggle.checked).toBe(false);
    expect(fake.called('set_default_file_manager')).toEqual([{ enabled: true }]);
  });

  it('changes the theme and a folder default, written to the settings file with its version', async () => {
    mounted = await mountApp(fake);
    ($('[data-testid="settings-button"]') as HTMLButtonElement).click();
    await settle();
    ($('[data-testid="theme-dark"]') as HTMLButtonElement).click();
    ($('[data-testid="settings-nav-listing"]') as HTMLButtonElement).click();
    flushSync();
    ($('[data-testid="setting-size-column"]') as HTMLInputElement).click();
    await new Promise((r) => setTimeout(r, 450));
    const file = fake.stores.get('user-data/user-settings.json')!;
    expect(file).toMatchObject({ __schemaVersion: 2, theme: 'dark', columns: ['name', 'modified', 'type'] });
    expect(document.documentElement.dataset.theme).toBe('dark');
  });

  it('copies a chosen background picture into the backgrounds folder and shows the copy behind the listing', async () => {
    fake.answers.set('plugin:dialog|open', () => ['/home/me/Pictures/sea view.jpg']);
    fake.answers.set('get_app_dirs', () => ({ appDataDir: '/data', appConfigDir: '/data', appLocalDataDir: '/data', appCacheDir: '/data/caches', appLogDir: '/data/logs', isolatedRoot: null, portableRoot: '/data' }));
    fake.answers.set('copy_files_to_backgrounds', () => ['/data/backgrounds/sea view (1).jpg']);
    mounted = await mountApp(fake);
    expect($('[data-testid="backdrop"]')).toBeNull();
    ($('[data-testid="settings-button"]') as HTMLButtonElement).click();
    await settle();
    [...mounted.host.querySelectorAll('button')].find((b) => b.textContent === 'Choose…')!.click();
    await settle(12);
    flushSync();
    expect(fake.called('copy_files_to_backgrounds')).toEqual([{ sourcePaths: ['/home/me/Pictures/sea view.jpg'], destinationPath: '/data/backgrounds' }]);
    const backdrop = $('[data-testid="backdrop"]')!;
    expect(backdrop.getAttribute('src')).toBe('asset://localhost/%2Fdata%2Fbackgrounds%2Fsea%20view%20(1).jpg');
    expect(backdrop.style.opacity).toBe('0.2');
  });

  it('opens the folder a later start hands over in a new tab, and the window comes to the front', async () => {
    mounted = await mountApp(fake);
    fake.emit('app-launch-args', { args: ['/opt/nolvo/nolvo-gtk', 'Projects', '--flag'], cwd: '/home/me', executableDir: '/opt/nolvo', hadAbsorbedShellPaths: false, hadDelegatedShellPaths: false });
    await settle(12);
    flushSync();
    expect($$('[data-testid="tab"]').map((t) => t.dataset.path)).toEqual(['/home/me', '/home/me/Projects']);
    expect($('[data-testid="listing"]')!.dataset.path).toBe('/home/me/Projects');
    expect(fake.calls.filter((c) => c.cmd === 'plugin:window|set_focus')).toHaveLength(1);
  });
});
