// Typed subscriptions to the native side's events.

import { listen } from './bridge';
import { isDirChange, isDirSizeResult } from './decode';
import type { DirChangeEvent, DirSizeResult } from './types';

export function onDirChange(handler: (e: DirChangeEvent) => void): () => void {
  return listen<unknown>('dir-change', (p) => {
    if (isDirChange(p)) handler(p);
  });
}

export function onDirSizeResult(handler: (r: DirSizeResult) => void): () => void {
  return listen<unknown>('dir-size-result', (p) => {
    if (isDirSizeResult(p)) handler(p);
  });
}
