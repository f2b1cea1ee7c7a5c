// The system's icons of listing entries, asked once per type and size and kept for the session.
//
// Files are keyed by their extension, so a folder of 100,000 files of a few types makes a few
// calls. Like the native side, files whose icon can be their own (no extension on Linux, or
// programs, shortcuts and icon files) are keyed by path; those are asked for only up to a
// bound, past which they keep the bundled icon. Folders share one key: the theme's folder icon,
// asked for with a plain folder, so that a first folder with an icon of its own (Documents,
// Music) does not give every folder its picture.

export interface IconSubject {
  path: string;
  ext: string | null;
  is_dir: boolean;
  is_file: boolean;
  is_symlink: boolean;
}

export interface IconRequest {
  key: string;
  path: string;
  isDir: boolean;
  extension: string | null;
  size: number;
}

// Types that carry their own icon, as the native side keeps them per path.
const OWN_ICON = new Set(['exe', 'dll', 'ico', 'lnk', 'scr', 'cpl', 'msi', 'appx', 'msix']);
export const FOLDER_PROBE = '/usr';
export const MAX_PATH_KEYS = 256;
const MAX_IN_FLIGHT = 6;

// The native side's bounds of an icon's size in pixels.
export function iconPixels(cssSize: number, ratio = 1): number {
  return Math.max(8, Math.min(256, Math.round(cssSize * (ratio > 0 ? ratio : 1))));
}

// The request that serves `e` at `size`, or null when the bundled icon stays (a broken link).
export function iconRequest(e: IconSubject, size: number): IconRequest | null {
  if (e.is_dir) return { key: `dir:${size}`, path: FOLDER_PROBE, isDir: true, extension: null, size };
  if (!e.is_file) return null;
  const ext = (e.ext ?? '').toLowerCase();
  if (!ext || OWN_ICON.has(ext)) return { key: `path:${e.path}:${size}`, path: e.path, isDir: false, extension: ext || null, size };
  return { key: `ext:${ext}:${size}`, path: e.path, isDir: false, extension: ext, size };
}

export type IconFetch = (path: string, isDir: boolean, extension: string | null, size: number) => Promise<string | null>;

export class SystemIconCache {
  // Key to data URL; null when the system had none (or failed): the bundled icon stays.
  private readonly known = new Map<string, string | null>();
  private readonly asked = new Set<string>();
  private readonly queue: IconRequest[] = [];
  private pathKeys = 0;
  private inFlight = 0;
  // Calls answered so far (a hook for the end-to-end tests).
  answered = 0;

  constructor(
    private readonly fetch: IconFetch,
    private readonly changed: () => void,
  ) {}

  // The system icon of `e` if it is known; otherwise asks for it (once per key) and answers null.
  icon(e: IconSubject, size: number): string | null {
    const req = iconRequest(e, size);
    if (!req) return null;
    const hit = this.known.get(req.key);
    if (hit !== undefined) return hit;
    if (!this.asked.has(req.key)) {
      if (req.key.startsWith('path:')) {
        if (this.pathKeys >= MAX_PATH_KEYS) return null;
        this.pathKeys++;
      }
      this.asked.add(req.key);
      this.queue.push(req);
      this.pump();
    }
    return null;
  }

  private pump(): void {
    while (this.inFlight < MAX_IN_FLIGHT && this.queue.length) {
      const req = this.queue.shift()!;
      this.inFlight++;
      void this.fetch(req.path, req.isDir, req.extension, req.size)
        .catch(() => null)
        .then((url) => {
          this.inFlight--;
          this.known.set(req.key, url);
          this.answered++;
          this.changed();
          this.pump();
        });
    }
  }
}
