// The settings screen of the installed program: the default file manager on and off with the
// registry file back as it was; an extension installed from a folder, its permissions read
// before, its command run with its output, removed; the theme and a folder default kept over a
// restart; a second start with a folder opening it in a new tab of the first window.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { assert, find, kWait, screenshot, testid, waitFor, By } from "../lib/harness.mjs";
import { ready, waitListing } from "../lib/app.mjs";

export const program = "installed";

// The registry as a person's system left it: the folder verb of another program.
const kRegistry = {
  format: 1,
  root: { values: [], subkeys: [{ name: "SOFTWARE", values: [], subkeys: [{ name: "Classes", values: [], subkeys: [
    { name: "Folder", values: [], subkeys: [{ name: "shell", values: [], subkeys: [{ name: "open", values: [], subkeys: [
      { name: "command", values: [{ name: "", type: 1, data: [120, 0, 0, 0] }], subkeys: [] }] }] }] },
    // Every Windows registry has this key; the program's class keys go under it.
    { name: "CLSID", values: [], subkeys: [] },
  ] }] }] },
};

const envOf = (tree) => ({
  NOLVO_REGISTRY_FILE: path.join(tree.root, "registry.json"),
  LOCALAPPDATA: path.join(tree.root, "local"),
  WINDIR: path.join(tree.root, "windows"),
});

export async function fixture(tree) {
  fs.writeFileSync(path.join(tree.root, "registry.json"), JSON.stringify(kRegistry, null, 2));
  fs.mkdirSync(path.join(tree.root, "local"));
  fs.mkdirSync(path.join(tree.root, "windows"));
  fs.writeFileSync(path.join(tree.root, "windows", "explorer.exe"), "");
  fs.mkdirSync(path.join(tree.home, "Projects"));
  const ext = path.join(tree.home, "ext-src", "hello");
  fs.mkdirSync(path.join(ext, "bin"), { recursive: true });
  fs.writeFileSync(path.join(ext, "package.json"), JSON.stringify({
    id: "hello-ext", name: "Hello", version: "1.2.0", description: "Greets from a script.",
    permissions: ["shell", { name: "http", hosts: ["https://api.example.com"] }],
    commands: [{ title: "Greet", command: "bin/greet.sh", args: ["world"] }],
  }));
  fs.writeFileSync(path.join(ext, "bin", "greet.sh"), '#!/bin/sh\necho "hello $1"\necho "a warning" >&2\n', { mode: 0o755 });
  fs.mkdirSync(path.join(tree.home, "term"));
  fs.writeFileSync(path.join(tree.home, "term", "my-term"), "#!/bin/sh\nexit 0\n", { mode: 0o755 });
  fs.writeFileSync(path.join(tree.home, "Projects", "plan.md"), "plan\n");
}

const click = async (driver, id) => (await find(driver, testid(id))).click();

// Files under `root` whose name is `name`.
function findAll(root, name, out = []) {
  for (const e of fs.readdirSync(root, { withFileTypes: true })) {
    const p = path.join(root, e.name);
    if (e.name === name) out.push(p);
    if (e.isDirectory() && !e.isSymbolicLink()) findAll(p, name, out);
  }
  return out;
}

export async function run(ctx) {
  const { tree } = ctx;
  const env = envOf(tree);
  let driver = await ctx.start(env);
  await ready(driver);
  await waitListing(driver, tree.home);
  await click(driver, "settings-button");
  await find(driver, testid("settings"));

  // Appearance and a folder default.
  await click(driver, "theme-light");
  await waitFor(driver, "the light theme", `return document.documentElement.dataset.theme === 'light'`);
  await click(driver, "settings-nav-listing");
  await click(driver, "setting-hidden");
  await waitFor(driver, "hidden files on", `return document.querySelector('[data-testid="setting-hidden"]').checked`);

  // The default file manager, on and off.
  await click(driver, "settings-nav-system");
  const dfm = await waitFor(driver, "the default file manager switch", `
    const s = document.querySelector('[data-testid="default-fm"]');
    return s && !s.disabled && s.dataset.state === 'off' && s;`);
  const registryFile = env.NOLVO_REGISTRY_FILE;
  await dfm.click();
  await waitFor(driver, "the program to be the default", `
    const s = document.querySelector('[data-testid="default-fm"]');
    return s && !s.disabled && s.dataset.state === 'on';`);
  const enabled = fs.readFileSync(registryFile, "utf8");
  assert(JSON.stringify(JSON.parse(enabled)) !== JSON.stringify(kRegistry), "enabling wrote the registry file");
  await (await find(driver, testid("default-fm"))).click();
  await waitFor(driver, "the program no longer the default", `
    const s = document.querySelector('[data-testid="default-fm"]');
    return s && !s.disabled && s.dataset.state === 'off';`);
  const error = await driver.executeScript(`return document.querySelector('[data-testid="default-fm-error"]')?.textContent ?? ''`);
  assert(!error, `no refusal: ${error}`);
  assert(JSON.stringify(JSON.parse(fs.readFileSync(registryFile, "utf8"))) === JSON.stringify(kRegistry),
         `the registry file is as it was: ${fs.readFileSync(registryFile, "utf8").slice(0, 400)}`);

  await screenshot(driver, `${ctx.name}-system`);

  // An extension from a folder: permissions first, then install, run, remove.
  await click(driver, "settings-nav-extensions");
  const source = await find(driver, testid("ext-source"));
  await source.sendKeys(path.join(tree.home, "ext-src", "hello"));
  await click(driver, "ext-review");
  const permissions = await waitFor(driver, "the permissions of the extension", `
    const p = document.querySelector('[data-testid="ext-permissions"]');
    return p && p.textContent;`);
  assert(permissions.includes("Run programs on this computer") && permissions.includes("only to https://api.example.com"),
         `the permissions in plain words: ${permissions}`);
  await click(driver, "ext-install");
  await find(driver, By.css('[data-testid="ext-row"][data-id="hello-ext"]'));
  const installed = findAll(tree.home, "hello-ext").filter((p) => fs.existsSync(path.join(p, "package.json")));
  assert(installed.length === 1, `installed once: ${JSON.stringify(installed)}`);
  await click(driver, "ext-command");
  const output = await waitFor(driver, "the command's end", `
    const r = document.querySelector('[data-testid="ext-run"]');
    return r && r.dataset.state === 'done' && document.querySelector('[data-testid="ext-output"]').textContent;`);
  assert(output.includes("hello world") && output.includes("a warning"), `its output: ${output}`);
  await screenshot(driver, ctx.name);
  await click(driver, "ext-remove");
  await waitFor(driver, "the extension to go", `return !document.querySelector('[data-testid="ext-row"]')`);
  assert(!fs.existsSync(installed[0]), "its folder is gone");

  // A custom terminal command: a program that is not there is refused, one that is is kept.
  await click(driver, "settings-nav-terminals");
  const program = await find(driver, testid("terminals-program"));
  await program.sendKeys(path.join(tree.home, "term", "missing-term"));
  const refused = await waitFor(driver, "the missing program refused", `
    const c = document.querySelector('[data-testid="terminals-check"]');
    return c && c.dataset.state === 'missing' && c.textContent;`);
  assert(refused === "No program is found under this name or path.", `the refusal: ${refused}`);
  await program.clear();
  await program.sendKeys(path.join(tree.home, "term", "my-term"));
  await (await find(driver, testid("terminals-name"))).sendKeys("My terminal");
  await (await find(driver, testid("terminals-args"))).sendKeys("--dir {path}");
  await waitFor(driver, "the program found", `return document.querySelector('[data-testid="terminals-check"]')?.dataset.state === 'found'`);
  await click(driver, "terminals-save");
  await find(driver, testid("terminals-custom-item"));
  await screenshot(driver, `${ctx.name}-terminals`);

  // A folder to index, typed, and a scan of it.
  await click(driver, "settings-nav-search");
  await (await find(driver, testid("search-settings-root-input"))).sendKeys(path.join(tree.home, "Projects"));
  await click(driver, "search-settings-root-add");
  await find(driver, By.css(`[data-testid="search-settings-root"][data-path="${path.join(tree.home, "Projects")}"]`));
  await (await find(driver, testid("search-settings-ignored-input"))).sendKeys("*/node_modules");
  await click(driver, "search-settings-ignored-add");
  await find(driver, testid("search-settings-ignored"));
  await click(driver, "search-settings-scan");
  const indexed = await waitFor(driver, "the scan of the folder to end", `
    const s = document.querySelector('[data-testid="search-settings-status"]');
    return s && s.dataset.phase === 'idle' && Number(s.dataset.count) >= 1 && document.querySelector('[data-testid="search-settings-state"]').textContent;`);
  assert(/^1 item indexed · last scan /.test(indexed.trim()), `the index's state: ${indexed}`);
  await screenshot(driver, `${ctx.name}-search`);
  await click(driver, "settings-close");

  // The choices survive a restart.
  // The file is written shortly after each change: the restart waits for the one with both.
  await driver.wait(() => {
    const f = findAll(tree.home, "user-settings.json")[0];
    if (!f) return false;
    try {
      const s = JSON.parse(fs.readFileSync(f, "utf8"));
      return s.theme === "light" && s.showHidden === true && s.__schemaVersion === 2 &&
        s.customTerminals?.[0]?.program === path.join(tree.home, "term", "my-term") && s.search?.roots?.length === 1;
    } catch {
      return false;
    }
  }, kWait, "the settings file to hold the theme and hidden files on");
  driver = await ctx.start(env);
  await ready(driver);
  await waitFor(driver, "the light theme after the restart", `return document.documentElement.dataset.theme === 'light'`);
  const hidden = await (await find(driver, testid("toggle-hidden"))).getAttribute("aria-pressed");
  assert(hidden === "true", "hidden files are still shown");

  // A second start with a folder hands it to this window.
  const projects = path.join(tree.home, "Projects");
  const second = spawn(tree.bin, [projects], { env: { ...process.env, ...tree.env, ...env, DISPLAY: ctx.display, NOLVO_LOG: "warn" }, stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  second.stderr.on("data", (d) => (said += d));
  const ended = new Promise((resolve) => second.once("exit", resolve));
  const code = await ended;
  assert(code === 0, `the second start ended after handing over (${code}): ${said}`);
  await waitListing(driver, projects);
  const tabs = await driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="tab"]')].map((t) => t.dataset.path);`);
  assert(tabs.length === 2 && tabs[0] === tree.home && tabs[1] === projects, `a new tab of the first window: ${JSON.stringify(tabs)}`);
}
