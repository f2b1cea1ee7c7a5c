// "This computer": the machine's root drive with its file system and a free figure that agrees
// with statvfs (df), no WSL entry and nothing said wrong about it, "Connect to server..." saying
// the native side's refusal in plain words; then a folder of 50 sub-folders whose sizes fill in
// and agree with du -sb.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, waitFor, By } from "../lib/harness.mjs";
import { ready, waitListing, typePath } from "../lib/app.mjs";

const kFolders = 50;
const sized = (tree) => path.join(tree.home, "Documents", "sized");

export async function fixture(tree) {
  for (let i = 0; i < kFolders; i++) {
    const dir = path.join(sized(tree), `part-${String(i).padStart(2, "0")}`);
    fs.mkdirSync(path.join(dir, "inner"), { recursive: true });
    fs.writeFileSync(path.join(dir, "a.bin"), Buffer.alloc(1000 * i + 7, 1));
    fs.writeFileSync(path.join(dir, "inner", "b.bin"), Buffer.alloc(313 * i, 2));
  }
}

const df = (field) => Number(execFileSync("df", ["-B1", `--output=${field}`, "/"], { encoding: "utf8" }).trim().split("\n")[1]);

export async function run(ctx) {
  const { tree } = ctx;
  const driver = await ctx.start();
  await ready(driver);

  await (await find(driver, testid("sidebar-computer"))).click();
  await find(driver, testid("computer-view"));
  const root = await (await find(driver, By.css('[data-testid="drive-card"][data-path="/"]'))).getAttribute("data-path");
  assert(root === "/", "the root drive is listed");
  const card = await driver.executeScript(`
    const c = document.querySelector('[data-testid="drive-card"][data-path="/"]');
    return { free: Number(c.dataset.free), total: Number(c.dataset.total), fs: c.dataset.fs,
             text: c.querySelector('[data-testid="drive-free"]').textContent };`);
  const total = df("size");
  assert(card.total === total, `total as statvfs says: ${card.total} vs ${total}`);
  // Other programs write while the journey runs: the free figure agrees within 1% of the disk.
  const free = df("avail");
  assert(Math.abs(card.free - free) <= total / 100, `free as statvfs says: ${card.free} vs ${free}`);
  const fsType = execFileSync("findmnt", ["-no", "FSTYPE", "/"], { encoding: "utf8" }).trim();
  assert(card.fs === fsType, `file system ${card.fs} vs ${fsType}`);
  assert(/ free of /.test(card.text), `free space said: ${card.text}`);
  const wsl = await (await find(driver, testid("wsl-none"))).getText();
  assert(wsl === "No WSL distribution is installed on this computer.", `no WSL said plainly: ${wsl}`);
  assert((await driver.findElements(By.css('[data-testid="computer-view"] [role="alert"]'))).length === 0, "nothing said wrong");

  // Connecting a share: the native side's words, in a sentence.
  await (await find(driver, testid("connect-server"))).click();
  await (await find(driver, testid("connect-host"))).sendKeys("127.0.0.1");
  await (await find(driver, testid("connect-path"))).sendKeys("public");
  await (await find(driver, testid("connect-submit"))).click();
  const refusal = await (await find(driver, testid("connect-error"))).getText();
  assert(refusal.startsWith("The server could not be connected: ") && /net use/.test(refusal), `the refusal said: ${refusal}`);
  await screenshot(driver, `${ctx.name}-computer`);

  // Sizes of 50 folders: each as du -sb counts it, less the folders' own entries (du counts
  // those too; a folder's size is what its files hold).
  await typePath(driver, sized(tree));
  await waitListing(driver, sized(tree));
  const want = {};
  for (let i = 0; i < kFolders; i++) {
    const name = `part-${String(i).padStart(2, "0")}`;
    const dir = path.join(sized(tree), name);
    const du = Number(execFileSync("du", ["-sb", dir], { encoding: "utf8" }).split("\t")[0]);
    const own = fs.statSync(dir).size + fs.statSync(path.join(dir, "inner")).size;
    want[name] = du - own;
    assert(want[name] === 1000 * i + 7 + 313 * i, `du and the fixture agree for ${name}`);
  }
  const got = await waitFor(driver, "every folder's size", `
    const out = {};
    for (const r of document.querySelectorAll('[data-testid="row"]')) {
      const cell = r.querySelector('[data-bytes]');
      if (!cell) return null;
      out[r.dataset.name] = Number(cell.dataset.bytes);
    }
    const names = Object.keys(out);
    return names.length > 0 && names.every((n) => out[n] > 0) && out;`);
  const shownNames = Object.keys(got);
  assert(shownNames.length >= 20, `rows in view: ${shownNames.length}`);
  for (const n of shownNames) assert(got[n] === want[n], `${n}: ${got[n]} vs ${want[n]}`);

  // The switch: off shows item counts only, on brings the sizes back.
  await (await find(driver, testid("toggle-folder-sizes"))).click();
  const counts = await waitFor(driver, "item counts in place of sizes", `
    const cells = [...document.querySelectorAll('[data-testid="row"] .c-size')];
    return cells.length > 0 && cells.every((c) => !c.dataset.bytes) && cells.map((c) => c.textContent.trim());`);
  assert(counts.every((c) => c === "2 items"), `counts shown: ${counts.slice(0, 3)}`);
  await (await find(driver, testid("toggle-folder-sizes"))).click();
  await waitFor(driver, "the sizes back", `
    const r = document.querySelector('[data-testid="row"][data-name="part-03"] [data-bytes]');
    return r && Number(r.dataset.bytes) === arguments[0];`, want["part-03"]);
  await screenshot(driver, ctx.name);
}
