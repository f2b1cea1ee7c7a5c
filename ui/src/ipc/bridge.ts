// The one place that talks to the shell's IPC bridge (window.__NOLVO_IPC__).

export interface IpcEvent<T> {
  event: string;
  payload: T;
}

export interface InvokeOptions {
  binary?: boolean;
  // With `binary`: the answer's first `first` items, in the same form, go to `onFirst` ahead of
  // the answer where the native side can send them (a long listing's first rows).
  first?: number;
  onFirst?: (value: unknown) => void;
}

export interface IpcTransport {
  readonly label: string;
  // `binary`: the answer may come in the native side's binary form (an ArrayBuffer) where the
  // command has one (listings, see listing_frame.ts).
  invoke(cmd: string, args?: unknown, options?: InvokeOptions): Promise<unknown>;
  listen(event: string, handler: (e: IpcEvent<unknown>) => void): () => void;
  // A channel for a command's later messages: the reference goes in the command's arguments.
  channel?(callback: (message: unknown) => void): string;
  closeChannel?(ref: string): void;
}

declare global {
  interface Window {
    __NOLVO_IPC__?: IpcTransport;
  }
}

// A rejected command: the message is the command's own text.
export class IpcError extends Error {
  readonly command: string;
  constructor(command: string, message: string) {
    super(message);
    this.name = 'IpcError';
    this.command = command;
  }
}

let override: IpcTransport | null = null;

// Tests and the development server put a transport of their own in place of the bridge.
export function setTransport(transport: IpcTransport | null): void {
  override = transport;
}

function transport(): IpcTransport {
  const t = override ?? (typeof window !== 'undefined' ? window.__NOLVO_IPC__ : undefined);
  if (!t) throw new IpcError('', 'The program is not connected: this page runs outside Nolvo File Manager.');
  return t;
}

export function errorText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && 'message' in reason && typeof reason.message === 'string') {
    return reason.message;
  }
  try {
    return JSON.stringify(reason);
  } catch {
    return String(reason);
  }
}

// Invokes `cmd`; a rejection becomes an IpcError carrying the command's text.
export async function invoke<T>(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<T> {
  let t: IpcTransport;
  try {
    t = transport();
  } catch (e) {
    throw new IpcError(cmd, errorText(e));
  }
  try {
    return (await (options ? t.invoke(cmd, args ?? {}, options) : t.invoke(cmd, args ?? {}))) as T;
  } catch (e) {
    throw new IpcError(cmd, errorText(e));
  }
}

// Subscribes to an event; returns the function that ends the subscription.
export function listen<T>(event: string, handler: (payload: T) => void): () => void {
  let t: IpcTransport;
  try {
    t = transport();
  } catch {
    return () => {};
  }
  return t.listen(event, (e) => handler(e.payload as T));
}

export function windowLabel(): string {
  try {
    return transport().label;
  } catch {
    return 'main';
  }
}

// Opens a channel whose messages go to `handler`; `close` ends it. Without a transport that has
// channels the reference is null and no message comes.
export function openChannel(handler: (message: unknown) => void): { ref: string | null; close: () => void } {
  let t: IpcTransport;
  try {
    t = transport();
  } catch {
    return { ref: null, close: () => {} };
  }
  if (!t.channel) return { ref: null, close: () => {} };
  const ref = t.channel(handler);
  return { ref, close: () => t.closeChannel?.(ref) };
}
