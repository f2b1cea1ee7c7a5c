// Drag and drop and long jobs. A file dragged onto a folder row moves there, and with Ctrl held
// is copied (the target highlighted with the effect); files dropped from another program (as the
// shell's drop target delivers them) are copied, a link from a browser is downloaded (here refused); a folder of 2,000 files is copied and the job
// watched to its end; a long copy is cancelled halfway, leaving no half-written file under a
// final name. Ends by comparing the folders with what they must hold.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, waitFor, Key, By } from "../lib/harness.mjs";
import { ready, waitListing, clickRow, nextJobEnded, openRow, pressWith, row } from "../lib/app.mjs";
import { expectTree } from "../lib/tree.mjs";

const kBulk = 2000;
const kBig = 1 << 20;

const docsOf = (tree) => path.join(tree.home, "Documents");

export async function fixture(tree) {
  const docs = docsOf(tree);
  fs.writeFileSync(path.join(docs, "move-me.txt"), "moved");
  fs.writeFileSync(path.join(docs, "copy-me.txt"), "copied");
  fs.mkdirSync(path.join(docs, "Projects"));
  fs.mkdirSync(path.join(docs, "Backup"));
  fs.mkdirSync(path.join(docs, "bulk"));
  for (let i = 0; i < kBulk; i++) fs.writeFileSync(path.join(docs, "bulk", `f${String(i).padStart(4, "0")}.txt`), `${i}`);
  fs.mkdirSync(path.join(docs, "Big"));
  for (const name of ["a.bin", "b.bin", "c.bin"]) fs.writeFileSync(path.join(docs, "Big", name), Buffer.alloc(kBig, name.charCodeAt(0)));
  fs.mkdirSync(path.join(tree.root, "elsewhere"));
  fs.writeFileSync(path.join(tree.root, "elsewhere", "dropped.txt"), "from another program");
}

// Presses on row `from`, moves over row `to` in steps (with `key` held from the middle on),
// checks the highlighted target and its effect, and drops.
async function dragRow(driver, ctx, from, to, key, effect, shot) {
  const source = await find(driver, row(from));
  const target = await find(driver, row(to));
  let actions = driver.actions().move({ origin: source }).press();
  for (let i = 1; i <= 4; i++) actions = actions.move({ origin: source, x: 0, y: 6 * i });
  if (key) actions = actions.keyDown(key);
  actions = actions.move({ origin: target, x: -10, y: 0 }).move({ origin: target });
  await actions.perform();
  const shown = await waitFor(driver, `the drop target ${to}`, `
    const t = document.querySelector('[data-testid="drop-target"]');
    const g = document.querySelector('[data-testid="drag-ghost"]');
    return t && g && { path: t.dataset.path, effect: t.dataset.effect, ghost: g.textContent.trim() };`);
  assert(shown.path === path.join(docsOf(ctx.tree), to) && shown.effect === effect, `the target is highlighted: ${JSON.stringify(shown)}`);
  if (shot) await screenshot(driver, shot);
  let end = driver.actions().release();
  if (key) end = end.keyUp(key);
  await end.perform();
}

export async function run(ctx) {
  const docs = docsOf(ctx.tree);
  const backup = path.join(docs, "Backup");
  // The copy of c.bin into Backup waits until it is cancelled.
  const driver = await ctx.start({ NOLVO_GTK_HOLD_COPY_PATH: path.join(backup, "Big", "c.bin") });
  await ready(driver);
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  await waitListing(driver, docs);

  // Onto a folder row: moved (one volume); with Ctrl held: copied.
  await dragRow(driver, ctx, "move-me.txt", "Projects", null, "move", `${ctx.name}-drag`);
  assert(await nextJobEnded(driver) === "done", "the move ends well");
  await waitFor(driver, "move-me.txt to leave the listing", `return !document.querySelector('[data-testid="row"][data-name="move-me.txt"]')`);
  await dragRow(driver, ctx, "copy-me.txt", "Projects", Key.CONTROL, "copy");
  assert(await nextJobEnded(driver) === "done", "the copy ends well");

  // Dropped from another program over the Projects row, as the shell reports it (the pointer in
  // physical pixels): copied there, the original left in place.
  const dropped = path.join(ctx.tree.root, "elsewhere", "dropped.txt");
  await driver.executeScript(`
    const r = document.querySelector('[data-testid="row"][data-name="Projects"]').getBoundingClientRect();
    const s = window.devicePixelRatio || 1;
    const position = { x: (r.left + 40) * s, y: (r.top + r.height / 2) * s };
    window.__NOLVO_IPC__.event("shell://drag-enter", { paths: [arguments[0]], position });
    window.__NOLVO_IPC__.event("shell://drag-over", { position });
    window.__NOLVO_IPC__.event("shell://drag-drop", { paths: [arguments[0]], position });`, dropped);
  assert(await nextJobEnded(driver) === "done", "the dropped file's copy ends well");

  // A link dropped from a browser is downloaded into the folder under it; this one names a host
  // the program may not reach, and says so in plain words.
  await driver.executeScript(`
    const r = document.querySelector('[data-testid="row"][data-name="Projects"]').getBoundingClientRect();
    const s = window.devicePixelRatio || 1;
    const position = { x: (r.left + 40) * s, y: (r.top + r.height / 2) * s };
    const urls = ["http://127.0.0.1:9/photo.jpg"];
    window.__NOLVO_IPC__.event("app://url-drag-enter", { urls, position });
    window.__NOLVO_IPC__.event("shell://drag-drop", { paths: [], position });
    window.__NOLVO_IPC__.event("app://url-drop", { urls, position });`);
  const refusal = await waitFor(driver, "the download's refusal", `
    const n = [...document.querySelectorAll('[data-testid="notice"]')].map((e) => e.textContent).find((t) => t.includes("photo.jpg"));
    return n || false;`);
  assert(refusal.includes("could not be downloaded: Access denied: target host is not allowed"), `the refusal is said: ${refusal}`);

  // 2,000 files copied with the clipboard; the job runs to its end.
  await clickRow(driver, "bulk");
  await pressWith(driver, Key.CONTROL, "c");
  await openRow(driver, "Backup");
  await waitListing(driver, backup);
  await pressWith(driver, Key.CONTROL, "v");
  assert(await nextJobEnded(driver) === "done", "the copy of 2,000 files ends well");
  await find(driver, row("bulk"));
  assert(fs.readdirSync(path.join(backup, "bulk")).length === kBulk, "all 2,000 files are there");
  await screenshot(driver, `${ctx.name}-bulk`);

  // A long copy cancelled halfway: while c.bin is being copied.
  await driver.actions().keyDown(Key.ALT).sendKeys(Key.ARROW_LEFT).keyUp(Key.ALT).perform();
  await waitListing(driver, docs);
  await clickRow(driver, "Big");
  await pressWith(driver, Key.CONTROL, "c");
  await openRow(driver, "Backup");
  await waitListing(driver, backup);
  await pressWith(driver, Key.CONTROL, "v");
  // Two of the three files done (the copy goes in name order), the third held.
  await waitFor(driver, "the copy to reach c.bin", `
    const jobs = document.querySelectorAll('[data-testid="job"]');
    const last = jobs[jobs.length - 1];
    return last && last.dataset.state === 'running' && Number(last.dataset.percent) >= 66;`);
  await screenshot(driver, `${ctx.name}-cancel`);
  await (await find(driver, By.css('[data-testid="job"]:last-child [data-testid="job-cancel"]'))).click();
  assert(await nextJobEnded(driver) === "cancelled", "the copy stops as cancelled");
  const summary = await (await find(driver, By.css('[data-testid="job"]:last-child [data-testid="job-summary"]'))).getText();
  assert(summary.startsWith("Cancelled"), `the summary says so: ${summary}`);

  // Nothing half written under a final name: what is there is whole.
  const copied = fs.existsSync(path.join(backup, "Big")) ? fs.readdirSync(path.join(backup, "Big")) : [];
  assert(!copied.includes("c.bin"), `no c.bin under its final name: ${copied}`);
  for (const name of copied) {
    const got = fs.readFileSync(path.join(backup, "Big", name));
    assert(got.equals(fs.readFileSync(path.join(docs, "Big", name))), `${name} is whole`);
  }
  await screenshot(driver, ctx.name);

  const bulk = Array.from({ length: kBulk }, (_, i) => `f${String(i).padStart(4, "0")}.txt=${i}`);
  const big = ["a.bin", "b.bin", "c.bin"].map((n) => `Big/${n}=<${kBig} bytes>`);
  expectTree(docs, [
    "copy-me.txt=copied", "Projects/", "Projects/move-me.txt=moved", "Projects/copy-me.txt=copied",
    "Projects/dropped.txt=from another program",
    "bulk/", ...bulk.map((l) => `bulk/${l}`), "Big/", ...big,
    "Backup/", "Backup/bulk/", ...bulk.map((l) => `Backup/bulk/${l}`),
    ...(fs.existsSync(path.join(backup, "Big")) ? ["Backup/Big/"] : []),
    ...copied.map((n) => `Backup/Big/${n}=<${kBig} bytes>`),
  ]);
  expectTree(path.dirname(dropped), ["dropped.txt=from another program"]);
}
