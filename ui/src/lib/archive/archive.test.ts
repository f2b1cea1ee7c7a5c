import { describe, expect, it } from 'vitest';
import { describeArchiveFailure } from './markers';
import { checkArchiveName, defaultArchiveName, freeArchiveName, insideSources, namedFolder, newNames } from './model';
import { archiveMenuEntries } from './menu_entries';
import { entry } from '../../test/fake_native';

describe('archive failure texts', () => {
  it.each([
    ['__ARCHIVE_WRONG_PASSWORD__', 'extract', 'ask-password', /password is not right/],
    ['Failed to read zip entry: Password required to decrypt file', 'extract', 'ask-password', /protected by a password/],
    ['__ARCHIVE_JOB_CANCELLED__', 'extract', 'none', /^Cancelled\. Nothing was kept/],
    ['__ARCHIVE_OUTPUT_ALREADY_EXISTS__', 'extract', 'none', /appeared in the destination/],
    ['__ARCHIVE_DESTINATION_INSIDE_SELECTED_FOLDER__', 'compress', 'none', /inside a folder that is being compressed/],
    ['Failed to open zip file: No such file', 'extract', 'none', /^Failed to open zip file: No such file\. Nothing was extracted/],
    ['Duplicate entry name in archive: a.txt', 'compress', 'none', /^Duplicate entry name in archive: a\.txt\. No archive was left behind\.$/],
  ] as const)('%s', (text, kind, next, sentence) => {
    const f = describeArchiveFailure(text, kind);
    expect(f.next).toBe(next);
    expect(f.sentence).toMatch(sentence);
    expect(f.sentence).not.toMatch(/__ARCHIVE/);
  });
});

describe('the archive dialog model', () => {
  it('offers a name from the selection', () => {
    expect(defaultArchiveName([entry('/d/Photos', 'dir')], '/d')).toBe('Photos.zip');
    expect(defaultArchiveName([entry('/d/report.final.pdf', 'file')], '/d')).toBe('report.final.zip');
    expect(defaultArchiveName([entry('/d/a', 'file'), entry('/d/b', 'file')], '/home/me/Work')).toBe('Work.zip');
  });

  it('checks the name and adds the extension', () => {
    expect(checkArchiveName(' photos ')).toEqual({ name: 'photos.zip', error: null });
    expect(checkArchiveName('photos.ZIP')).toEqual({ name: 'photos.ZIP', error: null });
    expect(checkArchiveName('').error).toBeTruthy();
    expect(checkArchiveName('a/b').error).toMatch(/“\/”/);
    expect(checkArchiveName('..').error).toBeTruthy();
    expect(checkArchiveName('x'.repeat(252)).error).toMatch(/too long/);
  });

  it('tells the free name the native side takes', () => {
    expect(freeArchiveName('backup.zip', new Set(['other.zip']))).toBe('backup.zip');
    expect(freeArchiveName('backup.zip', new Set(['backup.zip', 'backup (1).zip']))).toBe('backup (2).zip');
  });

  it('names the folder an extraction makes and what it added', () => {
    expect(namedFolder('/d/photos.zip')).toBe('/d/photos');
    expect(namedFolder('/d/.zip')).toBe('/d/.zip');
    expect(namedFolder('/d/a.tar.zip')).toBe('/d/a.tar');
    expect(newNames(new Set(['a', 'b']), ['a', 'b', 'c', 'd'])).toEqual(['c', 'd']);
  });

  it('refuses a place inside a folder being compressed', () => {
    const sources = [entry('/d/Photos', 'dir'), entry('/d/x.txt', 'file')];
    expect(insideSources('/d/Photos/2024', sources)).toBe('/d/Photos');
    expect(insideSources('/d/Photos', sources)).toBe('/d/Photos');
    expect(insideSources('/d/Photos 2', sources)).toBeNull();
    expect(insideSources('/d/x.txt', sources)).toBeNull();
  });

  it('lists extraction entries for one archive only', () => {
    const calls: string[] = [];
    const act = { compress: (items: unknown[]) => calls.push(`compress ${items.length}`), extract: (a: string, t: string) => calls.push(`${t} ${a}`) };
    const one = archiveMenuEntries([entry('/d/photos.zip', 'file')], act);
    expect(one.map((e) => e.label)).toEqual(['Compress…', 'Extract here', 'Extract to “photos/”', 'Extract to…']);
    void one[2]!.run?.();
    expect(calls).toEqual(['named /d/photos.zip']);
    expect(archiveMenuEntries([entry('/d/photos.zip', 'file'), entry('/d/b.zip', 'file')], act).map((e) => e.id)).toEqual(['compress']);
    expect(archiveMenuEntries([], act)[0]!.enabled).toBe(false);
  });
});
