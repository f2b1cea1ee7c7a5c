// Where a repository tag's extension lives on the code-hosting service: its archive and its
// manifest, from "owner/name" and a tag.

export function parseRepository(text: string): { owner: string; name: string } | null {
  const m = /^(?:https:\/\/github\.com\/)?([A-Za-z0-9-]{1,39})\/([A-Za-z0-9._-]{1,100}?)(?:\.git)?\/?$/.exec(text.trim());
  if (!m || m[2] === '.' || m[2] === '..') return null;
  return { owner: m[1]!, name: m[2]! };
}

const part = (s: string) => s.split('/').map(encodeURIComponent).join('/');

export function tagArchiveUrl(repo: { owner: string; name: string }, tag: string): string {
  return `https://github.com/${repo.owner}/${repo.name}/archive/refs/tags/${part(tag)}.zip`;
}

export function tagManifestUrl(repo: { owner: string; name: string }, tag: string): string {
  return `https://raw.githubusercontent.com/${repo.owner}/${repo.name}/${part(tag)}/package.json`;
}

// The version a tag names: "v1.2.0" is 1.2.0.
export function tagVersion(tag: string): string {
  return tag.replace(/^v+/, '');
}
