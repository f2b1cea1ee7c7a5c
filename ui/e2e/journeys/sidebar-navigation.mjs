// Open a folder from the sidebar, a folder inside it, then back, forward and up.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, By } from "../lib/harness.mjs";
import { ready, waitListing, openRow } from "../lib/app.mjs";

export async function fixture(tree) {
  const docs = path.join(tree.home, "Documents");
  fs.mkdirSync(path.join(docs, "Projects", "nolvo"), { recursive: true });
  fs.writeFileSync(path.join(docs, "notes.txt"), "notes");
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const docs = path.join(ctx.tree.home, "Documents");
  await waitListing(driver, ctx.tree.home);
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  const shown = await waitListing(driver, docs);
  assert(shown.count === 2, `Documents shows its two entries: ${JSON.stringify(shown)}`);
  await openRow(driver, "Projects");
  await waitListing(driver, path.join(docs, "Projects"));
  await (await find(driver, testid("nav-back"))).click();
  await waitListing(driver, docs);
  await (await find(driver, testid("nav-forward"))).click();
  await waitListing(driver, path.join(docs, "Projects"));
  await (await find(driver, testid("nav-up"))).click();
  await waitListing(driver, docs);
  // Up went to a new place: forward is no longer possible... or still is; back returns to Projects.
  await (await find(driver, testid("nav-back"))).click();
  await waitListing(driver, path.join(docs, "Projects"));
  await screenshot(driver, ctx.name);
}
