// Shared by both share pages: sizes, addresses, the breadcrumb, element helpers and symbols.
const units = ["B", "KB", "MB", "GB", "TB"];
function formatSize(size) {
  if (size === 0) return "0 B";
  const index = Math.min(Math.floor(Math.log(size) / Math.log(1024)), units.length - 1);
  const value = size / Math.pow(1024, index);
  return (index === 0 ? String(value) : value.toFixed(1)) + " " + units[index];
}
function fileAddress(path) { return "/files/" + encodeURIComponent(path); }
function listAddress(path) { return path ? "/api/list?path=" + encodeURIComponent(path) : "/api/list"; }
// The breadcrumb: the root, then each segment with the path it lists (the last is current).
function breadcrumb(rootLabel, currentPath) {
  const items = [{ label: rootLabel, path: "", current: currentPath === "" }];
  const segments = currentPath ? currentPath.split("/") : [];
  segments.forEach((segment, i) => {
    items.push({ label: segment, path: segments.slice(0, i + 1).join("/"), current: i === segments.length - 1 });
  });
  return items;
}

const $ = id => document.getElementById(id);
function el(tag, props, text) {
  const node = document.createElement(tag);
  Object.assign(node, props || {});
  if (text !== undefined) node.textContent = text;
  return node;
}

// Symbols as inline SVG (24 x 24 strokes), so they show without an emoji font.
const iconPaths = {
  folder: "M3 7.5A1.5 1.5 0 0 1 4.5 6h4.3l2 2h8.7A1.5 1.5 0 0 1 21 9.5v8a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 17.5z",
  file: "M6.5 3h7.5l4.5 4.5v12a1.5 1.5 0 0 1-1.5 1.5h-10.5a1.5 1.5 0 0 1-1.5-1.5v-15A1.5 1.5 0 0 1 6.5 3z M13.5 3v5h5 M8.5 13h7 M8.5 16.5h5",
  video: "M4.5 6h9a1.5 1.5 0 0 1 1.5 1.5v9a1.5 1.5 0 0 1-1.5 1.5h-9A1.5 1.5 0 0 1 3 16.5v-9A1.5 1.5 0 0 1 4.5 6z M15 10.5l6-3.5v10l-6-3.5",
  audio: "M9 17.5V5.5l11-2v12 M9 17.5a2.75 2.75 0 1 1-5.5 0a2.75 2.75 0 1 1 5.5 0z M20 15.5a2.75 2.75 0 1 1-5.5 0a2.75 2.75 0 1 1 5.5 0z",
};
function icon(name) {
  const ns = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(ns, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("class", "icon icon-" + name);
  svg.setAttribute("aria-hidden", "true");
  const path = document.createElementNS(ns, "path");
  path.setAttribute("d", iconPaths[name]);
  svg.append(path);
  return svg;
}

// Draws the page's breadcrumb from `state` (path, label); a segment button calls `load`.
function renderCrumbs() {
  const nav = $("crumbs");
  nav.replaceChildren();
  breadcrumb(state.label, state.path).forEach((item, i) => {
    if (i > 0) nav.append(el("span", { className: "sep" }, "/"));
    const button = el("button", {}, item.label);
    if (item.current) button.setAttribute("aria-current", "page");
    else button.onclick = () => load(item.path);
    nav.append(button);
  });
}
