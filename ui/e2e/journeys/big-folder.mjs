// A folder of 100,000 entries opens and scrolls to its end.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, waitFor, Key } from "../lib/harness.mjs";
import { ready, waitListing, row, press, typePath } from "../lib/app.mjs";

export const kEntries = 100000;
const name = (i) => `entry-${String(i).padStart(6, "0")}.txt`;

export async function fixture(tree) {
  const dir = path.join(tree.home, "big");
  fs.mkdirSync(dir);
  for (let i = 0; i < kEntries; ++i) fs.closeSync(fs.openSync(path.join(dir, name(i)), "w"));
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const dir = path.join(ctx.tree.home, "big");
  await typePath(driver, dir);
  const shown = await waitListing(driver, dir);
  assert(shown.count === kEntries, `all entries: ${JSON.stringify(shown)}`);
  const domRows = await driver.executeScript(`return document.querySelectorAll('[data-testid="row"]').length`);
  assert(domRows < 500, `only the visible rows are in the page: ${domRows}`);
  await (await find(driver, row(name(0)))).click();
  await press(driver, Key.END);
  const last = await find(driver, row(name(kEntries - 1)));
  assert(await last.isDisplayed(), "the last entry is shown");
  // The last row can be in view a frame before the scroll position settles at the end.
  await waitFor(driver, "the list to be scrolled to its end", `
    const s = document.querySelector('[data-testid="listing-scroll"]');
    return s.scrollTop + s.clientHeight >= s.scrollHeight - 2;`);
  // Icons are asked once per type: the folders of home and the one type here, not per row.
  await waitFor(driver, "an icon answered", `return Number(document.querySelector('[data-testid="app"]').dataset.iconCalls) >= 1`);
  const iconCalls = await driver.executeScript(`return Number(document.querySelector('[data-testid="app"]').dataset.iconCalls)`);
  assert(iconCalls >= 1 && iconCalls <= 3, `system icon calls: ${iconCalls}`);
  // Back home and forward again: the folder's first rows are shown while the rest is on its way
  // (they come ahead of the listing), then the whole listing.
  await (await find(driver, testid("nav-back"))).click();
  await waitListing(driver, ctx.tree.home);
  await driver.executeScript(`
    window.__firstRows = null;
    const seen = () => {
      const l = document.querySelector('[data-testid="listing"]');
      const rows = document.querySelectorAll('[data-testid="row"][data-name^="entry-"]');
      if (l && l.dataset.path === arguments[0] && rows.length) {
        window.__firstRows = { state: l.dataset.state, rows: rows.length,
                              top: !!l.querySelector('[data-testid="row"][data-name="entry-000000.txt"]') };
        return true;
      }
    };
    const observer = new MutationObserver(() => { if (seen()) observer.disconnect(); });
    observer.observe(document.body, { subtree: true, childList: true, attributes: true });`, dir);
  await (await find(driver, testid("nav-forward"))).click();
  const again = await waitListing(driver, dir);
  assert(again.count === kEntries, `all entries again: ${JSON.stringify(again)}`);
  const early = await driver.executeScript("return window.__firstRows");
  assert(early && early.state === "loading" && early.rows > 0 && early.top, `first rows shown before the listing: ${JSON.stringify(early)}`);
  await screenshot(driver, ctx.name);
}
