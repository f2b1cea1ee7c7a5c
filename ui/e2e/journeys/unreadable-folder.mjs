// An unreadable folder says why in the pane.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, Key } from "../lib/harness.mjs";
import { ready, waitListing, typePath } from "../lib/app.mjs";

export async function fixture(tree) {
  const dir = path.join(tree.home, "Locked");
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, "secret.txt"), "s");
  fs.chmodSync(dir, 0o000);
  const undo = tree.remove;
  tree.remove = () => { fs.chmodSync(dir, 0o700); undo(); };
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  await waitListing(driver, ctx.tree.home);
  const dir = path.join(ctx.tree.home, "Locked");
  await typePath(driver, dir);
  await waitListing(driver, dir, "error");
  const text = await (await find(driver, testid("listing-error"))).getText();
  assert(/permission|denied|access/i.test(text), `the pane says why: ${text}`);
  await screenshot(driver, ctx.name);
}
