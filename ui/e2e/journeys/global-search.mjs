// Global search: the first-run choice of what to index, a scan of 20,000 files, a name thousands
// hold shown a screenful at a time with more asked when scrolled, a misspelt name
// found among the first hits and revealed in its folder, a file renamed in the window found by
// its new name without a scan and no longer by its old one (its folder still found), a hit's
// context menu copying its path and sending another hit to the trash, a scan cancelled while it
// is held, said so by the status, and a hit renamed in place with F2.

import fs from "node:fs";
import path from "node:path";
import { spawnSync } from "node:child_process";
import { assert, find, screenshot, testid, waitFor, By, Key } from "../lib/harness.mjs";
import { ready, waitListing, selectedNames, press, pressWith } from "../lib/app.mjs";

const kFolders = 100;
const kFilesPerFolder = 200;

const corpus = (tree) => path.join(tree.home, "Projects", "corpus");
const target = (tree) => path.join(corpus(tree), "d057", "quarterly_report.docx");
const gate = (tree) => path.join(tree.root, "gate-open");

export async function fixture(tree) {
  for (let d = 0; d < kFolders; d++) {
    const dir = path.join(corpus(tree), `d${String(d).padStart(3, "0")}`);
    fs.mkdirSync(dir, { recursive: true });
    for (let f = 0; f < kFilesPerFolder; f++) fs.closeSync(fs.openSync(path.join(dir, `entry-${d}-${f}.dat`), "w"));
  }
  // The one to find (its name takes the place of one of the 20,000), beside names close to it.
  fs.rmSync(path.join(corpus(tree), "d057", "entry-57-0.dat"));
  fs.writeFileSync(target(tree), "figures");
  fs.rmSync(path.join(corpus(tree), "d012", "entry-12-0.dat"));
  fs.writeFileSync(path.join(corpus(tree), "d012", "quarry_notes.txt"), "stones");
  fs.writeFileSync(gate(tree), "");
}

async function status(driver) {
  return driver.executeScript(`
    const s = document.querySelector('[data-testid="search-status"]');
    const text = document.querySelector('[data-testid="search-state-text"]');
    return s && { phase: s.dataset.phase, count: Number(s.dataset.count), outcome: s.dataset.outcome,
                  started: s.dataset.scanStarted, text: text ? text.textContent.trim() : '' };`);
}

async function waitStatus(driver, description, test) {
  return waitFor(driver, description, `
    const s = document.querySelector('[data-testid="search-status"]');
    const text = document.querySelector('[data-testid="search-state-text"]');
    if (!s) return null;
    const st = { phase: s.dataset.phase, count: Number(s.dataset.count), outcome: s.dataset.outcome,
                 started: s.dataset.scanStarted, text: text ? text.textContent.trim() : '' };
    return (${test})(st) && st;`);
}

// Ctrl+Shift+F, both modifiers held down while F is pressed.
async function searchKey(driver) {
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("f").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
}

// Types into the search field (opened with Ctrl+Shift+F) and waits for the answer to that text.
async function searchFor(driver, text) {
  await searchKey(driver);
  await waitFor(driver, "the search field to take the focus",
                `return document.activeElement && document.activeElement.dataset.testid === "search-input"`);
  await press(driver, text);
  return waitFor(driver, `the hits of ${text}`, `
    const l = document.querySelector('[data-testid="search-hits"]');
    if (!l || l.dataset.answered !== arguments[0] || l.dataset.busy !== "false") return null;
    return [...document.querySelectorAll('[data-testid="search-hit"]')].map((h) => ({
      path: h.dataset.path, marked: [...h.querySelectorAll('mark')].map((m) => m.textContent) }));`, text);
}

export async function run(ctx) {
  const { tree } = ctx;
  const driver = await ctx.start({ NOLVO_GTK_GATE_PATH: corpus(tree), NOLVO_GTK_GATE_FILE: gate(tree) });
  await ready(driver);

  // First run: nothing indexed, the choice of what to index is offered.
  await searchKey(driver);
  await find(driver, testid("search-setup-panel"));
  // The panel shows before the first status is in: waited for, not read once.
  const first = await waitStatus(driver, "the first status", `(s) => s.text !== ""`);
  assert(first.count === 0 && first.text.includes("Nothing is indexed yet"), `first run says so: ${JSON.stringify(first)}`);
  await screenshot(driver, `${ctx.name}-first-run`);
  const homeBox = await find(driver, By.css(`[data-testid="search-root-option"][data-path=${JSON.stringify(tree.home)}]`));
  if (await homeBox.isSelected()) await homeBox.click();
  const add = await find(driver, testid("search-add-folder"));
  await add.click();
  await press(driver, corpus(tree));
  await waitFor(driver, "the folder typed", `return document.activeElement.value === arguments[0]`, corpus(tree));
  await press(driver, Key.ENTER);
  const corpusBox = await find(driver, By.css(`[data-testid="search-root-option"][data-path=${JSON.stringify(corpus(tree))}]`));
  await driver.wait(() => corpusBox.isSelected(), 30000, "the added folder chosen");
  assert(!(await homeBox.isSelected()), "home is not chosen");
  await (await find(driver, testid("search-start"))).click();

  // 20,000 files and 100 folders indexed.
  const scanned = await waitStatus(driver, "the first scan to end",
                                   `(s) => s.phase === "idle" && s.outcome === "completed" && s.count > 0`);
  assert(scanned.count === kFolders * kFilesPerFolder + kFolders, `every entry indexed: ${JSON.stringify(scanned)}`);
  assert(scanned.text.includes("20,100 items indexed"), `the status counts them: ${scanned.text}`);

  // A name that thousands hold: a screenful and a margin are asked for and only the rows in
  // sight are in the page; scrolled to the end, more come, in place.
  const many = await searchFor(driver, "entry");
  assert(many.length > 10 && many.length < 40, `only the rows in sight: ${many.length}`);
  const countText = () => driver.executeScript(`return document.querySelector('[data-testid="search-count"]').textContent.trim()`);
  assert((await countText()) === "40+ hits", `a cut answer says so: ${await countText()}`);
  await driver.executeScript(`const l = document.querySelector('[data-testid="search-hits"]'); l.scrollTop = l.scrollHeight;`);
  await waitFor(driver, "more hits", `return document.querySelector('[data-testid="search-count"]').textContent.trim() === "80+ hits"`);
  const moreRows = await driver.executeScript(`
    const rows = [...document.querySelectorAll('[data-testid="search-hit"]')];
    return { count: rows.length, last: Math.max(...rows.map((r) => Number(r.dataset.index))) };`);
  assert(moreRows.count < 45 && moreRows.last >= 39, `the rows in sight after scrolling: ${JSON.stringify(moreRows)}`);
  await screenshot(driver, `${ctx.name}-many`);
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, Key.BACK_SPACE);

  // A misspelt name: the file is among the first three hits, its name marked.
  const hits = await searchFor(driver, "quartely");
  const at = hits.findIndex((h) => h.path === target(tree));
  assert(at >= 0 && at < 3, `the file among the first three: ${JSON.stringify(hits.slice(0, 5))}`);
  assert(JSON.stringify(hits[at].marked) === '["quarterly"]', `the matching word marked: ${hits[at].marked}`);

  // Folders only: the file goes; files only: it stays.
  await (await find(driver, By.css('[data-testid="search-kind"][data-kind="folders"]'))).click();
  await waitFor(driver, "folders only", `return !document.querySelector('[data-testid="search-hit"][data-kind="file"]') &&
    document.querySelector('[data-testid="search-hits"]').dataset.busy === "false"`);
  await (await find(driver, By.css('[data-testid="search-kind"][data-kind="all"]'))).click();

  // Reveal: its folder opens with the file selected.
  const hit = await find(driver, By.css(`[data-testid="search-hit"][data-path=${JSON.stringify(target(tree))}]`));
  await hit.click();
  await (await hit.findElement(By.css('[data-testid="search-reveal"]'))).click();
  await waitListing(driver, path.dirname(target(tree)));
  await waitFor(driver, "the file selected", `
    return [...document.querySelectorAll('[data-testid="row"][aria-selected="true"]')].map((r) => r.dataset.name).join() === "quarterly_report.docx";`);
  assert(JSON.stringify(await selectedNames(driver)) === '["quarterly_report.docx"]', "only the revealed file is selected");

  // Renamed in the window: found by its new name, with no scan between.

  await press(driver, Key.F2);
  await waitFor(driver, "the rename box", `return document.activeElement && document.activeElement.dataset.testid === "rename-input"`);
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, "annual_forecast.docx");
  await waitFor(driver, "the new name typed", `return document.activeElement.value === "annual_forecast.docx"`);
  await press(driver, Key.ENTER);
  const renamed = path.join(path.dirname(target(tree)), "annual_forecast.docx");
  await driver.wait(() => fs.existsSync(renamed), 30000, "the rename on disk");
  const found = await driver.wait(async () => {
    const h = await searchFor(driver, "forecast");
    if (h.some((x) => x.path === renamed)) return h;
    await pressWith(driver, Key.CONTROL, "a");
    await press(driver, Key.BACK_SPACE);
    return false;
  }, 60000, "the renamed file found by its new name");
  assert(found[0].path === renamed, `the renamed file first: ${JSON.stringify(found.slice(0, 3))}`);
  // A short answer's list does not scroll: the rows kept for the next answers are out of sight.
  const fits = await driver.executeScript(`const l = document.querySelector('[data-testid="search-hits"]');
    const rowH = document.querySelector('[data-testid="search-hit"]').getBoundingClientRect().height;
    const need = Number(l.getAttribute('aria-rowcount')) * rowH;
    return l.scrollHeight <= Math.max(l.clientHeight, Math.ceil(need)) || [l.scrollHeight, l.clientHeight, need];`);
  assert(fits === true, `the list of ${found.length} hits scrolls no further than its hits: ${JSON.stringify(fits)}`);
  // The hit's icon is its kind's drawing, not a box filled with the row's colour.
  const icon = await driver.executeScript(`const i = document.querySelector('[data-testid="search-hit"] .small-icon');
    const fill = getComputedStyle(i).backgroundColor;
    return { path: i.querySelector('svg path')?.getAttribute('d')?.length ?? 0, fill };`);
  assert(icon.path > 0 && /rgba\(0, 0, 0, 0\)|transparent/.test(icon.fill), `the hit's icon: ${JSON.stringify(icon)}`);
  const afterRename = await status(driver);
  assert(afterRename.phase === "idle" && afterRename.started === scanned.started && scanned.started,
         `no scan ran: ${JSON.stringify(afterRename)} after ${JSON.stringify(scanned)}`);

  // The menu of a hit: "Copy path" puts its path on the clipboard other programs read.
  const hitRow = (p) => By.css(`[data-testid="search-hit"][data-path=${JSON.stringify(p)}]`);
  await driver.actions().contextClick(await find(driver, hitRow(renamed))).perform();
  await waitFor(driver, "the hit's menu with the system's part", `
    return document.querySelector('[data-testid="menu-copy-path"]') && document.querySelector('[data-testid="menu-properties"]') &&
      !document.querySelector('[data-testid="menu-system-loading"]');`);
  const menuIds = await driver.executeScript(`return [...document.querySelectorAll('[data-testid^="menu-"]')].map((b) => b.dataset.testid.slice(5));`);
  for (const id of ["open", "open-with", "reveal", "cut", "copy", "delete", "delete-for-good", "compress"])
    assert(menuIds.includes(id), `the hit's menu offers ${id}: ${menuIds}`);
  assert(!menuIds.includes("paste") && !menuIds.includes("new-folder"), `no folder entries for a hit: ${menuIds}`);
  assert(menuIds.includes("rename"), `a hit can be renamed: ${menuIds}`);
  await screenshot(driver, `${ctx.name}-hit-menu`);
  await (await find(driver, testid("menu-copy-path"))).click();
  await driver.wait(() => {
    const r = spawnSync("xclip", ["-selection", "clipboard", "-o"], { env: { ...process.env, DISPLAY: ctx.display }, encoding: "utf8" });
    return r.status === 0 && r.stdout === renamed;
  }, 30000, "the hit's path on the clipboard");

  // The old name is gone from the index, which holds as many items as the scan left (the
  // renamed file's folder kept its own), and the folder is still found.
  const clearSearch = async () => {
    await searchKey(driver);
    await waitFor(driver, "the search field to take the focus",
                  `return document.activeElement && document.activeElement.dataset.testid === "search-input"`);
    await pressWith(driver, Key.CONTROL, "a");
    await press(driver, Key.BACK_SPACE);
  };
  await clearSearch();
  const oldName = await searchFor(driver, "quarterly");
  assert(!oldName.some((h) => h.path === target(tree)), `the old name is not found: ${JSON.stringify(oldName.slice(0, 3))}`);
  assert(afterRename.count === scanned.count, `one item renamed, none added or lost: ${afterRename.count} after ${scanned.count}`);
  await clearSearch();
  const folderHits = await searchFor(driver, "d057");
  assert(folderHits.some((h) => h.path === path.dirname(target(tree))), `the folder still found: ${JSON.stringify(folderHits.slice(0, 3))}`);

  // "Move to trash" from a hit's menu: the file goes to the trash and leaves the hits.
  await clearSearch();
  const notes = path.join(corpus(tree), "d012", "quarry_notes.txt");
  const quarry = await searchFor(driver, "quarry");
  assert(quarry.some((h) => h.path === notes), `the notes found: ${JSON.stringify(quarry.slice(0, 3))}`);
  await driver.actions().contextClick(await find(driver, hitRow(notes))).perform();
  await (await find(driver, testid("menu-delete"))).click();
  const trashed = path.join(tree.env.XDG_DATA_HOME, "Trash", "files", "quarry_notes.txt");
  await driver.wait(() => !fs.existsSync(notes) && fs.existsSync(trashed), 30000, "the notes in the trash");
  await waitFor(driver, "the trashed hit to leave the list", `return !document.querySelector(arguments[0])`,
                `[data-testid="search-hit"][data-path=${JSON.stringify(notes)}]`);
  // The index was told: it holds one item fewer, with no scan run.
  const afterTrash = await waitStatus(driver, "the index to lose the trashed file",
                                      `(s) => s.phase === "idle" && s.count === ${afterRename.count - 1}`);
  assert(afterTrash.started === scanned.started, `no scan ran for the trash: ${JSON.stringify(afterTrash)}`);


  // A scan held at its first folder, cancelled: the status says so and the index stays.
  await press(driver, Key.ESCAPE);
  await (await find(driver, By.css('[data-testid="sidebar-item"][data-kind="home"]'))).click();
  await waitListing(driver, tree.home);
  fs.rmSync(gate(tree));
  await searchKey(driver);
  await (await find(driver, testid("search-rescan"))).click();
  await waitStatus(driver, "the scan to run", `(s) => s.phase === "scanning"`);
  await (await find(driver, testid("search-cancel"))).click();
  const canceling = await waitStatus(driver, "the cancel to be taken", `(s) => s.phase === "canceling"`);
  assert(canceling.text === "Cancelling the scan…", `the cancel is said: ${canceling.text}`);
  fs.writeFileSync(gate(tree), "");
  const ended = await waitStatus(driver, "the scan to end cancelled", `(s) => s.phase === "idle" && s.outcome === "canceled"`);
  assert(ended.count === afterTrash.count, `the index kept its entries: ${JSON.stringify(ended)}`);
  assert(ended.text.includes("The last scan was cancelled"), `the status says it was cancelled: ${ended.text}`);
  // The cancelled scan left the index as it was: the renamed file is still found.
  const again = await searchFor(driver, "forecast");
  assert(again[0] && again[0].path === renamed, `still found after the cancel: ${JSON.stringify(again.slice(0, 3))}`);

  // F2 on a hit: renamed in a box over its row, on disk, and the row shows the new path.
  await (await find(driver, hitRow(renamed))).click();
  await press(driver, Key.F2);
  await waitFor(driver, "the rename box over the hit", `return document.activeElement && document.activeElement.dataset.testid === "rename-input" &&
    document.activeElement.value === "annual_forecast.docx"`);
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, "forecast final.docx");
  await waitFor(driver, "the hit's new name typed", `return document.activeElement.value === "forecast final.docx"`);
  await screenshot(driver, `${ctx.name}-hit-rename`);
  await press(driver, Key.ENTER);
  const final = path.join(path.dirname(renamed), "forecast final.docx");
  await driver.wait(() => fs.existsSync(final) && !fs.existsSync(renamed), 30000, "the hit renamed on disk");
  await find(driver, hitRow(final));
  await waitFor(driver, "the old path gone from the hits, the keys back on them", `
    return !document.querySelector(arguments[0]) && document.activeElement && document.activeElement.closest('[data-testid="search-hits"]')`,
                `[data-testid="search-hit"][data-path=${JSON.stringify(renamed)}]`);
  await screenshot(driver, ctx.name);
}
