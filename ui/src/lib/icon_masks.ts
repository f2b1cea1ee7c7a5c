// Icons of the listing's rows as CSS masks: one class per icon, its rule made the first time the
// icon is drawn. A row's icon is then one plain element painted in its text colour, with no SVG
// document of its own to parse, lay out and paint each time a scrolled row takes another entry.

const classes = new Map<string, string>();
let style: HTMLStyleElement | null = null;

// The class whose mask is the 24x24 icon `path` (an SVG path's data).
export function maskClass(path: string): string {
  if (!style || !style.isConnected) {
    // A sheet made again (a new document in tests) holds every rule made so far.
    style = document.createElement('style');
    style.dataset.iconMasks = '';
    style.textContent = [...classes].map(([p, name]) => rule(name, p)).join('');
    document.head.append(style);
  }
  let name = classes.get(path);
  if (name) return name;
  name = `icon-mask-${classes.size}`;
  classes.set(path, name);
  style.append(rule(name, path));
  return name;
}

function rule(name: string, path: string): string {
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><path d="${path}"/></svg>`;
  const url = `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
  return `.${name}{-webkit-mask-image:${url};mask-image:${url}}\n`;
}
