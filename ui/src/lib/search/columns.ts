// The widths of the hit list's columns for a list of a given width: the name and the folder share
// what the fixed columns leave, each at least its minimum. The rows' cells take these widths as
// they are, so laying out a row measures no cell's content to size its columns.

export const HIT_PAD = 12;
export const HIT_GAP = 12;
export const MODIFIED_W = 150;
export const SIZE_W = 90;
export const NAME_MIN = 200;
export const FOLDER_MIN = 160;

export interface HitColumns {
  name: number;
  folder: number;
}

export function hitColumns(listWidth: number): HitColumns {
  const free = Math.max(0, listWidth - 2 * HIT_PAD - 3 * HIT_GAP - MODIFIED_W - SIZE_W);
  // Equal shares; the name's minimum is the larger, so only it can hold the folder back.
  const name = Math.max(NAME_MIN, Math.floor(free / 2));
  return { name, folder: Math.max(FOLDER_MIN, free - name) };
}
