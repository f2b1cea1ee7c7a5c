// Archives: a folder compressed from the actions menu, then extracted to the folder named after
// it, where every file clashes: the conflict dialog replaces one and keeps both of the others. A
// password-protected archive (made by zip -P) extracted here: a wrong password is refused, said
// plainly, leaves nothing behind and asks again; the right one extracts the tree whole.

import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, screenshot, testid, find, waitFor, By } from "../lib/harness.mjs";
import { ready, waitListing, nextJobEnded, row, selectedNames } from "../lib/app.mjs";
import { expectTree, snapshot } from "../lib/tree.mjs";

const docsOf = (tree) => path.join(tree.home, "Documents");
const kPassword = "open sesame";

function writeTree(root, files) {
  for (const [name, content] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, name)), { recursive: true });
    fs.writeFileSync(path.join(root, name), content);
  }
}

export async function fixture(tree) {
  const docs = docsOf(tree);
  writeTree(path.join(docs, "Project"), { "a.txt": "alpha", "sub/b.txt": "beta", "sub/deep/c.bin": Buffer.alloc(3000, 7) });
  // The protected archive's source stays outside the home, to compare with what is extracted.
  const source = path.join(tree.root, "source");
  writeTree(path.join(source, "Secret"), { "plan.txt": "the plan", "maps/north.txt": "north", "maps/south.bin": Buffer.alloc(70000, 3) });
  execFileSync("zip", ["-q", "-r", "-P", kPassword, path.join(docs, "secret.zip"), "Secret"], { cwd: source });
}

async function menuOn(driver, name, item) {
  await driver.actions().contextClick(await find(driver, row(name))).perform();
  await (await find(driver, testid(`menu-${item}`))).click();
}

// Types into the field with this hook, replacing what it holds.
async function fill(driver, id, text) {
  const field = await find(driver, testid(id));
  await waitFor(driver, `${id} to take the focus`, `return document.activeElement && document.activeElement.dataset.testid === arguments[0]`, id);
  await driver.executeScript(`arguments[0].select()`, field);
  await field.sendKeys(text);
  await waitFor(driver, `${id} to hold the text`, `return document.activeElement.value === arguments[0]`, text);
}

export async function run(ctx) {
  const docs = docsOf(ctx.tree);
  const driver = await ctx.start();
  await ready(driver);
  await (await find(driver, By.css(`[data-testid="sidebar-item"][data-path=${JSON.stringify(docs)}]`))).click();
  await waitListing(driver, docs);

  // Compress the folder; the archive is selected once made.
  await menuOn(driver, "Project", "compress");
  const offered = await (await find(driver, testid("archive-name"))).getAttribute("value");
  assert(offered === "Project.zip", `the archive's name is offered: ${offered}`);
  await screenshot(driver, `${ctx.name}-compress`);
  await (await find(driver, testid("archive-create"))).click();
  assert((await nextJobEnded(driver)) === "done", "the compression ends well");
  await waitFor(driver, "the archive to be selected", `return document.querySelector('[data-testid="row"][data-name="Project.zip"][aria-selected="true"]')`);
  const listed = execFileSync("unzip", ["-Z1", path.join(docs, "Project.zip")], { encoding: "utf8" }).split("\n").filter(Boolean).sort();
  assert(JSON.stringify(listed) === JSON.stringify(["Project/", "Project/a.txt", "Project/sub/", "Project/sub/b.txt", "Project/sub/deep/", "Project/sub/deep/c.bin"]),
         `the archive holds the folder: ${listed}`);

  // Extract it over the folder it came from, whose a.txt changed meanwhile: a.txt is replaced,
  // the other clashes keep both.
  fs.writeFileSync(path.join(docs, "Project", "a.txt"), "changed");
  await menuOn(driver, "Project.zip", "extract-named");
  const answered = [];
  for (let i = 0; i < 3; i++) {
    const clash = await waitFor(driver, `clash ${i + 1}`, `
      const c = document.querySelector('[data-testid="conflict"]');
      const p = document.querySelector('[data-testid="conflict-position"]');
      return c && p && p.textContent.startsWith('Clash ' + arguments[0]) && c.dataset.path;`, i + 1);
    if (i === 0) await screenshot(driver, `${ctx.name}-conflict`);
    const replace = clash.endsWith("/Project/a.txt");
    answered.push(path.relative(docs, clash));
    await (await find(driver, testid(replace ? "conflict-replace" : "conflict-keep"))).click();
  }
  assert(JSON.stringify(answered.sort()) === JSON.stringify(["Project/a.txt", "Project/sub/b.txt", "Project/sub/deep/c.bin"]), `the clashes: ${answered}`);
  assert((await nextJobEnded(driver)) === "done", "the extraction ends well");
  expectTree(path.join(docs, "Project"), [
    "a.txt=alpha", "sub/", "sub/b.txt=beta", "sub/b (1).txt=beta", "sub/deep/", "sub/deep/c.bin=<3000 bytes>", "sub/deep/c (1).bin=<3000 bytes>",
  ]);

  // The protected archive: a wrong password, said plainly; nothing is left; asked again.
  await menuOn(driver, "secret.zip", "extract-here");
  await fill(driver, "archive-password", "guess");
  await (await find(driver, testid("archive-extract"))).click();
  assert((await nextJobEnded(driver)) === "failed", "a wrong password fails the job");
  const said = await waitFor(driver, "the password to be asked again", `
    const e = document.querySelector('[data-testid="extract-options-dialog"] [data-testid="archive-error"]');
    return e && document.activeElement && document.activeElement.dataset.testid === 'archive-password' && e.textContent;`);
  assert(/The password is not right/.test(said) && !said.includes("__"), `the refusal is a sentence: ${said}`);
  assert(!fs.existsSync(path.join(docs, "Secret")), "nothing of the archive is left after the wrong password");
  await screenshot(driver, ctx.name);
  await fill(driver, "archive-password", kPassword);
  await (await find(driver, testid("archive-extract"))).click();
  assert((await nextJobEnded(driver)) === "done", "the right password extracts");
  await waitFor(driver, "the extracted folder to be selected", `return document.querySelector('[data-testid="row"][data-name="Secret"][aria-selected="true"]')`);
  assert(JSON.stringify(await selectedNames(driver)) === JSON.stringify(["Secret"]), "only what was extracted is selected");
  expectTree(path.join(docs, "Secret"), snapshot(path.join(ctx.tree.root, "source", "Secret")));
}
