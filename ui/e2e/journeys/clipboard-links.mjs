// The clipboard shared with other programs, and links. Another program (xclip) copies a file
// in its own format: the Paste action becomes usable and Ctrl+V copies the file here; a picture
// and a text on the clipboard are pasted as new files; a copied file goes into a new folder;
// symbolic and hard links and a shortcut are made from the actions menu; a slow second click on a
// selected name renames it, and Tab goes from one selected item to the next while renaming. Ends
// by comparing the folders with what they must hold.

import { spawnSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, waitFor, Key, By } from "../lib/harness.mjs";
import { ready, waitListing, clickRow, nextJobEnded, press, pressWith, row } from "../lib/app.mjs";
import { expectTree } from "../lib/tree.mjs";

// A 1 x 1 picture.
const kPng = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

export async function fixture(tree) {
  fs.writeFileSync(path.join(tree.home, "Documents", "a.txt"), "alpha");
  const elsewhere = path.join(tree.root, "elsewhere");
  fs.mkdirSync(elsewhere);
  fs.writeFileSync(path.join(elsewhere, "report.txt"), "quarterly");
  fs.writeFileSync(path.join(elsewhere, "photo.png"), kPng);
}

// Another program takes the clipboard with `data` under `target` (xclip stays to serve it until
// the clipboard changes hands).
function xclip(ctx, target, data) {
  const args = ["-selection", "clipboard", ...(target ? ["-t", target] : []), "-i"];
  // Its output stays closed: the part that stays behind would hold a pipe open.
  const r = spawnSync("xclip", args, { input: data, env: { ...process.env, DISPLAY: ctx.display }, stdio: ["pipe", "ignore", "ignore"] });
  assert(r.status === 0, `xclip ${args.join(" ")} ended with ${r.status}`);
}

const fileUri = (p) => "file://" + p.split("/").map(encodeURIComponent).join("/");

// Opens the actions menu from the keyboard and waits until `item` can be chosen.
async function menuItem(driver, item) {
  await pressWith(driver, Key.SHIFT, Key.F10);
  await find(driver, testid("actions-menu"));
  return waitFor(driver, `the menu's ${item} to be usable`, `
    const b = document.querySelector('[data-testid="menu-' + arguments[0] + '"]');
    return b && !b.disabled && b;`, item);
}

async function renameBox(driver, name) {
  return waitFor(driver, `the rename box for ${name}`, `
    const i = document.activeElement;
    return i && i.dataset.testid === "rename-input" && i.value === arguments[0];`, name);
}

async function renameTo(driver, name) {
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, name);
  await waitFor(driver, `the rename box to hold ${name}`, `return document.activeElement.value === arguments[0]`, name);
  await press(driver, Key.ENTER);
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const docs = path.join(ctx.tree.home, "Documents");
  const elsewhere = path.join(ctx.tree.root, "elsewhere");
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  await waitListing(driver, docs);

  // Files copied in another file manager's format: Paste becomes usable, Ctrl+V copies them.
  xclip(ctx, "x-special/gnome-copied-files", `copy\n${fileUri(path.join(elsewhere, "report.txt"))}`);
  await menuItem(driver, "paste");
  await screenshot(driver, `${ctx.name}-menu`);
  await press(driver, Key.ESCAPE);
  await pressWith(driver, Key.CONTROL, "v");
  await find(driver, row("report.txt"));
  assert(await nextJobEnded(driver) === "done", "the copy job ends well");

  // A picture on the clipboard becomes clipboard-image.png, its name open for editing.
  xclip(ctx, "image/png", kPng);
  await pressWith(driver, Key.CONTROL, "v");
  await renameBox(driver, "clipboard-image.png");
  await press(driver, Key.ESCAPE);
  assert(fs.readFileSync(path.join(docs, "clipboard-image.png")).equals(kPng), "the picture is pasted byte for byte");

  // Text becomes a text file, named as the person types.
  xclip(ctx, null, "hello from elsewhere");
  await pressWith(driver, Key.CONTROL, "v");
  await renameBox(driver, "Pasted text.txt");
  await renameTo(driver, "note.txt");
  await find(driver, row("note.txt"));

  // A copied file pasted into a new folder.
  xclip(ctx, "x-special/gnome-copied-files", `copy\n${fileUri(path.join(elsewhere, "report.txt"))}`);
  await (await menuItem(driver, "paste-new-folder")).click();
  assert(await nextJobEnded(driver) === "done", "the copy into the new folder ends well");
  await find(driver, row("New folder"));

  // Links to a.txt: symbolic, hard, and a shortcut, under the native side's free names.
  for (const [kind, name] of [["symlink", "a.txt (1)"], ["hardlink", "a.txt (2)"], ["shortcut", "a.txt - Shortcut.lnk"]]) {
    await clickRow(driver, "a.txt");
    await (await menuItem(driver, `link-${kind}`)).click();
    await find(driver, By.css(`[data-testid="row"][data-name=${JSON.stringify(name)}][aria-selected="true"]`));
  }

  // A slow second click on the name of the selected item (selected from the keyboard, so the
  // click is not the second half of a double click) opens its name.
  await clickRow(driver, "report.txt");
  await press(driver, Key.ARROW_UP);
  const note = await find(driver, By.css('[data-testid="row"][data-name="note.txt"][aria-selected="true"]'));
  const { width } = await note.getRect();
  await driver.actions().move({ origin: note, x: -Math.floor(width / 2) + 50, y: 0 }).click().perform();
  await renameBox(driver, "note.txt");
  await renameTo(driver, "memo.txt");
  await find(driver, row("memo.txt"));

  // Two selected: F2 opens the first, Tab keeps its new name and opens the next.
  await clickRow(driver, "clipboard-image.png");
  await clickRow(driver, "memo.txt", Key.CONTROL);
  await press(driver, Key.F2);
  await renameBox(driver, "clipboard-image.png");
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, "picture.png");
  await waitFor(driver, "the rename box to hold picture.png", `return document.activeElement.value === "picture.png"`);
  await press(driver, Key.TAB);
  await renameBox(driver, "memo.txt");
  await screenshot(driver, `${ctx.name}-rename`);
  await press(driver, Key.ESCAPE);
  await find(driver, row("picture.png"));
  await screenshot(driver, ctx.name);

  const lnk = fs.readFileSync(path.join(docs, "a.txt - Shortcut.lnk"));
  assert(lnk.readUInt32LE(0) === 0x4c, "the shortcut is a shell link file");
  expectTree(docs, [
    "a.txt=alpha #1", "a.txt (2)=alpha #1", `a.txt (1) -> ${path.join(docs, "a.txt")}`,
    `a.txt - Shortcut.lnk=<${lnk.length} bytes>`,
    "report.txt=quarterly", `picture.png=<${kPng.length} bytes>`, "memo.txt=hello from elsewhere",
    "New folder/", "New folder/report.txt=quarterly",
  ]);
  expectTree(elsewhere, ["report.txt=quarterly", `photo.png=<${kPng.length} bytes>`]);
}
