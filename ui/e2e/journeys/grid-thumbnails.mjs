// Thumbnails in the grid view: a folder of 300 small PNG pictures and 3 videos shows a picture
// for each cell in view (video frames made in the page and kept by the native side); scrolled to
// the end, the last pictures get theirs; a file that is no picture keeps its icon.

import fs from "node:fs";
import path from "node:path";
import { assert, screenshot, testid, find, waitFor, By } from "../lib/harness.mjs";
import { ready, waitListing } from "../lib/app.mjs";
import { png, webm } from "../lib/media.mjs";

const kPictures = 300;
const folderOf = (tree) => path.join(tree.home, "Pictures");

export async function fixture(tree) {
  const dir = folderOf(tree);
  fs.mkdirSync(dir, { recursive: true });
  for (let i = 0; i < kPictures; i++) {
    const hue = (i * 47) % 360;
    const c = (h) => [Math.round(127 + 120 * Math.cos(((h) * Math.PI) / 180)), Math.round(127 + 120 * Math.cos(((h - 120) * Math.PI) / 180)), Math.round(127 + 120 * Math.cos(((h + 120) * Math.PI) / 180))];
    fs.writeFileSync(path.join(dir, `photo-${String(i).padStart(3, "0")}.png`), png(i % 2 ? 96 : 64, i % 2 ? 64 : 96, c(hue), c(hue + 90)));
  }
  webm(path.join(dir, "Clip A.webm"), "smpte");
  webm(path.join(dir, "Clip B.webm"), "ball", 240, 240);
  webm(path.join(dir, "Clip C.webm"), "snow", 180, 320);
  // Named as a picture, holds none: its thumbnail fails and it keeps its icon.
  fs.writeFileSync(path.join(dir, "Broken.png"), "not a picture");
}

// The cells in view: name, whether a thumbnail shows, and the picture's source.
const cellsScript = `
  const s = document.querySelector('[data-testid="listing-scroll"]').getBoundingClientRect();
  return [...document.querySelectorAll('[data-testid="row"]')].filter((r) => {
    const b = r.getBoundingClientRect();
    return b.bottom > s.top && b.top < s.bottom;
  }).map((r) => {
    const img = r.querySelector('[data-testid="thumbnail"]');
    return { name: r.dataset.name, shown: !!img && img.complete && img.naturalWidth > 0, src: img ? img.getAttribute('src') : null };
  });`;

async function allInViewShown(driver, what) {
  return waitFor(driver, what, `const cells = (() => { ${cellsScript} })();
    const media = cells.filter((c) => /\\.(png|webm)$/.test(c.name) && c.name !== 'Broken.png');
    return media.length > 0 && media.every((c) => c.shown) && cells;`);
}

export async function run(ctx) {
  const dir = folderOf(ctx.tree);
  const driver = await ctx.start();
  await ready(driver);
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(dir)}]`))).click();
  await waitListing(driver, dir);
  await (await find(driver, testid("view-grid"))).click();

  const first = await allInViewShown(driver, "thumbnails for every cell in view");
  const clips = first.filter((c) => c.name.endsWith(".webm"));
  assert(clips.length === 3, `the three videos are in view: ${JSON.stringify(first.map((c) => c.name))}`);
  for (const c of clips) assert(/\.jpg$/.test(decodeURIComponent(c.src)), `a video shows its frame kept by the native side: ${c.src}`);
  const photo = first.find((c) => c.name === "photo-000.png");
  assert(photo && decodeURIComponent(photo.src).endsWith("/Pictures/photo-000.png"), `a small picture is shown from the file itself: ${photo?.src}`);
  await waitFor(driver, "the broken picture to keep its icon", `
    const r = document.querySelector('[data-testid="row"][data-name="Broken.png"]');
    return r && !r.querySelector('[data-testid="thumbnail"]') && r.querySelector('svg, [data-testid="system-icon"]');`);
  // Cells below the view have no thumbnail asked for them yet.
  const below = await driver.executeScript(`return !!document.querySelector('[data-testid="row"][data-name="photo-299.png"] [data-testid="thumbnail"]')`);
  assert(!below, "the last picture, out of view, has no thumbnail yet");
  await screenshot(driver, ctx.name);

  // The end of the folder.
  await driver.executeScript(`const s = document.querySelector('[data-testid="listing-scroll"]'); s.scrollTop = s.scrollHeight;`);
  const last = await allInViewShown(driver, "thumbnails at the end of the folder");
  assert(last.some((c) => c.name === "photo-299.png"), "the last picture is in view with its thumbnail");
  const frames = fs.readdirSync(ctx.tree.dataDir, { recursive: true }).filter((n) => /image-thumbnails\/[0-9A-F]{64}\.jpg$/.test(n));
  assert(frames.length === 3, `three video frames are kept in the cache: ${frames}`);
}
