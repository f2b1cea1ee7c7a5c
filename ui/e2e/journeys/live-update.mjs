// A file made by another process appears without a refresh, and the selection stays.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, By } from "../lib/harness.mjs";
import { ready, waitListing, selectedNames, clickRow, row } from "../lib/app.mjs";

export async function fixture(tree) {
  for (const name of ["alpha.txt", "beta.txt"]) fs.writeFileSync(path.join(tree.home, "Documents", name), name);
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const dir = path.join(ctx.tree.home, "Documents");
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(dir)}]`))).click();
  const before = await waitListing(driver, dir);
  await clickRow(driver, "beta.txt");
  execFileSync("sh", ["-c", 'printf new > "$1"', "sh", path.join(dir, "gamma.txt")]);
  await find(driver, row("gamma.txt"));
  const after = await waitListing(driver, dir);
  assert(after.count === before.count + 1, `one more entry: ${JSON.stringify(after)}`);
  const selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["beta.txt"]', `the selection stays: ${selected}`);
  await screenshot(driver, ctx.name);
}
