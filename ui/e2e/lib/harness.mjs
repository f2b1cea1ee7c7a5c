// The journeys' harness: a virtual display, WebKitWebDriver, a fixture tree standing in for the
// person's home, and nolvo-gtk started by the driver in automation mode inside that tree.

import { spawn } from "node:child_process";
import { createRequire } from "node:module";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";

// selenium-webdriver lives in the build folder (npm ci there), named by NOLVO_E2E_MODULES; a
// developer's own `npm ci` in ui/e2e works too.
const here = path.dirname(new URL(import.meta.url).pathname);
const modules = process.env.NOLVO_E2E_MODULES || path.join(here, "..", "node_modules");
const require = createRequire(path.join(modules, "noop.js"));
export const { Builder, By, Key, until, Origin } = require("selenium-webdriver");

// Waits end as soon as their condition holds; the bound only stops a broken journey, so it leaves
// room for a loaded two-core machine.
export const kWait = Number(process.env.NOLVO_E2E_WAIT_MS || 120000);

function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// Xvfb on the first free display; it writes the display's number to the descriptor we hand it.
export async function startDisplay(size = "1280x800x24") {
  const xvfb = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", size, "-nolisten", "tcp"], {
    stdio: ["ignore", "ignore", "pipe", "pipe"],
  });
  let err = "";
  xvfb.stderr.on("data", (d) => (err += d));
  const display = await new Promise((resolve, reject) => {
    let out = "";
    xvfb.stdio[3].on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(":" + out.trim());
    });
    xvfb.once("exit", (code) => reject(new Error(`Xvfb ended (${code}) before it started: ${err}`)));
  });
  return { display, stop: () => xvfb.kill() };
}

// WebKitWebDriver on a free loopback port, ready once it answers /status.
export async function startDriver(env) {
  const port = await freePort();
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let log = "";
  driver.stdout.on("data", (d) => (log += d));
  driver.stderr.on("data", (d) => (log += d));
  const url = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + kWait;
  for (;;) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver ended: ${log}`);
    try {
      const answer = await fetch(url + "/status");
      if (answer.ok) break;
    } catch {}
    if (Date.now() > deadline) throw new Error(`WebKitWebDriver did not answer: ${log}`);
    await new Promise((r) => setTimeout(r, 20));
  }
  return { url, log: () => log, stop: () => driver.kill() };
}

function write(file, text) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

// A home of our own: the XDG user folders, config/data/cache/state/runtime folders, and the
// program as a link of its own so its portable data folder is this tree's.
export function makeTree(program) {
  // NOLVO_E2E_TMP puts the tree elsewhere, for journeys whose folders must lie outside /tmp
  // (the global search never indexes it).
  const base = process.env.NOLVO_E2E_TMP || os.tmpdir();
  fs.mkdirSync(base, { recursive: true });
  const root = fs.mkdtempSync(path.join(base, "nolvo-e2e-"));
  const home = path.join(root, "home");
  const dirs = { DESKTOP: "Desktop", DOCUMENTS: "Documents", DOWNLOAD: "Downloads", MUSIC: "Music",
                 PICTURES: "Pictures", VIDEOS: "Videos", PUBLICSHARE: "Public", TEMPLATES: "Templates" };
  for (const name of Object.values(dirs)) fs.mkdirSync(path.join(home, name), { recursive: true });
  const env = {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, ".config"),
    XDG_DATA_HOME: path.join(home, ".local/share"),
    XDG_CACHE_HOME: path.join(home, ".cache"),
    XDG_STATE_HOME: path.join(home, ".local/state"),
    XDG_RUNTIME_DIR: path.join(root, "run"),
  };
  for (const key of ["XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"]) fs.mkdirSync(env[key], { recursive: true });
  fs.mkdirSync(env.XDG_RUNTIME_DIR, { mode: 0o700 });
  write(path.join(env.XDG_CONFIG_HOME, "user-dirs.dirs"),
        Object.entries(dirs).map(([k, v]) => `XDG_${k}_DIR="$HOME/${v}"\n`).join(""));
  const bin = path.join(root, "bin", path.basename(program));
  fs.mkdirSync(path.dirname(bin));
  try {
    fs.linkSync(program, bin);
  } catch {
    fs.copyFileSync(program, bin);
    fs.chmodSync(bin, 0o755);
  }
  return { root, home, env, bin, dataDir: path.join(root, "bin", "nolvo-file-manager-data"),
           // The web process may still write its caches as it ends.
           remove: () => fs.rmSync(root, { recursive: true, force: true, maxRetries: 10, retryDelay: 50 }) };
}

// The program's extra environment a benchmark is given in NOLVO_BENCH_ENV ("NAME=VALUE ...").
export function benchProgramEnv() {
  return Object.fromEntries((process.env.NOLVO_BENCH_ENV || "").split(/\s+/).filter(Boolean)
    .map((kv) => [kv.slice(0, kv.indexOf("=")), kv.slice(kv.indexOf("=") + 1)]));
}

// One start of nolvo-gtk under WebDriver in `tree`, with "--automation": the driver passes the
// arguments we give and its inspector address (WEBKIT_INSPECTOR_SERVER), nothing else.
export async function startProgram(driverUrl, tree, extraEnv = {}) {
  const env = {
    ...tree.env,
    // The web process cannot build its sandbox as root in a container.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: "1",
    NOLVO_LOG: process.env.NOLVO_LOG || "warn",
    ...extraEnv,
  };
  const launcher = path.join(here, "..", "launch.sh");
  const args = [tree.bin, "--automation", ...Object.entries(env).map(([k, v]) => `${k}=${v}`)];
  const caps = { browserName: "nolvo-gtk", "webkitgtk:browserOptions": { binary: launcher, args } };
  const driver = await new Builder().usingServer(driverUrl).withCapabilities(caps).build();
  await driver.manage().setTimeouts({ script: kWait, pageLoad: kWait });
  return driver;
}

// The running processes of the program started from `bin` (this tree's own link).
export function programPids(bin) {
  const pids = [];
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readlinkSync(`/proc/${pid}/exe`) === bin) pids.push(Number(pid));
    } catch {}
  }
  return pids;
}

// The program's helper processes that outlive it for a moment (web processes, GStreamer's plugin
// scanner writing its registry into the tree's cache folder): those started with the tree's HOME.
function helperPids(bin) {
  const home = `HOME=${path.join(path.dirname(path.dirname(bin)), "home")}`;
  const pids = [];
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid) || Number(pid) === process.pid) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(home)) pids.push(Number(pid));
    } catch {}
  }
  return pids;
}

// Ends the session; the program ends with it (its web view closes). Waits until it and its helpers
// have gone, so a restart never meets the previous instance and nothing writes into the tree while
// it is removed; one that stays is killed.
export async function endSession(session, bin) {
  // A quit that never answers must not hold the journey: the program is killed below.
  await Promise.race([session.quit().catch(() => {}), new Promise((r) => setTimeout(r, 15000))]);
  const deadline = Date.now() + 10000;
  const left = () => [...programPids(bin), ...helperPids(bin)];
  while (left().length && Date.now() < deadline) await new Promise((r) => setTimeout(r, 20));
  for (const pid of left()) {
    try { process.kill(pid, "SIGKILL"); } catch {}
  }
}

export const testid = (id, extra = "") => By.css(`[data-testid="${id}"]${extra}`);

export async function find(driver, locator, timeout = kWait) {
  return driver.wait(until.elementLocated(locator), timeout, `waiting for ${locator}`);
}

// Waits until `fn` (run in the page, returning a value) is truthy; returns that value.
export async function waitFor(driver, description, script, ...args) {
  return driver.wait(async () => (await driver.executeScript(script, ...args)) || false, kWait,
                     `waiting for ${description}`);
}

export async function screenshot(driver, name) {
  const folder = process.env.NOLVO_E2E_SCREENSHOTS || path.join(process.cwd(), "ui-e2e-screenshots");
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${name}.png`);
  // Two frames, so what the journey last changed is painted.
  await driver.executeAsyncScript(`const done = arguments[arguments.length - 1];
    requestAnimationFrame(() => requestAnimationFrame(() => done()));`);
  // The page is painted straight into the window, and the driver's screenshot is taken with the
  // next frame painted: a pixel that changes each frame (unseen: nearly transparent, under
  // everything else's events) makes one come, and goes once the picture is taken.
  await driver.executeScript(`
    const d = document.createElement('div');
    d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;opacity:0.01;z-index:-1';
    document.body.append(d);
    let n = 0;
    const tick = () => { if (!d.isConnected) return; d.style.background = n++ % 2 ? '#000' : '#fff'; requestAnimationFrame(tick); };
    window.__nolvoShotPixel = d;
    requestAnimationFrame(tick);`);
  try {
    fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  } finally {
    await driver.executeScript(`window.__nolvoShotPixel?.remove(); delete window.__nolvoShotPixel;`);
  }
  return file;
}

export function assert(condition, message) {
  if (!condition) throw new Error(message);
}
