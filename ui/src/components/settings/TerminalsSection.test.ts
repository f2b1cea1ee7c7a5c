import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { FakeNative, entry, settle } from '../../test/fake_native';
import { mountApp, type MountedApp } from '../../test/mount_app';

let fake: FakeNative;
let mounted: MountedApp | null = null;
const $ = (sel: string) => mounted!.host.querySelector<HTMLElement>(sel);
const $$ = (sel: string) => [...mounted!.host.querySelectorAll<HTMLElement>(sel)];

function type(sel: string, text: string): void {
  const input = $(sel) as HTMLInputElement;
  input.value = text;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function click(sel: string): Promise<void> {
  ($(sel) as HTMLElement).click();
  await settle();
  flushSync();
}

// The settings file as written after its short delay: waited for, not timed.
async function savedSettings(match: (s: Record<string, unknown>) => boolean): Promise<Record<string, unknown>> {
  for (;;) {
    const s = fake.stores.get('user-data/user-settings.json');
    if (s && match(s)) return s;
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function openSection(): Promise<void> {
  await click('[data-testid="settings-button"]');
  await click('[data-testid="settings-nav-terminals"]');
  await settle();
  flushSync();
}

beforeEach(() => {
  fake = new FakeNative();
  fake.folder('/home/me', [entry('/home/me/a.txt', 'file', 10)]);
  fake.answers.set('validate_custom_terminal_program', (a) => a.program === '/opt/term/rec' || a.program === '/usr/bin/xterm');
});

afterEach(() => {
  mounted?.close();
  mounted = null;
});

describe('the Terminals section of the settings', () => {
  it('adds, edits and removes a custom command, refusing a program that is not there in plain words', async () => {
    mounted = await mountApp(fake);
    await openSection();
    // The ready-made terminal whose program is there is listed as found.
    expect($$('[data-testid="terminals-detected-item"]').map((e) => e.dataset.id)).toEqual(['ready:xterm']);
    expect($$('[data-testid="terminals-custom-item"]')).toHaveLength(0);

    type('[data-testid="terminals-program"]', '/opt/nowhere/term');
    await settle();
    flushSync();
    const check = $('[data-testid="terminals-check"]')!;
    expect(check.dataset.state).toBe('missing');
    expect(check.textContent).toBe('No program is found under this name or path.');
    expect(($('[data-testid="terminals-save"]') as HTMLButtonElement).disabled).toBe(true);
    expect(fake.called('validate_custom_terminal_program')).toContainEqual({ program: '/opt/nowhere/term' });

    type('[data-testid="terminals-name"]', 'Recorder');
    type('[data-testid="terminals-program"]', '/opt/term/rec');
    type('[data-testid="terminals-args"]', '--cwd {path} "two words"');
    await settle();
    flushSync();
    expect(check.dataset.state).toBe('found');
    await click('[data-testid="terminals-save"]');
    const items = $$('[data-testid="terminals-custom-item"]');
    expect(items.map((e) => e.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Recorder/opt/term/rec --cwd {path} "two words" Edit Remove']);
    let file = await savedSettings((s) => Array.isArray(s.customTerminals) && s.customTerminals.length === 1);
    const id = (file.customTerminals as { id: string }[])[0]!.id;
    expect(file).toMatchObject({ __schemaVersion: 2, customTerminals: [{ id, name: 'Recorder', program: '/opt/term/rec', args: ['--cwd', '{path}', 'two words'] }], preferredTerminal: id });
    // The form is empty again for the next one.
    expect(($('[data-testid="terminals-program"]') as HTMLInputElement).value).toBe('');

    await click('[data-testid="terminals-edit"]');
    expect(($('[data-testid="terminals-program"]') as HTMLInputElement).value).toBe('/opt/term/rec');
    expect(($('[data-testid="terminals-args"]') as HTMLInputElement).value).toBe('--cwd {path} "two words"');
    type('[data-testid="terminals-program"]', '/opt/gone');
    await settle();
    flushSync();
    expect(check.dataset.state).toBe('missing');
    expect(check.getAttribute('role')).toBe('alert');
    expect(($('[data-testid="terminals-save"]') as HTMLButtonElement).disabled).toBe(true);
    type('[data-testid="terminals-program"]', '/usr/bin/xterm');
    type('[data-testid="terminals-name"]', 'Plain X');
    type('[data-testid="terminals-args"]', '');
    await settle();
    flushSync();
    await click('[data-testid="terminals-save"]');
    file = await savedSettings((s) => (s.customTerminals as { name: string }[])?.[0]?.name === 'Plain X');
    expect(file.customTerminals).toEqual([{ id, name: 'Plain X', program: '/usr/bin/xterm', args: [] }]);
    expect($$('[data-testid="terminals-custom-item"]')).toHaveLength(1);

    await click('[data-testid="terminals-remove"]');
    expect($$('[data-testid="terminals-custom-item"]')).toHaveLength(0);
    file = await savedSettings((s) => Array.isArray(s.customTerminals) && s.customTerminals.length === 0);
    expect(file.preferredTerminal).toBeNull();
  });

  it('keeps the chosen preferred terminal in the settings file, and Ctrl+Alt+T opens it', async () => {
    fake.setBootstrap('userSettings', {
      __schemaVersion: 2,
      customTerminals: [{ id: 'custom:rec', name: 'Recorder', program: '/opt/term/rec', args: ['--cwd', '{path}'] }],
      preferredTerminal: 'custom:rec',
    });
    fake.answers.set('open_custom_terminal', () => ({ success: true, error: null, allowFallback: false }));
    mounted = await mountApp(fake);
    await openSection();
    const select = $('[data-testid="terminals-preferred"]') as HTMLSelectElement;
    expect(select.value).toBe('custom:rec');
    expect([...select.options].map((o) => o.value)).toEqual(['', 'custom:rec', 'ready:xterm']);
    select.value = 'ready:xterm';
    select.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    flushSync();
    const file = await savedSettings((s) => s.preferredTerminal === 'ready:xterm');
    expect(file.customTerminals).toEqual([{ id: 'custom:rec', name: 'Recorder', program: '/opt/term/rec', args: ['--cwd', '{path}'] }]);

    const search = $('[data-testid="settings-search"]')!;
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
    await settle();
    flushSync();
    expect($('[data-testid="settings"]')).toBeNull();
    $('[data-testid="listing-scroll"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 't', ctrlKey: true, altKey: true, bubbles: true, cancelable: true }));
    await settle();
    expect(fake.called('open_custom_terminal')).toEqual([{ directoryPath: '/home/me', program: '/usr/bin/xterm', args: [], asAdmin: false }]);
  });

  it('is found by the settings search', async () => {
    mounted = await mountApp(fake);
    await click('[data-testid="settings-button"]');
    for (const words of ['terminal', 'preferred', 'custom command']) {
      type('[data-testid="settings-search"]', words);
      expect($$('[data-testid^="settings-section-"]').map((s) => s.dataset.testid), words).toEqual(['settings-section-terminals']);
    }
    expect($('[data-testid="terminals-preferred"]')).not.toBeNull();
  });
});
