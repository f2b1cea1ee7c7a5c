// Typed subscriptions to the native side's events.

import { listen } from './bridge';
import { isCopyMoveJobResult, isDeleteJobResult, isDirChange, isDirSizeResult, isJobProgress } from './decode';
import type { CopyMoveJobResult, DeleteJobResult, DirChangeEvent, DirSizeResult, JobProgress } from './types';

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

export function onDeleteJobProgress(handler: (p: JobProgress) => void): () => void {
  return listen<unknown>('delete-job-progress', (p) => {
    if (isJobProgress(p)) handler(p);
  });
}

export function onDeleteJobFinished(handler: (r: DeleteJobResult) => void): () => void {
  return listen<unknown>('delete-job-finished', (p) => {
    if (isDeleteJobResult(p)) handler(p);
  });
}

export function onCopyMoveJobProgress(handler: (p: JobProgress) => void): () => void {
  return listen<unknown>('copy-move-job-progress', (p) => {
    if (isJobProgress(p)) handler(p);
  });
}

export function onCopyMoveJobFinished(handler: (r: CopyMoveJobResult) => void): () => void {
  return listen<unknown>('copy-move-job-finished', (p) => {
    if (isCopyMoveJobResult(p)) handler(p);
  });
}

// The clipboard's new change token, after any program changed it.
export function onSystemClipboardChanged(handler: (token: string) => void): () => void {
  return listen<unknown>('system-clipboard-changed', (p) => {
    if (typeof p === 'string') handler(p);
  });
}
