// Everyday file work by keyboard: a new folder named inline (a taken name refused under the
// name), a rename and its undo, a delete to the trash and its undo, a paste with three clashes
// answered each differently, a cut and paste, Shift+Delete after its confirmation, and a restore
// from the trash view. Ends by comparing the folder with what it must hold.

import fs from "node:fs";
import path from "node:path";
import { assert, find, screenshot, testid, waitFor, Key, By } from "../lib/harness.mjs";
import { ready, waitListing, clickRow, nextJobEnded, openRow, press, pressWith, row } from "../lib/app.mjs";

const clashing = ["notes.txt", "report.txt", "todo.txt"];

export async function fixture(tree) {
  const docs = path.join(tree.home, "Documents");
  for (const name of clashing) fs.writeFileSync(path.join(docs, name), `new ${name}`);
  fs.mkdirSync(path.join(docs, "Archive"));
  for (const name of clashing) fs.writeFileSync(path.join(docs, "Archive", name), `old ${name}`);
}

// The folder's tree as "name" / "name/" / "name=content" lines, sorted.
function snapshot(dir, prefix = "") {
  const out = [];
  for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
    const p = path.join(dir, e.name);
    if (e.isDirectory()) out.push(`${prefix}${e.name}/`, ...snapshot(p, `${prefix}${e.name}/`));
    else out.push(`${prefix}${e.name}=${fs.readFileSync(p, "utf8")}`);
  }
  return out.sort();
}

async function renameTo(driver, text) {
  await waitFor(driver, "the rename box to take the focus",
                `return document.activeElement && document.activeElement.dataset.testid === "rename-input"`);
  await pressWith(driver, Key.CONTROL, "a");
  await press(driver, text);
  await waitFor(driver, `the rename box to hold ${text}`, `return document.activeElement.value === arguments[0]`, text);
  await press(driver, Key.ENTER);
}

const onDisk = (p) => fs.existsSync(p);

async function until(driver, description, test) {
  await driver.wait(async () => test(), 10000, `waiting for ${description}`);
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  const docs = path.join(ctx.tree.home, "Documents");
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  await waitListing(driver, docs);

  // A new folder, named inline; a taken name is refused under the name and changes nothing.
  await driver.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("n").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  await renameTo(driver, "report.txt");
  const refusal = await (await find(driver, testid("rename-error"))).getText();
  assert(refusal === "A file or folder with the name 'report.txt' already exists", `the refusal is shown inline: ${refusal}`);
  assert(onDisk(path.join(docs, "New folder")), "the new folder keeps its name after the refusal");
  await screenshot(driver, `${ctx.name}-refusal`);
  await renameTo(driver, "Projects");
  await find(driver, row("Projects"));
  assert(onDisk(path.join(docs, "Projects")) && !onDisk(path.join(docs, "New folder")), "the folder is named Projects");

  // F2 renames; Ctrl+Z gives the old name back.
  await clickRow(driver, "notes.txt");
  await press(driver, Key.F2);
  await renameTo(driver, "ideas.txt");
  await find(driver, row("ideas.txt"));
  assert(onDisk(path.join(docs, "ideas.txt")) && !onDisk(path.join(docs, "notes.txt")), "renamed on disk");
  await pressWith(driver, Key.CONTROL, "z");
  await find(driver, row("notes.txt"));
  assert(onDisk(path.join(docs, "notes.txt")), "the rename is undone on disk");

  // Delete sends to the trash as a job; Ctrl+Z brings the file back.
  await clickRow(driver, "report.txt");
  await press(driver, Key.DELETE);
  assert(await nextJobEnded(driver) === "done", "the trash job ends well");
  const trashed = path.join(ctx.tree.env.XDG_DATA_HOME, "Trash", "files", "report.txt");
  await until(driver, "report.txt in the trash", () => onDisk(trashed) && !onDisk(path.join(docs, "report.txt")));
  await pressWith(driver, Key.CONTROL, "z");
  await until(driver, "report.txt back", () => onDisk(path.join(docs, "report.txt")));
  await find(driver, row("report.txt"));

  // Copy three files and paste them where all three clash: replace, skip, keep both.
  await clickRow(driver, "notes.txt");
  await clickRow(driver, "report.txt", Key.CONTROL);
  await clickRow(driver, "todo.txt", Key.CONTROL);
  await pressWith(driver, Key.CONTROL, "c");
  await openRow(driver, "Archive");
  const archive = path.join(docs, "Archive");
  await waitListing(driver, archive);
  await pressWith(driver, Key.CONTROL, "v");
  for (const [n, answer] of [[1, "conflict-replace"], [2, "conflict-skip"], [3, "conflict-keep"]]) {
    const position = await (await find(driver, testid("conflict-position"))).getText();
    assert(position === `Clash ${n} of 3`, `clash ${n} is asked: ${position}`);
    if (n === 3) await screenshot(driver, `${ctx.name}-conflict`);
    await (await find(driver, testid(answer))).click();
  }
  assert(await nextJobEnded(driver) === "done", "the copy job ends well");
  await find(driver, row("todo (1).txt"));

  // Cut here, paste in another folder: moved on disk, nothing left behind.
  await clickRow(driver, "todo (1).txt");
  await pressWith(driver, Key.CONTROL, "x");
  await driver.actions().keyDown(Key.ALT).sendKeys(Key.ARROW_LEFT).keyUp(Key.ALT).perform();
  await waitListing(driver, docs);
  await openRow(driver, "Projects");
  const projects = path.join(docs, "Projects");
  await waitListing(driver, projects);
  await pressWith(driver, Key.CONTROL, "v");
  await find(driver, row("todo (1).txt"));
  assert(await nextJobEnded(driver) === "done", "the move job ends well");
  assert(!onDisk(path.join(archive, "todo (1).txt")), "the cut file left its folder");

  // Shift+Delete asks first, naming what goes; then the file is gone for good, not in the trash.
  await clickRow(driver, "todo (1).txt");
  await pressWith(driver, Key.SHIFT, Key.DELETE);
  const summary = await (await find(driver, testid("delete-summary"))).getText();
  assert(summary === "“todo (1).txt” (12 B)", `the confirmation names what goes: ${summary}`);
  assert(onDisk(path.join(projects, "todo (1).txt")), "nothing goes before the answer");
  await screenshot(driver, `${ctx.name}-delete`);
  await (await find(driver, testid("confirm-delete"))).click();
  await until(driver, "todo (1).txt to go", () => !onDisk(path.join(projects, "todo (1).txt")));
  assert(await nextJobEnded(driver) === "done", "the delete job ends well");
  const inTrash = fs.readdirSync(path.dirname(trashed));
  assert(JSON.stringify(inTrash) === "[]", `nothing stays in the trash: ${inTrash}`);

  // Delete to the trash again, then put it back from the trash view.
  await driver.actions().keyDown(Key.ALT).sendKeys(Key.ARROW_LEFT).keyUp(Key.ALT).perform();
  await waitListing(driver, docs);
  await clickRow(driver, "report.txt");
  await press(driver, Key.DELETE);
  await until(driver, "report.txt in the trash", () => onDisk(trashed) && !onDisk(path.join(docs, "report.txt")));
  await (await find(driver, By.css('[data-testid="sidebar-item"][data-kind="trash"]'))).click();
  await waitListing(driver, path.dirname(trashed));
  await clickRow(driver, "report.txt");
  await screenshot(driver, `${ctx.name}-trash`);
  await (await find(driver, testid("trash-restore"))).click();
  await until(driver, "report.txt restored", () => onDisk(path.join(docs, "report.txt")) && !onDisk(trashed));

  const expected = [
    "Archive/", "Archive/notes.txt=new notes.txt", "Archive/report.txt=old report.txt",
    "Archive/todo.txt=old todo.txt",
    "Projects/", "notes.txt=new notes.txt", "report.txt=new report.txt", "todo.txt=new todo.txt",
  ].sort();
  const actual = snapshot(docs);
  assert(JSON.stringify(actual) === JSON.stringify(expected), `the folder holds what it must: ${JSON.stringify(actual)}`);
  await screenshot(driver, ctx.name);
}
