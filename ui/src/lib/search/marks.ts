// A hit's name with the query's words marked, written straight into its element: text nodes and
// <mark> elements made with the DOM's own calls (never markup from the name). A row of the list
// is filled again by every answer; this makes its few nodes without a block per part, and leaves
// the element alone when neither the name nor the words changed.

import { highlightWords } from './highlight';

// What each element shows now: its name and the words it was marked for.
const shown = new WeakMap<Element, { name: string; words: readonly string[] }>();

export function paintMarks(el: HTMLElement, name: string, words: readonly string[]): void {
  const was = shown.get(el);
  if (was && was.name === name && sameWords(was.words, words)) return;
  shown.set(el, { name, words });
  const doc = el.ownerDocument;
  const nodes: Node[] = [];
  for (const part of highlightWords(name, words)) {
    if (part.text === '') continue;
    if (part.match) {
      const m = doc.createElement('mark');
      m.textContent = part.text;
      nodes.push(m);
    } else {
      nodes.push(doc.createTextNode(part.text));
    }
  }
  el.replaceChildren(...nodes);
}

function sameWords(a: readonly string[], b: readonly string[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}
