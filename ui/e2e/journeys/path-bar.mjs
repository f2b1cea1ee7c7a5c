// Type a path in the path bar and go there; a wrong path says so and the listing stays.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, Key } from "../lib/harness.mjs";
import { ready, waitListing, listing, typePath } from "../lib/app.mjs";

export async function fixture(tree) {
  fs.mkdirSync(path.join(tree.home, "Music", "Albums", "Blue"), { recursive: true });
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  await waitListing(driver, ctx.tree.home);
  const target = path.join(ctx.tree.home, "Music", "Albums");
  await typePath(driver, target);
  const shown = await waitListing(driver, target);
  assert(shown.count === 1, `Albums shows Blue: ${JSON.stringify(shown)}`);

  const wrong = path.join(ctx.tree.home, "No such folder");
  await typePath(driver, wrong);
  const error = await find(driver, testid("path-error"));
  const text = await error.getText();
  assert(text.includes(wrong), `the wrong path is said in words, naming it: ${text}`);
  const still = await listing(driver);
  assert(still.path === target, `the listing stays where it was: ${JSON.stringify(still)}`);
  await screenshot(driver, ctx.name);
}
