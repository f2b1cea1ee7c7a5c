// Quick view: Space on a text file, a picture and a video shows each in the "quick-view" window;
// arrows in either window move the preview along; Escape, Space or the close button hide the
// window (hidden, not closed) and the next Space brings it back with the new file. Ctrl+P puts the
// picture on a page of the "print-view" window.

import fs from "node:fs";
import path from "node:path";
import { assert, screenshot, testid, find, waitFor, Key, By } from "../lib/harness.mjs";
import { ready, waitListing, clickRow, press } from "../lib/app.mjs";
import { png, webm } from "../lib/media.mjs";

const kText = "Shopping list\n- bread\n- Käse\n- olives\n";

export async function fixture(tree) {
  const docs = path.join(tree.home, "Documents");
  webm(path.join(docs, "clip.webm"));
  fs.writeFileSync(path.join(docs, "notes.txt"), kText);
  fs.writeFileSync(path.join(docs, "picture.png"), png(640, 400, [40, 90, 200], [250, 170, 60]));
}

// The quick-view window's handle, once the driver sees it.
async function quickViewHandle(driver, main) {
  return driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => h !== main) || false, 120000, "the quick-view window");
}

async function shown(driver) {
  return driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__NOLVO_IPC__.invoke('plugin:window|is_visible', { label: 'quick-view' }).then(done, (e) => done(String(e)));`);
}

// In the quick-view window: waits for the preview of `name` of `kind`, and answers `check` run there.
async function preview(driver, handle, name, kind, check) {
  await driver.switchTo().window(handle);
  const got = await waitFor(driver, `the preview of ${name}`, `
    const q = document.querySelector('[data-testid="quick-view"]');
    if (!q || q.dataset.kind !== arguments[1] || !q.dataset.path.endsWith('/' + arguments[0])) return false;
    return (${check})(q);`, name, kind);
  return got;
}

export async function run(ctx) {
  const docs = path.join(ctx.tree.home, "Documents");
  const driver = await ctx.start();
  await ready(driver);
  const main = await driver.getWindowHandle();
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  await waitListing(driver, docs);

  await clickRow(driver, "notes.txt");
  await press(driver, " ");
  await waitFor(driver, "the quick view to open", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'true'`);
  const handle = await quickViewHandle(driver, main);
  const text = await preview(driver, handle, "notes.txt", "text", `(q) => q.querySelector('[data-testid="quick-view-text"]')?.textContent`);
  assert(text === kText, `the text is shown as written: ${JSON.stringify(text)}`);
  assert((await driver.getTitle()) === "Nolvo File Manager | Quick View", "the window has its title");

  // Down in the main listing: the picture, at its own size.
  await driver.switchTo().window(main);
  await press(driver, Key.ARROW_DOWN);
  const size = await preview(driver, handle, "picture.png", "image",
    `(q) => { const i = q.querySelector('[data-testid="quick-view-image"]'); return i && i.complete && i.naturalWidth && [i.naturalWidth, i.naturalHeight]; }`);
  assert(size[0] === 640 && size[1] === 400, `the whole picture is loaded: ${size}`);
  await screenshot(driver, `${ctx.name}-picture`);

  // Up twice: the video, which plays through the asset protocol.
  await driver.switchTo().window(main);
  await press(driver, Key.ARROW_UP, Key.ARROW_UP);
  const video = await preview(driver, handle, "clip.webm", "video",
    `(q) => { const v = q.querySelector('[data-testid="quick-view-video"]'); return v && v.readyState >= 1 && v.videoWidth && [v.videoWidth, v.videoHeight, v.duration]; }`);
  assert(video[0] === 320 && video[1] === 180 && video[2] > 1.5, `the video's picture and length are known: ${video}`);
  await screenshot(driver, ctx.name);

  // Escape in the quick view hides it; the main window knows.
  await press(driver, Key.ESCAPE);
  await driver.switchTo().window(main);
  await waitFor(driver, "the quick view to close", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'false'`);
  assert((await shown(driver)) === false, "the quick-view window is hidden");
  assert((await driver.getAllWindowHandles()).includes(handle), "the quick-view window is kept, not closed");

  // Space again on another file: the same window comes back with it; Space there hides it.
  await press(driver, Key.ARROW_DOWN);
  await press(driver, " ");
  await waitFor(driver, "the quick view to open again", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'true'`);
  assert((await shown(driver)) === true, "the quick-view window is shown again");
  await preview(driver, handle, "notes.txt", "text", `(q) => !!q.querySelector('[data-testid="quick-view-text"]')`);
  // An arrow in the quick-view window moves the main listing's cursor, and the preview follows.
  await press(driver, Key.ARROW_DOWN);
  await preview(driver, handle, "picture.png", "image", `(q) => !!q.querySelector('[data-testid="quick-view-image"]')`);
  await driver.switchTo().window(main);
  await waitFor(driver, "the cursor on picture.png", `return document.querySelector('[data-testid="row"][data-name="picture.png"][aria-selected="true"]')`);
  await press(driver, " ");
  await waitFor(driver, "Space to close it", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'false'`);
  assert((await shown(driver)) === false, "Space hides the window again");

  // The window's close button (the shell's close) hides it too, and the main window is told.
  await press(driver, " ");
  await waitFor(driver, "the quick view to open once more", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'true'`);
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    window.__NOLVO_IPC__.invoke('plugin:window|close', { label: 'quick-view' }).then(done, done);`);
  await waitFor(driver, "the closed quick view to be released", `return document.querySelector('[data-testid="quick-view-state"]').dataset.open === 'false'`);
  assert((await shown(driver)) === false && (await driver.getAllWindowHandles()).includes(handle), "closing hides the window and keeps it");

  // Ctrl+P: the picture on a page of the "print-view" window, with its Print button.
  await driver.actions().keyDown(Key.CONTROL).sendKeys("p").keyUp(Key.CONTROL).perform();
  const printHandle = await driver.wait(async () => (await driver.getAllWindowHandles()).find((h) => h !== main && h !== handle) || false, 120000, "the print-view window");
  await driver.switchTo().window(printHandle);
  const printed = await waitFor(driver, "the picture on the print page", `
    const i = document.querySelector('[data-testid="print-view"][data-kind="image"] [data-testid="print-image"]');
    const b = document.querySelector('[data-testid="print-button"]');
    return i && i.complete && i.naturalWidth && b && !b.disabled && document.title;`);
  assert(printed === "Nolvo File Manager | Print", `the print page is ready: ${printed}`);
  await screenshot(driver, `${ctx.name}-print`);
}
