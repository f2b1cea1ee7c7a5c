// What the system clipboard holds, kept current by its change token: the Paste action's state.

import type { ClipboardFileList } from '../../ipc/types';

export type ClipboardContent =
  | { kind: 'files'; paths: string[]; operation: 'copy' | 'move' }
  | { kind: 'image' }
  | { kind: 'text'; length: number }
  | { kind: 'empty' };

// The reads the watch needs from the native side.
export interface ClipboardReader {
  token(): Promise<string>;
  files(): Promise<ClipboardFileList>;
  hasImage(): Promise<boolean>;
  text(): Promise<string>;
}

export const EMPTY: ClipboardContent = { kind: 'empty' };

// Files first (another file manager also offers their names as text), then a picture, then text.
export async function readContent(reader: ClipboardReader): Promise<ClipboardContent> {
  const files = await reader.files().catch(() => null);
  if (files && files.paths.length) return { kind: 'files', paths: files.paths, operation: files.operation };
  if (await reader.hasImage().catch(() => false)) return { kind: 'image' };
  const text = await reader.text().catch(() => '');
  return text ? { kind: 'text', length: text.length } : EMPTY;
}

export const canPaste = (c: ClipboardContent) => c.kind !== 'empty';

// Follows the clipboard's change token. A token unlike the last one read makes it read the
// content again; a read overtaken by a newer change is dropped. Writes of this window are told
// apart from other programs' changes by the token read right after the write.
export class ClipboardWatch {
  token: string | null = null;
  content: ClipboardContent = EMPTY;
  private own: string | null = null;
  private generation = 0;
  private writing: Promise<unknown> | null = null;

  constructor(
    private readonly reader: ClipboardReader,
    // `own`: the content is what this window wrote last.
    private readonly onChange: (content: ClipboardContent, own: boolean) => void,
  ) {}

  async changed(token: string): Promise<void> {
    // A change seen while this window writes is judged once the write's own token is known.
    if (this.writing) await this.writing.catch(() => {});
    if (token === this.token) return;
    this.token = token;
    const generation = ++this.generation;
    const content = await readContent(this.reader);
    if (generation !== this.generation) return;
    this.content = content;
    this.onChange(content, token === this.own);
  }

  // Runs a write of this window to the clipboard, then takes in what it wrote.
  async write(put: () => Promise<void>): Promise<void> {
    let start!: () => void;
    const started = new Promise<void>((r) => (start = r));
    const done = (async () => {
      await started;
      await put();
      this.own = await this.reader.token().catch(() => null);
    })();
    this.writing = done;
    start();
    try {
      await done;
    } finally {
      if (this.writing === done) this.writing = null;
    }
    if (this.own !== null) await this.changed(this.own);
  }

  // Reads the token now (at start, or when the window comes back to the front).
  async poll(): Promise<void> {
    const token = await this.reader.token().catch(() => null);
    if (token !== null) await this.changed(token);
  }
}
