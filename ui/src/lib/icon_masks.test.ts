import { describe, expect, it } from 'vitest';
import { mdiFile, mdiFolder } from '@mdi/js';
import { maskClass } from './icon_masks';

const rules = () => [...document.querySelectorAll('style[data-icon-masks]')].map((s) => s.textContent ?? '').join('');

// The mask's image as the page reads it back: the path data inside the rule's data URL.
function maskedPath(name: string): string | null {
  const m = new RegExp(`\\.${name}\\{-webkit-mask-image:url\\("data:image/svg\\+xml,([^"]+)"\\)`).exec(rules());
  return m ? (/ d="([^"]+)"/.exec(decodeURIComponent(m[1]!))?.[1] ?? null) : null;
}

describe('maskClass', () => {
  it('gives each icon one class whose mask is that icon', () => {
    const folder = maskClass(mdiFolder);
    const file = maskClass(mdiFile);
    expect(folder).not.toBe(file);
    expect(maskClass(mdiFolder)).toBe(folder);
    expect(maskedPath(folder)).toBe(mdiFolder);
    expect(maskedPath(file)).toBe(mdiFile);
    // One rule per icon however often it is asked for.
    expect(rules().split(`.${folder}{`).length).toBe(2);
  });

  it('makes its rules again in a document that lost them', () => {
    const folder = maskClass(mdiFolder);
    document.head.querySelectorAll('style[data-icon-masks]').forEach((s) => s.remove());
    const file = maskClass(mdiFile);
    expect(maskedPath(folder)).toBe(mdiFolder);
    expect(maskedPath(file)).toBe(mdiFile);
  });
});
