// The parts of a name that the query's words match, for highlighting: each word of the query is
// looked for in the name, case-insensitively; overlapping parts join.

export interface NamePart {
  text: string;
  match: boolean;
}

export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/[\s\-._]+/u)
    .filter((w) => w.length > 0);
}

export function highlightName(name: string, query: string): NamePart[] {
  return highlightWords(name, queryWords(query));
}

// The same with the query's words split already (`queryWords`), for many names of one answer.
export function highlightWords(name: string, queryWords: readonly string[]): NamePart[] {
  const lower = name.toLowerCase();
  // Lower-casing can change lengths outside ASCII; then nothing is marked rather than the wrong
  // letters.
  if (lower.length !== name.length) return [{ text: name, match: false }];
  const marks = new Uint8Array(name.length);
  const words = nameWords(lower);
  for (const w of queryWords) {
    let at = lower.indexOf(w);
    if (at < 0) {
      // A misspelt word marks the name's word closest to it (the search allows two edits).
      let best: { start: number; end: number; d: number } | null = null;
      for (const nw of words) {
        const d = editDistance(w, lower.slice(nw.start, nw.end));
        if (d <= 2 && (!best || d < best.d)) best = { ...nw, d };
      }
      if (best) marks.fill(1, best.start, best.end);
    }
    while (at >= 0) {
      marks.fill(1, at, at + w.length);
      at = lower.indexOf(w, at + w.length);
    }
  }
  const parts: NamePart[] = [];
  let start = 0;
  for (let i = 1; i <= name.length; i++) {
    if (i === name.length || marks[i] !== marks[start]) {
      parts.push({ text: name.slice(start, i), match: marks[start] === 1 });
      start = i;
    }
  }
  return parts.length ? parts : [{ text: name, match: false }];
}

function nameWords(lower: string): { start: number; end: number }[] {
  const out: { start: number; end: number }[] = [];
  const re = /[^\s\-._]+/gu;
  for (let m = re.exec(lower); m; m = re.exec(lower)) out.push({ start: m.index, end: m.index + m[0].length });
  return out;
}

// Levenshtein distance with adjacent transpositions counted as one edit.
export function editDistance(a: string, b: string): number {
  const n = b.length;
  let prev2 = new Array<number>(n + 1).fill(0);
  let prev = Array.from({ length: n + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const cur = new Array<number>(n + 1);
    cur[0] = i;
    for (let j = 1; j <= n; j++) {
      const cost = a[i - 1] === b[j - 1] ? 0 : 1;
      let v = Math.min(prev[j]! + 1, cur[j - 1]! + 1, prev[j - 1]! + cost);
      if (i > 1 && j > 1 && a[i - 1] === b[j - 2] && a[i - 2] === b[j - 1]) v = Math.min(v, prev2[j - 2]! + 1);
      cur[j] = v;
    }
    prev2 = prev;
    prev = cur;
  }
  return prev[n]!;
}
