// Sort by size, then by name; folders stay first.

import fs from "node:fs";
import path from "node:path";
import { assert, find, kWait, screenshot, By } from "../lib/harness.mjs";
import { ready, waitListing, rowNames } from "../lib/app.mjs";

const files = { "b-medium.txt": 2000, "a-large.bin": 50000, "c-small.txt": 10, "D-tiny.md": 1 };

export async function fixture(tree) {
  const dir = path.join(tree.home, "Documents");
  for (const [name, size] of Object.entries(files)) fs.writeFileSync(path.join(dir, name), "x".repeat(size));
  fs.mkdirSync(path.join(dir, "zfolder"));
}

const header = (column) => By.css(`[data-testid="column-header"][data-column="${column}"]`);

async function sortBy(driver, column, direction) {
  for (let i = 0; i < 3; ++i) {
    const h = await find(driver, header(column));
    if ((await h.getAttribute("aria-sort")) === direction) return;
    await h.click();
    await driver.wait(async () => (await (await find(driver, header(column))).getAttribute("aria-sort")) !== "none", kWait);
  }
  throw new Error(`the ${column} column does not sort ${direction}`);
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const dir = path.join(ctx.tree.home, "Documents");
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(dir)}]`))).click();
  await waitListing(driver, dir);

  await sortBy(driver, "size", "descending");
  let names = await rowNames(driver);
  assert(JSON.stringify(names) === JSON.stringify(["zfolder", "a-large.bin", "b-medium.txt", "c-small.txt", "D-tiny.md"]),
         `by size, largest first, folders first: ${names}`);
  await sortBy(driver, "size", "ascending");
  names = await rowNames(driver);
  assert(JSON.stringify(names) === JSON.stringify(["zfolder", "D-tiny.md", "c-small.txt", "b-medium.txt", "a-large.bin"]),
         `by size, smallest first: ${names}`);
  await sortBy(driver, "name", "ascending");
  names = await rowNames(driver);
  assert(JSON.stringify(names) === JSON.stringify(["zfolder", "a-large.bin", "b-medium.txt", "c-small.txt", "D-tiny.md"]),
         `by name, regardless of case: ${names}`);
  await screenshot(driver, ctx.name);
}
