// Typed subscriptions to the native side's events.

import { listen } from './bridge';
import { isCopyMoveJobResult, isDeleteJobResult, isDirChange, isDirSizeResult, isDragPosition, isFileDragEvent, isJobProgress, isUrlDropEvent } from './decode';
import type { CopyMoveJobResult, DeleteJobResult, DirChangeEvent, DirSizeResult, DropPoint, FileDragEvent, JobProgress, UrlDropEvent } from './types';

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

// Drags from other programs over the window, as the shell's drop target reports them.
export interface FileDragHandlers {
  enter(e: FileDragEvent): void;
  over(position: DropPoint): void;
  leave(): void;
  drop(e: FileDragEvent): void;
  urlEnter(e: UrlDropEvent): void;
  urlDrop(e: UrlDropEvent): void;
}

export function onFileDrag(h: FileDragHandlers): () => void {
  const offs = [
    listen<unknown>('shell://drag-enter', (p) => {
      if (isFileDragEvent(p)) h.enter(p);
    }),
    listen<unknown>('shell://drag-over', (p) => {
      if (isDragPosition(p)) h.over(p.position);
    }),
    listen<unknown>('shell://drag-leave', () => h.leave()),
    listen<unknown>('shell://drag-drop', (p) => {
      if (isFileDragEvent(p)) h.drop(p);
    }),
    listen<unknown>('app://url-drag-enter', (p) => {
      if (isUrlDropEvent(p)) h.urlEnter(p);
    }),
    listen<unknown>('app://url-drop', (p) => {
      if (isUrlDropEvent(p)) h.urlDrop(p);
    }),
  ];
  return () => offs.forEach((off) => off());
}
