// The archive jobs' failure texts as a person reads them: the native side's marker texts become
// sentences with the next step; any other text is the native side's own words.

import { archiveTexts } from '../texts';

export const MARKERS = {
  wrongPassword: '__ARCHIVE_WRONG_PASSWORD__',
  cancelled: '__ARCHIVE_JOB_CANCELLED__',
  outputExists: '__ARCHIVE_OUTPUT_ALREADY_EXISTS__',
  insideSource: '__ARCHIVE_DESTINATION_INSIDE_SELECTED_FOLDER__',
} as const;

// What the interface does after a failure: ask for the password (again), or just say it.
export type NextStep = 'ask-password' | 'none';

export interface ArchiveFailure {
  sentence: string;
  next: NextStep;
  // Whether the text is one the interface recognised (a marker or the password refusal).
  known: boolean;
}


// The reader's refusal of an encrypted entry opened without a password, inside
// "Failed to read zip entry: ...".
const NEEDS_PASSWORD = 'Password required to decrypt file';

export const archiveSentences = archiveTexts;

// `kind` says which job failed: a failed extraction is rolled back and a failed compression
// leaves no partial archive, so the sentence says so.
export function describeArchiveFailure(text: string, kind: 'compress' | 'extract'): ArchiveFailure {
  switch (text) {
    case MARKERS.wrongPassword:
      return { sentence: archiveSentences.wrongPassword, next: 'ask-password', known: true };
    case MARKERS.cancelled:
      return { sentence: archiveSentences.cancelled, next: 'none', known: true };
    case MARKERS.outputExists:
      return { sentence: archiveSentences.outputExists, next: 'none', known: true };
    case MARKERS.insideSource:
      return { sentence: archiveSentences.insideSource, next: 'none', known: true };
  }
  if (kind === 'extract' && text.includes(NEEDS_PASSWORD)) {
    return { sentence: archiveSentences.needsPassword, next: 'ask-password', known: true };
  }
  const bare = text.replace(/\.\s*$/, '');
  const sentence = kind === 'extract' ? archiveSentences.extractRolledBack(bare) : archiveSentences.compressRolledBack(bare);
  return { sentence, next: 'none', known: false };
}
