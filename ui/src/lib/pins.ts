// Which folders to pin for their sizes as the view moves: the ones newly in view are pinned,
// the ones that left it are unpinned, the ones that stayed are left alone (an unpin and a pin of
// the same folder would cancel its walk and start it again).

export interface PinChanges {
  pin: string[];
  unpin: string[];
}

export function pinChanges(held: readonly string[], wanted: readonly string[]): PinChanges {
  const had = new Set(held);
  const want = new Set(wanted);
  return {
    pin: [...want].filter((p) => !had.has(p)),
    unpin: [...had].filter((p) => !want.has(p)),
  };
}
