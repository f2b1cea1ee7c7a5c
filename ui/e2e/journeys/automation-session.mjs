// The harness itself: WebKitWebDriver drives the main window's own page, whose bridge answers,
// and a picture of the window is saved.

import fs from "node:fs";
import path from "node:path";
import { assert, screenshot } from "../lib/harness.mjs";

export async function fixture(tree) {
  fs.mkdirSync(path.join(tree.home, "Documents", "inside"));
  fs.writeFileSync(path.join(tree.home, "Documents", "a.txt"), "a");
}

export async function run(ctx) {
  const driver = await ctx.start();
  const url = await driver.getCurrentUrl();
  assert(url.startsWith("nolvo://app/"), `the session drives our own page, not ${url}`);
  const listing = await driver.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    __NOLVO_IPC__.invoke("read_dir", { path: arguments[0] }).then(
      (v) => done(v.entries.map((e) => e.name).sort()), (e) => done("error: " + e));`,
    path.join(ctx.tree.home, "Documents"));
  assert(JSON.stringify(listing) === '["a.txt","inside"]', `read_dir through the bridge: ${JSON.stringify(listing)}`);
  const rect = await driver.manage().window().getRect();
  assert(rect.width >= 500 && rect.height >= 300, `the window is shown: ${JSON.stringify(rect)}`);
  await screenshot(driver, ctx.name);
}
