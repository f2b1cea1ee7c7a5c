// Two tabs survive a restart of the program.

import fs from "node:fs";
import path from "node:path";
import { assert, find, kWait, screenshot, testid, waitFor, By } from "../lib/harness.mjs";
import { ready, waitListing } from "../lib/app.mjs";

export async function fixture(tree) {
  fs.writeFileSync(path.join(tree.home, "Pictures", "p.png"), "");
}

const tabs = (driver) => driver.executeScript(`
  return [...document.querySelectorAll('[data-testid="tab"]')]
    .map((t) => ({ path: t.dataset.path, active: t.getAttribute("aria-selected") === "true" }));`);

export async function run(ctx) {
  let driver = await ctx.start();
  await ready(driver);
  await waitListing(driver, ctx.tree.home);
  const pictures = path.join(ctx.tree.home, "Pictures");
  await (await find(driver, testid("new-tab"))).click();
  await waitFor(driver, "a second tab", `return document.querySelectorAll('[data-testid="tab"]').length === 2`);
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(pictures)}]`))).click();
  await waitListing(driver, pictures);
  const before = await tabs(driver);
  assert(before.length === 2 && before[1].path === pictures && before[1].active, `two tabs: ${JSON.stringify(before)}`);

  // The interface writes its workspaces file shortly after a change; the restart comes after it.
  const file = path.join(ctx.tree.dataDir, "user-data", "user-workspaces.json");
  await driver.wait(() => fs.existsSync(file) && fs.readFileSync(file, "utf8").includes(JSON.stringify(pictures)), kWait,
                    `waiting for ${file} to name both tabs`);
  driver = await ctx.start();
  await ready(driver);
  await waitFor(driver, "the two tabs back", `return document.querySelectorAll('[data-testid="tab"]').length === 2`);
  await waitListing(driver, pictures);
  const after = await tabs(driver);
  assert(JSON.stringify(after.map((t) => t.path)) === JSON.stringify([ctx.tree.home, pictures]),
         `the same tabs after the restart: ${JSON.stringify(after)}`);
  assert(after[1].active, `the active tab is the same: ${JSON.stringify(after)}`);
  await screenshot(driver, ctx.name);
}
