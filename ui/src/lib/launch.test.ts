import { describe, expect, it } from 'vitest';
import { launchFolders } from './launch';

const ctx = (args: string[], cwd: string | null = '/home/me') => ({ args, cwd, executableDir: '/opt/nolvo', hadAbsorbedShellPaths: false, hadDelegatedShellPaths: false });

describe('folders of a start', () => {
  it.each([
    ['none but the program', ['/opt/nolvo/nolvo-gtk'], []],
    ['options are left out', ['/p', '--automation', '--nolvo-autostart', '/srv/a'], ['/srv/a']],
    ['relative to the working folder', ['/p', 'Music', './b/'], ['/home/me/Music', '/home/me/./b']],
    ['file URLs and trailing slashes', ['/p', 'file:///srv/with%20space/', '/srv/x//'], ['/srv/with space', '/srv/x']],
    ['each once', ['/p', '/srv/a', '/srv/a/'], ['/srv/a']],
  ])('%s', (_, args, folders) => {
    expect(launchFolders(ctx(args))).toEqual(folders);
  });
  it('drops relative paths when the working folder is not known', () => {
    expect(launchFolders(ctx(['/p', 'Music', '/abs'], null))).toEqual(['/abs']);
  });
});
