import { describe, expect, it } from 'vitest';
import { declaredCommands, describePermissions, manifestInfo, readPermissions } from './manifest';

describe('extension permissions in plain words', () => {
  it.each([
    ['none', {}, ['No special permissions: it cannot run programs or connect to the internet.']],
    ['shell as a string or an object, once', { permissions: ['shell', { name: 'shell' }] }, ['Run programs on this computer: its own helper programs, shared ones, and programs found by name.']],
    ['http with hosts, trimmed', { permissions: [{ name: 'http', hosts: [' https://api.example.com ', 'https://*.cdn.example.org:*'] }] }, ['Connect to the internet, only to https://api.example.com, https://*.cdn.example.org:*.']],
    ['many hosts shortened', { permissions: [{ name: 'http', hosts: ['https://a', 'https://b', 'https://c', 'https://d', 'https://e'] }] }, ['Connect to the internet, only to https://a, https://b, https://c and 2 more.']],
    ['http as a string is refused', { permissions: ['http', { name: 'http', hosts: ['https://a'] }] }, ['Asks to connect to the internet, but it gives no list of hosts: the program will refuse its connections.']],
    ['an empty host list is refused', { permissions: [{ name: 'http', hosts: [] }] }, ['Asks to connect to the internet, but its list of hosts is empty: the program will refuse its connections.']],
    ['a number among the hosts is refused', { permissions: [{ name: 'http', hosts: ['https://a', 7] }] }, ['Asks to connect to the internet, but its hosts are not all texts: the program will refuse its connections.']],
    ['two http entries are refused', { permissions: [{ name: 'http', hosts: ['https://a'] }, { name: 'http', hosts: ['https://b'] }] }, ['Asks to connect to the internet, but it is declared twice: the program will refuse its connections.']],
    ['letter case matters', { permissions: ['Shell'] }, ['“Shell”: a permission this version of the program does not know; it grants nothing.']],
  ])('%s', (_, manifest, words) => {
    expect(describePermissions(manifest)).toEqual(words);
  });
  it('ignores entries that name nothing', () => {
    expect(readPermissions({ permissions: [7, [], { hosts: ['x'] }, null] })).toEqual([]);
    expect(readPermissions({ permissions: 'shell' })).toEqual([]);
  });
});

describe('manifest', () => {
  it('reads name, version, description and the declared commands', () => {
    const info = manifestInfo({
      id: 'hello',
      name: 'Hello',
      version: '1.2.0',
      description: 'Says hello',
      permissions: ['shell'],
      commands: [{ title: 'Greet', command: 'bin/greet.sh', args: ['--loud', 3] }, { command: 'date' }, { title: 'broken' }],
    });
    expect(info).toMatchObject({ id: 'hello', name: 'Hello', version: '1.2.0', description: 'Says hello', permissions: [{ kind: 'shell' }] });
    expect(info.commands).toEqual([
      { title: 'Greet', command: 'bin/greet.sh', args: ['--loud'] },
      { title: 'date', command: 'date', args: [] },
    ]);
    expect(declaredCommands(null)).toEqual([]);
  });
});
