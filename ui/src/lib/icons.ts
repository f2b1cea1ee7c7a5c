// Icons (Material Design Icons paths, bundled) and the icon of each listing entry.

import {
  mdiMagnify,
  mdiMonitor,
  mdiChartPie,
  mdiAlertCircleOutline,
  mdiArrowLeft,
  mdiArrowRight,
  mdiArrowUp,
  mdiChevronDown,
  mdiChevronUp,
  mdiClose,
  mdiDesktopClassic,
  mdiDotsVertical,
  mdiDownload,
  mdiEye,
  mdiEyeOff,
  mdiFile,
  mdiFileCode,
  mdiFileDocument,
  mdiFileExcel,
  mdiFileImage,
  mdiFileMusic,
  mdiFilePdfBox,
  mdiFilePowerpoint,
  mdiFileVideo,
  mdiFileWord,
  mdiFilterVariant,
  mdiFolder,
  mdiFolderHome,
  mdiFolderZip,
  mdiHarddisk,
  mdiImageMultiple,
  mdiLinkVariant,
  mdiLinkVariantOff,
  mdiMenuDown,
  mdiMenuUp,
  mdiMusic,
  mdiPin,
  mdiPinOff,
  mdiPlus,
  mdiRefresh,
  mdiServerNetwork,
  mdiTrashCanOutline,
  mdiUsbFlashDrive,
  mdiVideo,
  mdiViewGrid,
  mdiViewList,
  mdiWindowClose,
  mdiWindowMaximize,
  mdiWindowMinimize,
  mdiWindowRestore,
  mdiFileDocumentMultiple,
  mdiCog,
  mdiDisc,
  mdiPackageVariantClosed,
  mdiConsole,
  mdiFormatFont,
  mdiHistory,
  mdiThemeLightDark,
  mdiWeatherNight,
  mdiWeatherSunny,
  mdiShareVariant,
  mdiAccessPointNetwork,
  mdiPuzzle,
} from '@mdi/js';
import type { DirEntry } from '../ipc/types';

export const icons = {
  back: mdiArrowLeft,
  forward: mdiArrowRight,
  up: mdiArrowUp,
  refresh: mdiRefresh,
  minimize: mdiWindowMinimize,
  maximize: mdiWindowMaximize,
  restore: mdiWindowRestore,
  close: mdiWindowClose,
  plus: mdiPlus,
  x: mdiClose,
  details: mdiViewList,
  grid: mdiViewGrid,
  eye: mdiEye,
  eyeOff: mdiEyeOff,
  filter: mdiFilterVariant,
  pin: mdiPin,
  unpin: mdiPinOff,
  chevronUp: mdiChevronUp,
  chevronDown: mdiChevronDown,
  sortAsc: mdiMenuUp,
  sortDesc: mdiMenuDown,
  more: mdiDotsVertical,
  alert: mdiAlertCircleOutline,
  home: mdiFolderHome,
  Desktop: mdiDesktopClassic,
  Document: mdiFileDocumentMultiple,
  Download: mdiDownload,
  Picture: mdiImageMultiple,
  Audio: mdiMusic,
  Video: mdiVideo,
  trash: mdiTrashCanOutline,
  folder: mdiFolder,
  hdd: mdiHarddisk,
  usb: mdiUsbFlashDrive,
  network: mdiServerNetwork,
  link: mdiLinkVariant,
  brokenLink: mdiLinkVariantOff,
  settings: mdiCog,
  recent: mdiHistory,
  themeSystem: mdiThemeLightDark,
  themeLight: mdiWeatherSunny,
  themeDark: mdiWeatherNight,
  share: mdiShareVariant,
  sharing: mdiAccessPointNetwork,
  extension: mdiPuzzle,
  search: mdiMagnify,
  computer: mdiMonitor,
  folderSize: mdiChartPie,
} as const;

export interface EntryIcon {
  path: string;
  // A CSS colour variable name, so themes can tune them.
  tone: 'folder' | 'doc' | 'image' | 'audio' | 'video' | 'archive' | 'code' | 'pdf' | 'sheet' | 'slides' | 'plain' | 'broken';
}

const BY_EXT: Record<string, EntryIcon> = {};
function add(exts: string, icon: EntryIcon): void {
  for (const e of exts.split(' ')) BY_EXT[e] = icon;
}
add('png jpg jpeg gif webp svg bmp ico tif tiff heic avif', { path: mdiFileImage, tone: 'image' });
add('mp3 wav flac ogg m4a opus aac wma', { path: mdiFileMusic, tone: 'audio' });
add('mp4 mkv webm avi mov wmv m4v', { path: mdiFileVideo, tone: 'video' });
add('zip gz tar 7z rar xz bz2 zst tgz', { path: mdiFolderZip, tone: 'archive' });
add('deb rpm apk appimage', { path: mdiPackageVariantClosed, tone: 'archive' });
add('iso img', { path: mdiDisc, tone: 'archive' });
add('pdf', { path: mdiFilePdfBox, tone: 'pdf' });
add('doc docx odt rtf', { path: mdiFileWord, tone: 'doc' });
add('xls xlsx ods csv', { path: mdiFileExcel, tone: 'sheet' });
add('ppt pptx odp', { path: mdiFilePowerpoint, tone: 'slides' });
add('txt md log ini conf cfg', { path: mdiFileDocument, tone: 'plain' });
add('js mjs ts tsx jsx c h cc cpp hpp py rs go java rb vue svelte css html htm json xml yml yaml toml cmake', {
  path: mdiFileCode,
  tone: 'code',
});
add('sh bash zsh fish', { path: mdiConsole, tone: 'code' });
add('ttf otf woff woff2', { path: mdiFormatFont, tone: 'plain' });

export function entryIcon(e: DirEntry): EntryIcon {
  if (e.is_dir) return { path: mdiFolder, tone: 'folder' };
  if (!e.is_file && e.is_symlink) return { path: mdiLinkVariantOff, tone: 'broken' };
  return (e.ext && BY_EXT[e.ext]) || { path: mdiFile, tone: 'plain' };
}

// The icon of an item known only by its name (a clash in the conflict dialog).
export function nameIcon(name: string, isDir: boolean): EntryIcon {
  if (isDir) return { path: mdiFolder, tone: 'folder' };
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  return BY_EXT[ext] ?? { path: mdiFile, tone: 'plain' };
}

export function entryKind(e: DirEntry): 'dir' | 'file' | 'symlink' | 'broken-link' {
  if (e.is_symlink) return !e.is_file && !e.is_dir ? 'broken-link' : 'symlink';
  return e.is_dir ? 'dir' : 'file';
}
