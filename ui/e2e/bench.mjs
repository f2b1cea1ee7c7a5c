// The interface's benchmark (not a test): a folder of 100,000 entries in nolvo-gtk under Xvfb
// against read_dir alone through the headless host, scrolling frame times, the time from start to
// a listing, and the web process's memory. `node bench.mjs` with NOLVO_GTK and NOLVO_HEADLESS set.

import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startDisplay, startDriver, makeTree, startProgram, benchProgramEnv, endSession, find, testid, waitFor, Key } from "./lib/harness.mjs";
import { ready, waitListing } from "./lib/app.mjs";

const kEntries = Number(process.env.NOLVO_BENCH_ENTRIES || 100000);
const name = (i) => `entry-${String(i).padStart(6, "0")}.txt`;

// NOLVO_BENCH_ENV="NAME=VALUE ...": more environment for the program (to compare web view settings).
const kProgramEnv = benchProgramEnv();
const kScrollRuns = Number(process.env.NOLVO_BENCH_SCROLL_RUNS || 3);
// NOLVO_BENCH_PARTS=scroll leaves out the headless read_dir and the first rows.
const kOnlyScroll = process.env.NOLVO_BENCH_PARTS === "scroll";

// One scroll of the listing from the top, `rows` rows' height per frame, to the end or to row
// `limit` (with `rows` 0: `limit` frames standing still). Per frame: the gap between animation frames; the page's script (its animation-frame
// callbacks, where the listing updates its rows); its work (from the frame's start until a task
// after it can run: script, style, layout and the paint's recording on the page's thread); and
// the wait (the gap less the work: the web process's painting and compositing threads and the
// window's process drawing the frame, until the next frame may start).
const kScrollScript = `
  const done = arguments[arguments.length - 1];
  const rows = arguments[0], limit = arguments.length > 2 ? arguments[1] : 0;
  const s = document.querySelector('[data-testid="listing-scroll"]');
  const row = document.querySelector('[data-testid="row"]');
  const rowH = row ? row.getBoundingClientRect().height : 24;
  const step = rowH * rows;
  const end = limit && rows ? Math.min(limit * rowH, s.scrollHeight - s.clientHeight) : s.scrollHeight - s.clientHeight;
  // By frame: its start (the animation frame's time), its script and its work.
  const starts = [], script = [], work = [];
  const original = window.requestAnimationFrame;
  const raf = original.bind(window);
  let inFrame = 0;
  window.requestAnimationFrame = (cb) => raf((t) => { const t0 = performance.now(); cb(t); inFrame += performance.now() - t0; });
  const finish = () => {
    window.requestAnimationFrame = original;
    const n = Math.min(starts.length - 1, work.length);
    const gaps = [], waits = [];
    for (let i = 0; i < n; ++i) {
      gaps.push(starts[i + 1] - starts[i]);
      waits.push(Math.max(0, starts[i + 1] - starts[i] - work[i]));
    }
    const sorted = (v) => [...v].sort((a, b) => a - b);
    const p95 = (v) => { const x = sorted(v); return x.length ? +x[Math.floor(x.length * 0.95)].toFixed(1) : null; };
    const g = sorted(gaps);
    done({ frames: g.length, p95_ms: p95(g), max_ms: +g[g.length - 1].toFixed(1), median_ms: +g[g.length >> 1].toFixed(1),
           over_16_7: g.filter((x) => x > 16.7).length, over_50: g.filter((x) => x > 50).length,
           script_p95_ms: p95(script.slice(0, n)), work_p95_ms: p95(work.slice(0, n)), wait_p95_ms: p95(waits) });
  };
  const frame = (now) => {
    const t0 = performance.now();
    // The previous frame's script is all run by now (the listing's callback runs after this one).
    if (starts.length) script.push(inFrame);
    inFrame = 0;
    starts.push(now);
    setTimeout(() => work.push(performance.now() - t0), 0);
    // The end as the listing is now (its height may change while it scrolls).
    const last = Math.min(end, s.scrollHeight - s.clientHeight);
    if (rows === 0 ? starts.length > limit : s.scrollTop >= last - 1 && starts.length > 1) return finish();
    s.scrollTop = Math.min(last, s.scrollTop + step);
    raf(frame);
  };
  s.scrollTop = 0;
  // Two frames settle the jump to the top before the first measured one.
  raf(() => raf(frame));`;

function median(values) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.floor(s.length / 2)];
}

// read_dir through the headless host: the time from the request line to the answer line, the
// program already started (a first call warms it the same way the window's start does).
async function headlessReadDir(program, tree, dir, runs = 3) {
  const child = spawn(program, [], { env: { ...process.env, ...tree.env }, stdio: ["pipe", "pipe", "inherit"] });
  // Answers are tens of megabytes: chunks are kept and joined once a newline arrives in one.
  let chunks = [];
  const waiting = new Map();
  child.stdout.on("data", (d) => {
    let at = d.indexOf(10);
    while (at >= 0) {
      chunks.push(d.subarray(0, at));
      const line = Buffer.concat(chunks);
      chunks = [];
      const id = Number(/"id":(\d+)/.exec(line.subarray(0, 64).toString())?.[1]);
      waiting.get(id)?.(line.length);
      d = d.subarray(at + 1);
      at = d.indexOf(10);
    }
    if (d.length) chunks.push(d);
  });
  const call = (id, cmd, payload) => new Promise((resolve) => {
    waiting.set(id, resolve);
    child.stdin.write(JSON.stringify({ op: "invoke", id, cmd, window: "main", payload }) + "\n");
  });
  await call(1, "get_platform_info", {});
  const times = [];
  let bytes = 0;
  for (let i = 0; i < runs; ++i) {
    const start = performance.now();
    bytes = await call(10 + i, "read_dir", { path: dir });
    times.push(performance.now() - start);
  }
  child.stdin.end();
  await new Promise((r) => child.once("exit", r));
  return { ms: Math.round(median(times)), all: times.map(Math.round), bytes };
}

// The processes a frame costs: the program (the window's process), its web processes and the
// display server, by pid with a name for each.
function frameProcesses(programPath) {
  const out = [];
  const procs = fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  const parent = new Map();
  let root = null;
  for (const pid of procs) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      const exe = fs.readlinkSync(`/proc/${pid}/exe`);
      if (exe === programPath) root = pid;
      if (path.basename(exe) === "Xvfb" && parent.get(pid) === String(process.pid)) out.push({ pid, name: "display" });
    } catch {}
  }
  if (!root) return out;
  out.push({ pid: root, name: "window" });
  for (const pid of procs) {
    if (parent.get(pid) !== root) continue;
    try {
      if (/^Name:\s*WebKitWebProces/m.test(fs.readFileSync(`/proc/${pid}/status`, "utf8"))) out.push({ pid, name: "web" });
    } catch {}
  }
  return out;
}

// CPU time so far (ms) of each thread of `procs`, keyed by process and thread name.
function cpuTimes(procs) {
  const tick = 10; // USER_HZ is 100 on Linux
  const out = new Map();
  for (const { pid, name } of procs) {
    let tids = [];
    try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch { continue; }
    for (const tid of tids) {
      try {
        const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, "utf8");
        const comm = stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")).replace(/[0-9]+$/, "#");
        const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
        const key = `${name}:${tid === pid ? "main" : comm}`;
        out.set(key, (out.get(key) ?? 0) + (Number(f[11]) + Number(f[12])) * tick);
      } catch {}
    }
  }
  return out;
}

// CPU ms per frame between two cpuTimes, the threads that took at least 0.1 ms per frame.
function cpuPerFrame(before, after, frames) {
  const out = {};
  let total = 0;
  for (const [key, ms] of after) {
    const per = (ms - (before.get(key) ?? 0)) / frames;
    total += per;
    if (per >= 0.1) out[key] = +per.toFixed(1);
  }
  return { total: +total.toFixed(1), ...Object.fromEntries(Object.entries(out).sort((a, b) => b[1] - a[1])) };
}

function webProcessRss(programPath) {
  const procs = fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p));
  const parent = new Map();
  let root = null;
  for (const pid of procs) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
      parent.set(pid, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (fs.readlinkSync(`/proc/${pid}/exe`) === programPath) root = pid;
    } catch {}
  }
  let kb = 0;
  for (const pid of procs) {
    let p = pid;
    for (let depth = 0; p && p !== "1" && depth < 10; ++depth) {
      p = parent.get(p);
      if (p === root) break;
    }
    if (p !== root || !root) continue;
    try {
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      if (!/^Name:\s*WebKitWebProces/m.test(status)) continue;
      kb += Number(/^VmRSS:\s*(\d+)/m.exec(status)[1]);
    } catch {}
  }
  return Math.round(kb / 1024);
}

// NOLVO_BENCH_SMAPS=1: where the web process's resident memory lies (MB by mapping: its anonymous
// memory, WebKit's shared memory, and the files mapped most), beside each figure.
const kSmaps = process.env.NOLVO_BENCH_SMAPS === "1";
function webProcessMappings(programPath) {
  const out = {};
  for (const { pid, name } of frameProcesses(programPath)) {
    if (name !== "web") continue;
    let lines;
    try { lines = fs.readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n"); } catch { continue; }
    let key = null;
    for (const line of lines) {
      const head = /^[0-9a-f]+-[0-9a-f]+ (\S+) \S+ \S+ \S+\s*(.*)$/.exec(line);
      if (head) {
        const file = head[2];
        key = !file ? (head[1].includes("x") ? "anon-exec" : "anon") : file.startsWith("/memfd:") ? "shared-memory"
          : file.startsWith("[") ? file : path.basename(file).replace(/\.so[.0-9]*$/, "");
        continue;
      }
      const rss = /^Rss:\s+(\d+)/.exec(line);
      if (rss && key) out[key] = (out[key] ?? 0) + Number(rss[1]);
    }
  }
  const top = Object.entries(out).sort((a, b) => b[1] - a[1]);
  const shown = Object.fromEntries(top.slice(0, 10).map(([k, kb]) => [k, +(kb / 1024).toFixed(1)]));
  shown.rest = +(top.slice(10).reduce((n, [, kb]) => n + kb, 0) / 1024).toFixed(1);
  return shown;
}
const memory = (key) => {
  result[key] = webProcessRss(tree.bin);
  if (kSmaps) (result.web_process_mappings_mb ??= {})[key] = webProcessMappings(tree.bin);
};

// Everything started or made is ended and removed in the finally below, on every way out.
const display = await startDisplay();
const env = { ...process.env, DISPLAY: display.display };
const result = {};
let driverService, tree, driver;
try {
  driverService = await startDriver(env);
  tree = makeTree(process.env.NOLVO_GTK);
  const dir = path.join(tree.home, "big");
  fs.mkdirSync(dir);
  for (let i = 0; i < kEntries; ++i) fs.closeSync(fs.openSync(path.join(dir, name(i)), "w"));
  if (!kOnlyScroll) result.headless_read_dir = await headlessReadDir(process.env.NOLVO_HEADLESS, tree, dir);

  const started = performance.now();
  driver = await startProgram(driverService.url, tree, kProgramEnv);
  await ready(driver);
  result.start_to_listing_ms = {
    // from the session's request (the driver starts the program) to the ready listing
    session: Math.round(performance.now() - started),
    // from the page's own start to the ready listing
    page: Math.round(await driver.executeScript("return performance.now()")),
    // Where the page's part goes: its document read and its script run, the start's own calls
    // until the listing is asked for, and the listing's answer.
    parts: await driver.executeScript(`
      const nav = performance.getEntriesByType("navigation")[0];
      const mark = (name) => performance.getEntriesByName(name, "mark")[0]?.startTime;
      const round = (v) => v === undefined ? null : Math.round(v);
      return { document: round(nav?.domContentLoadedEventEnd), asked: round(mark("listing-asked")),
               answered: round(mark("listing-answered")) };`),
  };
  await waitListing(driver, tree.home);
  memory("web_process_rss_mb_home");

  // First rows: from the Enter in the path bar to the first row of the folder in the page; the
  // window goes home between runs.
  const go = async (target, measure) => {
    await driver.actions().keyDown(Key.CONTROL).sendKeys("l").keyUp(Key.CONTROL).perform();
    await waitFor(driver, "the path input", `return document.activeElement?.dataset.testid === "path-input"`);
    const input = await driver.switchTo().activeElement();
    await input.sendKeys(target);
    await waitFor(driver, "the typed path", "return document.activeElement?.value === arguments[0]", target);
    if (measure) {
      await driver.executeScript(`
        window.__bench = { start: 0, shown: 0 };
        addEventListener("keydown", (e) => { if (e.key === "Enter") window.__bench.start = performance.now(); },
                         { capture: true, once: true });
        const seen = () => {
          const l = document.querySelector('[data-testid="listing"]');
          if (l && l.dataset.path === arguments[0] && document.querySelector('[data-testid="row"][data-name^="' + arguments[1] + '"]')) {
            window.__bench.shown = performance.now();
            return true;
          }
        };
        const observer = new MutationObserver(() => { if (seen()) observer.disconnect(); });
        observer.observe(document.body, { subtree: true, childList: true, attributes: true });`, target,
        target === dir ? "entry-" : "");
    }
    await input.sendKeys(Key.ENTER);
    await waitListing(driver, target);
    if (!measure) return 0;
    // Where the time went: Enter to the listing's request, to its parsed answer, to the rows.
    return driver.executeScript(`
      const b = window.__bench;
      const last = (name) => performance.getEntriesByName(name, "mark").filter((m) => m.startTime >= b.start).pop()?.startTime;
      const asked = last("listing-asked"), answered = last("listing-answered");
      const fetched = last("answer-fetch"), text = last("answer-text"), parsed = last("answer-parsed");
      const first = last("listing-first-rows");
      return { total: b.shown - b.start, asked: asked - b.start, answered: answered - asked, shown: b.shown - answered,
               native: fetched - asked, carried: text - fetched, parsed: parsed - text, decoded: answered - parsed,
               first: first === undefined ? null : first - asked, whole: answered - b.start };`);
  };
  const firstRows = [];
  for (let run = 0; run < (kOnlyScroll ? 1 : 3); ++run) {
    firstRows.push(await go(dir, true));
    if (run < 2 && !kOnlyScroll) await go(tree.home, false);
  }
  const totals = firstRows.map((r) => r.total);
  const parts = (key) => firstRows.some((r) => r[key] === null) ? null : Math.round(median(firstRows.map((r) => r[key])));
  result.first_rows_ms = {
    median: Math.round(median(totals)), all: totals.map(Math.round),
    // Enter to the request (the path's check), the request to its parsed answer, then to the rows
    parts: { to_request: parts("asked"), request_to_answer: parts("answered"), answer_to_rows: parts("shown"),
             // the request to the first rows that come ahead of the listing (null: none came)
             request_to_first_rows: parts("first") },
    // Enter to the whole listing in the tab (its rows follow within the frame)
    whole_listing_ms: parts("whole"),
    // The request to its answer in steps: the native side and the host until the page is told
    // to fetch it, carrying its text, parsing it, and decoding it into the listing's rows.
    answer: { native: parts("native"), carried: parts("carried"), parsed: parts("parsed"), decoded: parts("decoded") },
  };
  if (!kOnlyScroll) {
    result.first_rows_vs_read_dir = +(median(totals) / result.headless_read_dir.ms).toFixed(2);
    // The folder open, before any scrolling: the listing's own part of the memory.
    memory("web_process_rss_mb_listed");
  }

  // Scrolling end to end: one step of 100 rows' height per frame, frame gaps from
  // requestAnimationFrame; NOLVO_BENCH_SCROLL_RUNS times (3 unless told), each from the top.
  await waitListing(driver, dir);
  await driver.manage().setTimeouts({ script: 300000 });
  const runs = [];
  const procs = frameProcesses(tree.bin);
  const cpuBefore = cpuTimes(procs);
  for (let run = 0; run < kScrollRuns; ++run) runs.push(await driver.executeAsyncScript(kScrollScript, 100, 0));
  // CPU time per frame by process and thread: steadier than frame times on a shared machine.
  const cpu = cpuPerFrame(cpuBefore, cpuTimes(procs), runs.reduce((n, r) => n + r.frames, 0));
  const med = (key) => median(runs.map((r) => r[key]));
  result.scroll = { frames: runs[0].frames, p95_ms: med("p95_ms"), max_ms: med("max_ms"),
                    script_p95_ms: med("script_p95_ms"), work_p95_ms: med("work_p95_ms"), wait_p95_ms: med("wait_p95_ms"),
                    runs: runs.map(({ p95_ms, max_ms, over_16_7, over_50 }) => ({ p95_ms, max_ms, over_16_7, over_50 })),
                    cpu_ms_per_frame: cpu };
  // A wheel's pace for reference (not a goal): 3 rows per frame over the first 3,000 rows, where
  // most rows stay in view from one frame to the next.
  result.scroll_wheel = await driver.executeAsyncScript(kScrollScript, 3, 3000);
  // The frames of the same page standing still: what a frame costs when nothing changes.
  result.frames_at_rest = await driver.executeAsyncScript(kScrollScript, 0, 300);
  memory("web_process_rss_mb_big_folder");
} finally {
  try {
    if (driver) await endSession(driver, tree.bin);
  } finally {
    driverService?.stop();
    display.stop();
    tree?.remove();
  }
}
console.log(JSON.stringify(result, null, 2));
