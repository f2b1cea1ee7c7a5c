// Select with the keyboard (arrows, Shift+arrows, Home/End) and with Shift-click.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, Key, By } from "../lib/harness.mjs";
import { ready, waitListing, selectedNames, clickRow, press, pressWith } from "../lib/app.mjs";

const names = ["01.txt", "02.txt", "03.txt", "04.txt", "05.txt", "06.txt"];

export async function fixture(tree) {
  for (const name of names) fs.writeFileSync(path.join(tree.home, "Documents", name), name);
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const dir = path.join(ctx.tree.home, "Documents");
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(dir)}]`))).click();
  await waitListing(driver, dir);

  await clickRow(driver, "02.txt");
  let selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["02.txt"]', `a click selects one: ${selected}`);
  await press(driver, Key.ARROW_DOWN);
  selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["03.txt"]', `Down moves the selection: ${selected}`);
  await pressWith(driver, Key.SHIFT, Key.ARROW_DOWN, Key.ARROW_DOWN);
  selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["03.txt","04.txt","05.txt"]', `Shift+Down extends: ${selected}`);
  await press(driver, Key.HOME);
  selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["01.txt"]', `Home goes to the first: ${selected}`);

  await clickRow(driver, "02.txt");
  await clickRow(driver, "05.txt", Key.SHIFT);
  selected = await selectedNames(driver);
  assert(JSON.stringify(selected) === '["02.txt","03.txt","04.txt","05.txt"]', `Shift-click selects the range: ${selected}`);
  const status = await (await find(driver, testid("status-selection"))).getText();
  assert(status.includes("4"), `the status bar counts the selection: ${status}`);
  await screenshot(driver, ctx.name);
}
