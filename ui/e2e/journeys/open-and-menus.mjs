// Opening files and the context menu. Programs of our own are registered for plain text (a
// desktop file per program, `mimeapps.list` naming the default) and write what they were given
// to a file: Enter opens a text file with the default one; the file's context menu holds our
// entries and the system's, and the system's entry for the second program runs it; "Open
// terminal here" on the folder's background runs a custom terminal command from the settings,
// which writes the folder it was started in, and its dialog checks a program as it is typed.

import fs from "node:fs";
import path from "node:path";
import { assert, find, kWait, screenshot, testid, waitFor, Key } from "../lib/harness.mjs";
import { ready, waitListing, openRow, press, pressWith, row } from "../lib/app.mjs";

// A program that writes its arguments (one a line) to `out`, whole at once.
function recorder(file, out) {
  fs.writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$@" > '${out}.part' && mv '${out}.part' '${out}'\n`, { mode: 0o755 });
}

export async function fixture(tree) {
  const docs = path.join(tree.home, "Documents");
  fs.writeFileSync(path.join(docs, "notes.txt"), "some notes\n");
  const tools = path.join(tree.root, "tools");
  fs.mkdirSync(tools);
  recorder(path.join(tools, "first"), path.join(tree.root, "ran-first"));
  recorder(path.join(tools, "second"), path.join(tree.root, "ran-second"));
  fs.writeFileSync(path.join(tools, "terminal"),
                   `#!/bin/sh\npwd > '${tree.root}/terminal-cwd.part' && mv '${tree.root}/terminal-cwd.part' '${tree.root}/terminal-cwd'\n`,
                   { mode: 0o755 });
  const apps = path.join(tree.env.XDG_DATA_HOME, "applications");
  fs.mkdirSync(apps, { recursive: true });
  for (const [id, name] of [["first", "First Editor"], ["second", "Second Editor"]]) {
    fs.writeFileSync(path.join(apps, `nolvo-${id}.desktop`),
                     `[Desktop Entry]\nType=Application\nName=${name}\nExec=${path.join(tools, id)} %f\nMimeType=text/plain;\n`);
  }
  fs.writeFileSync(path.join(apps, "mimeinfo.cache"), "[MIME Cache]\ntext/plain=nolvo-first.desktop;nolvo-second.desktop;\n");
  fs.writeFileSync(path.join(tree.env.XDG_CONFIG_HOME, "mimeapps.list"), "[Default Applications]\ntext/plain=nolvo-first.desktop\n");
  // The system's types, icons and schemas, without its applications.
  const sys = path.join(tree.root, "sys");
  fs.mkdirSync(sys);
  for (const part of ["mime", "icons", "glib-2.0", "themes"]) {
    if (fs.existsSync(`/usr/share/${part}`)) fs.symlinkSync(`/usr/share/${part}`, path.join(sys, part));
  }
  const userData = path.join(tree.dataDir, "user-data");
  fs.mkdirSync(userData, { recursive: true });
  fs.writeFileSync(path.join(userData, "user-settings.json"), JSON.stringify({
    __schemaVersion: 1,
    customTerminals: [{ id: "custom:recorder", name: "Recorder Terminal", program: path.join(tools, "terminal"), args: [] }],
    preferredTerminal: "custom:recorder",
  }));
}

async function fileWritten(driver, file) {
  await driver.wait(async () => fs.existsSync(file), kWait, `waiting for ${file}`);
  return fs.readFileSync(file, "utf8");
}

const menuIds = `
  const m = document.querySelector('[data-testid="actions-menu"]');
  return m ? [...m.querySelectorAll('[role="menuitem"]')].map((b) => b.dataset.testid.slice(5)) : null;`;

export async function run(ctx) {
  const root = ctx.tree.root;
  const driver = await ctx.start({ XDG_DATA_DIRS: path.join(root, "sys") });
  await ready(driver);
  const home = ctx.tree.home;
  const docs = path.join(home, "Documents");
  const notes = path.join(docs, "notes.txt");
  await waitListing(driver, home);
  await openRow(driver, "Documents");
  await waitListing(driver, docs);

  // Enter on a file: its default program gets its path.
  await openRow(driver, "notes.txt");
  assert((await fileWritten(driver, path.join(root, "ran-first"))) === notes + "\n", "the default program got the file's path");
  assert(await driver.executeScript(`return document.querySelector('[data-testid="listing"]').dataset.path`) === docs,
         "opening a file leaves the window in its folder");

  // The file's menu: ours at once, the system's as it comes; ours opened by keyboard.
  await driver.actions().contextClick(await find(driver, row("notes.txt"))).perform();
  await find(driver, testid("actions-menu", '[data-system="ready"]'));
  const ids = await driver.executeScript(menuIds);
  for (const id of ["open", "open-with", "cut", "copy", "copy-path", "rename", "delete", "properties"]) {
    assert(ids.includes(id), `our ${id} in the menu: ${JSON.stringify(ids)}`);
  }
  const systemOpenWith = await waitFor(driver, "the system's Open With", `
    return [...document.querySelectorAll('[data-testid="actions-menu"] [data-system="true"]')]
      .find((b) => b.textContent.trim() === 'Open With');`);
  await press(driver, Key.ESCAPE);
  await pressWith(driver, Key.SHIFT, Key.F10);
  await find(driver, testid("actions-menu"));
  await waitFor(driver, "the first entry focused", `return document.activeElement?.dataset.testid === 'menu-open'`);
  await press(driver, Key.ARROW_DOWN, Key.ARROW_RIGHT);
  await waitFor(driver, "our open-with submenu with the programs", `
    const s = document.querySelector('[data-testid="submenu"]');
    return s && s.textContent.includes('First Editor (default)') && s.textContent.includes('Second Editor') &&
           document.activeElement?.closest('[data-testid="submenu"]');`);
  await press(driver, Key.ARROW_DOWN);
  await screenshot(driver, ctx.name);
  await press(driver, Key.ESCAPE, Key.ESCAPE);
  await waitFor(driver, "the menu closed", `return !document.querySelector('[data-testid="actions-menu"]')`);

  // The system's entry for the second program runs it.
  await driver.actions().contextClick(await find(driver, row("notes.txt"))).perform();
  await find(driver, testid("actions-menu", '[data-system="ready"]'));
  const openWith = await waitFor(driver, "the system's Open With", `
    return [...document.querySelectorAll('[data-testid="actions-menu"] [data-system="true"]')]
      .find((b) => b.textContent.trim() === 'Open With');`);
  void systemOpenWith;
  await driver.actions().move({ origin: openWith }).perform();
  const second = await waitFor(driver, "the system's entry of the second program", `
    return [...document.querySelectorAll('[data-testid="submenu"] [data-system="true"]')]
      .find((b) => b.textContent.trim() === 'Second Editor');`);
  await second.click();
  assert((await fileWritten(driver, path.join(root, "ran-second"))) === notes + "\n", "the system's entry ran the second program");

  // The folder's background: a terminal opens in it.
  await driver.executeScript(`document.querySelector('[data-testid="listing-scroll"]').focus()`);
  const scroller = await find(driver, testid("listing-scroll"));
  const rect = await scroller.getRect();
  await driver.actions().move({ origin: scroller, x: 0, y: Math.floor(rect.height / 2) - 20 }).contextClick().perform();
  await find(driver, testid("actions-menu", '[data-target="background"]'));
  const terminal = await waitFor(driver, "Open terminal here usable", `
    const b = document.querySelector('[data-testid="menu-terminal-here"]');
    return b && !b.disabled && b;`);
  await terminal.click();
  assert((await fileWritten(driver, path.join(root, "terminal-cwd"))).trim() === docs, "the terminal started in the folder");

  // The terminal commands: the program is checked by the native side as it is typed.
  await driver.actions().move({ origin: scroller, x: 0, y: Math.floor(rect.height / 2) - 20 }).contextClick().perform();
  await driver.actions().move({ origin: await find(driver, testid("menu-terminal-with")) }).perform();
  await (await find(driver, testid("menu-terminal-settings"))).click();
  // The folder is put in the field and the program's name typed after it (the driver types the
  // capitals of the tree's random name in lower case after the Shift+F10 chord).
  await waitFor(driver, "the program field focused", `return document.activeElement?.dataset.testid === 'terminal-program'`);
  const putFolder = `const i = document.activeElement; i.value = arguments[0];
    i.dispatchEvent(new Event('input', { bubbles: true })); return true;`;
  await driver.executeScript(putFolder, path.join(root, "tools") + "/");
  await press(driver, "missing");
  await find(driver, testid("terminal-check", '[data-state="missing"]'));
  await driver.executeScript(putFolder, path.join(root, "tools") + "/");
  await press(driver, "terminal");
  await find(driver, testid("terminal-check", '[data-state="found"]'));
  await screenshot(driver, `${ctx.name}-terminals`);
  await press(driver, Key.ESCAPE);
  await waitFor(driver, "the dialog closed", `return !document.querySelector('[data-testid="terminal-settings"]')`);

  const notices = await driver.executeScript(`return [...document.querySelectorAll('[data-testid="notice"]')].map((n) => n.textContent)`);
  assert(notices.length === 0, `no failures said: ${JSON.stringify(notices)}`);
}
