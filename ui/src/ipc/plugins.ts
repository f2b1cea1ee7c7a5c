// The shell's "plugin:" services the interface uses.

import { invoke, openChannel } from './bridge';
import { expect } from './decode';
import type { BaseDirectory, DragOutcome, Theme } from './types';

const isText = (v: unknown) => typeof v === 'string';

export const windowService = {
  minimize: () => invoke<null>('plugin:window|minimize'),
  toggleMaximize: () => invoke<null>('plugin:window|toggle_maximize'),
  close: () => invoke<null>('plugin:window|close'),
  startDragging: () => invoke<null>('plugin:window|start_dragging'),
  async isMaximized(): Promise<boolean> {
    const v = await invoke('plugin:window|is_maximized');
    return expect('plugin:window|is_maximized', v, (x) => typeof x === 'boolean', 'a boolean');
  },
  async theme(): Promise<Theme | null> {
    const v = await invoke('plugin:window|theme');
    return v === 'light' || v === 'dark' ? v : null;
  },
  setTitle: (title: string) => invoke<null>('plugin:window|set_title', { title }),
};

export const pathService = {
  async resolveDirectory(directory: BaseDirectory): Promise<string> {
    const cmd = 'plugin:path|resolve_directory';
    return expect(cmd, await invoke(cmd, { directory }), isText, 'a path');
  },
};

// A JSON store file inside the app's data folder, by its relative path. Changes are written
// to the file by `save` (the store does not save itself after each key).
export class StoreFile {
  private rid: number | null = null;
  constructor(readonly path: string) {}

  private async handle(): Promise<number> {
    if (this.rid === null) {
      const cmd = 'plugin:store|load';
      this.rid = expect<number>(cmd, await invoke(cmd, { path: this.path, autoSave: false }), (v) => typeof v === 'number', 'a resource id');
    }
    return this.rid;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: await this.handle(), key, value });
  }

  async get(key: string): Promise<unknown> {
    return invoke('plugin:store|get', { rid: await this.handle(), key });
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: await this.handle() });
  }

  // Sets several keys and writes the file once.
  async setAll(values: Record<string, unknown>): Promise<void> {
    for (const [key, value] of Object.entries(values)) await this.set(key, value);
    await this.save();
  }
}

export const clipboardService = {
  writeText: (text: string) => invoke<null>('plugin:clipboard-manager|write_text', { text }),
};

export const dragService = {
  // Drags `paths` out of the window with the picture `image` (a PNG data URL) under the pointer;
  // ends when the drag ends, with its outcome.
  async startDrag(paths: string[], image: string | null, mode: 'copy' | 'move'): Promise<DragOutcome | null> {
    let outcome: DragOutcome | null = null;
    const channel = openChannel((m) => {
      const o = m as Partial<DragOutcome> | null;
      if (o && (o.result === 'Dropped' || o.result === 'Cancel')) outcome = o as DragOutcome;
    });
    try {
      const args: Record<string, unknown> = { item: paths, options: { mode }, onEvent: channel.ref ?? '__CHANNEL__:0' };
      if (image) args.image = image;
      await invoke<null>('plugin:drag|start_drag', args);
    } finally {
      channel.close();
    }
    return outcome;
  },
};
