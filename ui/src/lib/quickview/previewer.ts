// Which previewer the quick view uses for an item, and how a text preview's bytes are read.

export type Previewer = 'image' | 'text' | 'audio' | 'video' | 'folder' | 'other';

// What the main window tells the quick view about the item to show.
export interface PreviewItem {
  path: string;
  name: string;
  is_dir: boolean;
  size: number;
  modified_time: number;
  mime: string | null;
}

const IMAGE = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'ico', 'svg', 'avif']);
const AUDIO = new Set(['mp3', 'ogg', 'oga', 'opus', 'flac', 'wav', 'm4a', 'aac', 'weba']);
const VIDEO = new Set(['mp4', 'm4v', 'webm', 'mkv', 'mov', 'ogv']);
const TEXT = new Set([
  'txt', 'md', 'markdown', 'log', 'csv', 'tsv', 'json', 'jsonl', 'xml', 'yaml', 'yml', 'toml', 'ini', 'conf', 'cfg',
  'sh', 'bash', 'zsh', 'py', 'rb', 'pl', 'js', 'mjs', 'cjs', 'ts', 'tsx', 'jsx', 'svelte', 'vue', 'html', 'htm', 'css',
  'scss', 'c', 'h', 'cc', 'cpp', 'hpp', 'cxx', 'rs', 'go', 'java', 'kt', 'swift', 'cs', 'sql', 'diff', 'patch', 'tex',
  'rst', 'cmake', 'mk', 'srt', 'vtt', 'desktop', 'service', 'properties', 'env', 'gitignore',
]);
const TEXT_NAMES = new Set(['makefile', 'dockerfile', 'readme', 'license', 'copying', 'changelog', 'authors', 'todo']);

export function choosePreviewer(item: Pick<PreviewItem, 'name' | 'is_dir' | 'mime'>): Previewer {
  if (item.is_dir) return 'folder';
  const name = item.name.toLowerCase();
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1) : '';
  if (IMAGE.has(ext)) return 'image';
  if (VIDEO.has(ext)) return 'video';
  if (AUDIO.has(ext)) return 'audio';
  if (TEXT.has(ext) || (!ext && TEXT_NAMES.has(name)) || (dot === 0 && !name.includes('.', 1))) return 'text';
  const mime = item.mime ?? '';
  if (mime.startsWith('image/')) return 'image';
  if (mime.startsWith('video/')) return 'video';
  if (mime.startsWith('audio/')) return 'audio';
  if (mime.startsWith('text/') || mime === 'application/json' || mime === 'application/xml') return 'text';
  return 'other';
}

// The preview's bytes as text: UTF-8 when they are (a character cut at the end of a truncated
// preview is dropped), else Windows-1252, which reads any byte. Text with NUL bytes is binary.
export function decodePreview(bytes: Uint8Array, truncated: boolean): { text: string; encoding: 'UTF-8' | 'Windows-1252' } | null {
  if (bytes.includes(0)) return null;
  let end = bytes.length;
  if (truncated) {
    // Back up over a partial UTF-8 sequence at the cut.
    let i = end - 1;
    let back = 0;
    while (i >= 0 && back < 3 && (bytes[i]! & 0xc0) === 0x80) {
      i--;
      back++;
    }
    if (i >= 0 && bytes[i]! >= 0xc0) {
      const need = bytes[i]! >= 0xf0 ? 4 : bytes[i]! >= 0xe0 ? 3 : 2;
      if (end - i < need) end = i;
    }
  }
  try {
    return { text: new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(0, end)), encoding: 'UTF-8' };
  } catch {
    return { text: new TextDecoder('windows-1252').decode(bytes), encoding: 'Windows-1252' };
  }
}
