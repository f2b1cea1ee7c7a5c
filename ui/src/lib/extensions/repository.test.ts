import { describe, expect, it } from 'vitest';
import { parseRepository, tagArchiveUrl, tagManifestUrl, tagVersion } from './repository';

describe('repository tags', () => {
  it.each([
    ['owner/name', { owner: 'owner', name: 'name' }],
    ['https://github.com/nolvo-ext/hello.git', { owner: 'nolvo-ext', name: 'hello' }],
    [' a-b/c.d_e/ ', { owner: 'a-b', name: 'c.d_e' }],
    ['owner', null],
    ['owner/../x', null],
    ['owner/..', null],
    ['https://evil.example/owner/name', null],
  ])('%s', (text, repo) => {
    expect(parseRepository(text)).toEqual(repo);
  });
  it('names the archive and the manifest of a tag, the tag kept inside its segment', () => {
    const repo = { owner: 'o', name: 'n' };
    expect(tagArchiveUrl(repo, 'v1.2.0')).toBe('https://github.com/o/n/archive/refs/tags/v1.2.0.zip');
    expect(tagManifestUrl(repo, 'release/1 beta')).toBe('https://raw.githubusercontent.com/o/n/release/1%20beta/package.json');
    expect(tagManifestUrl(repo, 'x?y#z')).toBe('https://raw.githubusercontent.com/o/n/x%3Fy%23z/package.json');
    expect(tagVersion('vv2.0.1')).toBe('2.0.1');
  });
});
