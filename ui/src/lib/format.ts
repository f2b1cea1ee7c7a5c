// Sizes, dates and kinds for display.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB', 'PB'];

// Decimal units, as desktop file managers on Linux show them: 1.2 MB, 999 B, 12 KB.
export function formatSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes < 0) return '';
  if (bytes < 1000) return `${bytes} B`;
  let value = bytes;
  let unit = 0;
  while (value >= 1000 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  const text = value < 10 ? value.toFixed(1) : Math.round(value).toString();
  // 999.6 KB rounds to 1000 KB: show 1.0 MB instead.
  if (text === '1000' && unit < UNITS.length - 1) return `1.0 ${UNITS[unit + 1]}`;
  return `${text} ${UNITS[unit]}`;
}

const dateFormat = new Intl.DateTimeFormat('en-GB', {
  year: 'numeric',
  month: 'short',
  day: 'numeric',
  hour: '2-digit',
  minute: '2-digit',
});
const timeFormat = new Intl.DateTimeFormat('en-GB', { hour: '2-digit', minute: '2-digit' });

// A time in milliseconds; "Today 14:05" for today, "3 Mar 2024, 14:05" otherwise, empty for 0.
export function formatDate(ms: number, now: Date = new Date()): string {
  if (!ms) return '';
  const d = new Date(ms);
  if (
    d.getFullYear() === now.getFullYear() &&
    d.getMonth() === now.getMonth() &&
    d.getDate() === now.getDate()
  ) {
    return `Today ${timeFormat.format(d)}`;
  }
  return dateFormat.format(d);
}

// Listings repeat the same times (files written together): formatted texts are kept, a few
// thousand at most, and dropped with the day they were made for ("Today").
const dateTexts = new Map<number, string>();
let dateTextsDay = '';

export function formatDateCached(ms: number): string {
  const now = new Date();
  const day = now.toDateString();
  if (day !== dateTextsDay || dateTexts.size > 4096) {
    dateTexts.clear();
    dateTextsDay = day;
  }
  let text = dateTexts.get(ms);
  if (text === undefined) {
    text = formatDate(ms, now);
    dateTexts.set(ms, text);
  }
  return text;
}

const KIND_BY_EXT: Record<string, string> = {
  txt: 'Text', md: 'Markdown', pdf: 'PDF document', doc: 'Word document', docx: 'Word document',
  odt: 'Text document', xls: 'Spreadsheet', xlsx: 'Spreadsheet', ods: 'Spreadsheet', csv: 'CSV table',
  ppt: 'Presentation', pptx: 'Presentation', odp: 'Presentation',
  png: 'PNG image', jpg: 'JPEG image', jpeg: 'JPEG image', gif: 'GIF image', webp: 'WebP image',
  svg: 'SVG image', bmp: 'Bitmap image', ico: 'Icon', tif: 'TIFF image', tiff: 'TIFF image', heic: 'HEIC image',
  mp3: 'MP3 audio', wav: 'WAV audio', flac: 'FLAC audio', ogg: 'Ogg audio', m4a: 'M4A audio', opus: 'Opus audio',
  mp4: 'MP4 video', mkv: 'Matroska video', webm: 'WebM video', avi: 'AVI video', mov: 'QuickTime video',
  zip: 'ZIP archive', gz: 'Gzip archive', tar: 'Tar archive', '7z': '7-Zip archive', rar: 'RAR archive',
  xz: 'XZ archive', bz2: 'Bzip2 archive', zst: 'Zstandard archive', deb: 'Debian package', iso: 'Disc image',
  json: 'JSON', xml: 'XML', yml: 'YAML', yaml: 'YAML', toml: 'TOML', ini: 'Settings', conf: 'Settings',
  html: 'HTML page', htm: 'HTML page', css: 'Style sheet', js: 'JavaScript', mjs: 'JavaScript', ts: 'TypeScript',
  c: 'C source', h: 'C header', cpp: 'C++ source', cc: 'C++ source', hpp: 'C++ header', py: 'Python script',
  rs: 'Rust source', go: 'Go source', java: 'Java source', rb: 'Ruby script', sh: 'Shell script', svelte: 'Svelte',
  exe: 'Program', dll: 'Library', so: 'Library', ttf: 'Font', otf: 'Font', woff2: 'Font', log: 'Log',
};

export interface KindInput {
  is_dir: boolean;
  is_file: boolean;
  is_symlink: boolean;
  ext: string | null;
  link_status?: string | null;
}

export function kindOf(e: KindInput): string {
  if (e.is_dir) return e.is_symlink ? 'Link to folder' : 'Folder';
  if (!e.is_file && e.is_symlink) return 'Broken link';
  const known = e.ext ? KIND_BY_EXT[e.ext] : undefined;
  const kind = known ?? (e.ext ? `${e.ext.toUpperCase()} file` : 'File');
  return e.is_symlink ? `Link to ${kind}` : kind;
}
