// Global search as a person uses it (a benchmark, not a test): a tree of 1,000,000 entries is
// made under the work folder given (outside /tmp, which the search skips), indexed by a scan
// started from the window, then names are typed letter by letter and each keystroke is timed to
// the first frame painted with its hits. Reports the 50th/95th percentiles and removes the tree.
// `node bench-search.mjs WORK_FOLDER` with NOLVO_GTK set (scripts/bench-search-ui).

import fs from "node:fs";
import path from "node:path";
import { startDisplay, startDriver, makeTree, startProgram, benchProgramEnv, endSession, find, testid, waitFor, By, Key } from "./lib/harness.mjs";
import { ready } from "./lib/app.mjs";

const work = process.argv[2];
if (!work || !path.isAbsolute(work)) {
  console.error("usage: node bench-search.mjs WORK_FOLDER (an absolute path outside /tmp)");
  process.exit(2);
}
const kEntries = Number(process.env.NOLVO_BENCH_ENTRIES || 1000000);
const kPerFolder = 1000;
// NOLVO_BENCH_ENV="NAME=VALUE ...": more environment for the program (to compare web view settings).
const kProgramEnv = benchProgramEnv();
const words = ["report", "budget", "invoice", "holiday", "photo", "notes", "draft", "summary", "letter", "backup",
               "quarterly", "project", "meeting", "contract", "scan", "recipe", "travel", "thesis", "resume", "music"];
const exts = ["pdf", "docx", "txt", "jpg", "ods", "md", "png", "zip"];

function percentile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
}

function makeCorpus(root) {
  const folders = Math.ceil(kEntries / (kPerFolder + 1));
  let made = 0;
  for (let d = 0; d < folders && made < kEntries; d++) {
    const dir = path.join(root, `${words[d % words.length]}-${d}`);
    fs.mkdirSync(dir, { recursive: true });
    made++;
    for (let f = 0; f < kPerFolder && made < kEntries; f++, made++) {
      const name = `${words[(d * 7 + f) % words.length]}_${words[(f * 13 + d) % words.length]}_${f}.${exts[f % exts.length]}`;
      fs.closeSync(fs.openSync(path.join(dir, name), "w"));
    }
  }
  return made;
}

fs.mkdirSync(work, { recursive: true });
process.env.NOLVO_E2E_TMP = work;
const display = await startDisplay();
const env = { ...process.env, DISPLAY: display.display };
delete env.WAYLAND_DISPLAY;
const driverProc = await startDriver(env);
const tree = makeTree(process.env.NOLVO_GTK);
let session;
try {
  const corpus = path.join(tree.home, "corpus");
  let t = Date.now();
  const made = makeCorpus(corpus);
  console.log(`tree: ${made.toLocaleString("en")} entries in ${((Date.now() - t) / 1000).toFixed(1)} s`);
  session = await startProgram(driverProc.url, tree, kProgramEnv);
  await ready(session);
  await session.actions().keyDown(Key.CONTROL).keyDown(Key.SHIFT).sendKeys("f").keyUp(Key.SHIFT).keyUp(Key.CONTROL).perform();
  const homeBox = await find(session, By.css(`[data-testid="search-root-option"][data-path=${JSON.stringify(tree.home)}]`));
  if (await homeBox.isSelected()) await homeBox.click();
  await (await find(session, testid("search-add-folder"))).sendKeys(corpus, Key.ENTER);
  await waitFor(session, "the corpus chosen", `return document.querySelector('[data-testid="search-root-option"][data-path=' + JSON.stringify(arguments[0]) + ']')?.checked`, corpus);
  t = Date.now();
  await (await find(session, testid("search-start"))).click();
  const status = await waitFor(session, "the scan to end", `
    const s = document.querySelector('[data-testid="search-status"]');
    return s && s.dataset.phase === "idle" && s.dataset.outcome && Number(s.dataset.count) > 0 && s.dataset;`);
  console.log(`scan: ${Number(status.count).toLocaleString("en")} indexed in ${((Date.now() - t) / 1000).toFixed(1)} s (outcome ${status.outcome})`);

  // Typing at once meets an index just published, its answers still being warmed; a settle time
  // meets one as a person searching an index built earlier does.
  const settle = Number(process.env.NOLVO_BENCH_SETTLE || 0);
  if (settle > 0) {
    await new Promise((r) => setTimeout(r, settle * 1000));
    console.log(`settled ${settle} s after the scan`);
  }
  // In the page: each keystroke's time, from the key event to the frame after its hits are in.
  await session.executeScript(`
    window.__bench = { samples: [], t0: 0, want: null, round: 0 };
    const input = document.querySelector('[data-testid="search-input"]');
    // The keystroke's own frame (the letter in the field, the list marked busy): when it starts
    // and its work, which an answer arriving meanwhile waits behind.
    input.addEventListener('keydown', () => {
      const b = window.__bench;
      const t0 = b.t0 = performance.now();
      b.key = null;
      requestAnimationFrame(() => { const f = performance.now(); setTimeout(() => { if (b.t0 === t0) b.key = { toKeyFrame: f - t0, keyWork: performance.now() - f }; }, 0); });
    }, true);
    input.addEventListener('input', () => { window.__bench.want = input.value; });
    const hits = document.querySelector('[data-testid="search-hits"]');
    new MutationObserver(() => {
      const b = window.__bench;
      if (b.want === null || hits.dataset.answered !== b.want || hits.dataset.busy !== 'false') return;
      const t0 = b.t0;
      b.want = null;
      // An emptied field asks nothing: the last ask was an earlier keystroke's.
      const asked = Math.max(t0, performance.getEntriesByName('search-asked').pop()?.startTime ?? t0);
      const answered = performance.getEntriesByName('search-answered').pop()?.startTime ?? t0;
      const dom = performance.now();
      const text = hits.dataset.answered;
      const key = b.key;
      // The paint split: until the frame starts, the frame's work on the page's thread (style,
      // layout, the paint's recording: until a task after it can run), and the wait after it.
      let frame = 0, work = 0;
      requestAnimationFrame(() => {
        frame = performance.now();
        setTimeout(() => { work = performance.now(); }, 0);
        requestAnimationFrame(() => { const end = performance.now(); b.samples.push({ round: b.round, text, ms: end - t0,
          toAsk: asked - t0, query: answered - asked, render: dom - answered, paint: end - dom,
          toFrame: frame - dom, work: (work || end) - frame, wait: end - (work || end),
          hits: document.querySelectorAll('[data-testid="search-hit"]').length, ...(key ?? {}) }); });
      });
    }).observe(hits, { attributes: true, childList: true, subtree: true });`);
  const queries = ["budget", "quartrly", "invoce", "holiday photo", "reprot", "summary", "backup zip", "thesis", "recipe", "contrct"];
  const input = await find(session, testid("search-input"));
  for (let round = 0; round < 2; round++) {
    await session.executeScript("window.__bench.round = arguments[0]", round);
    for (const q of queries) {
      await input.click();
      await session.actions().keyDown(Key.CONTROL).sendKeys("a").keyUp(Key.CONTROL).sendKeys(Key.BACK_SPACE).perform();
      for (const ch of q) {
        const before = await session.executeScript("return window.__bench.samples.length");
        await input.sendKeys(ch);
        // One keystroke at a time, as a person types when looking at the hits.
        await waitFor(session, "the hits of the keystroke", "return window.__bench.samples.length > arguments[0]", before);
      }
    }
  }
  const samples = await session.executeScript("return window.__bench.samples");
  // Every keystroke's figures, one JSON record a line, for a closer look.
  if (process.env.NOLVO_BENCH_SAMPLES) fs.writeFileSync(process.env.NOLVO_BENCH_SAMPLES, samples.map((s) => JSON.stringify(s)).join("\n") + "\n");
  // The second round types the same names again: its texts were all asked before.
  for (const round of [0, 1]) {
    const r = samples.filter((s) => s.round === round);
    const part = (k, p) => percentile(r.map((s) => s[k]), p).toFixed(1);
    const keyed = r.filter((s) => s.keyWork !== undefined);
    const keyPart = (k, p) => (keyed.length ? percentile(keyed.map((s) => s[k]), p).toFixed(1) : "-");
    console.log(`round ${round + 1} (${round ? "asked before" : "first asked"}), ${r.length} keystrokes: p50 ${part("ms", 50)} ms, p95 ${part("ms", 95)} ms; ` +
                `query p50 ${part("query", 50)} p95 ${part("query", 95)}, rows p50 ${part("render", 50)} p95 ${part("render", 95)}, ` +
                `paint p50 ${part("paint", 50)} p95 ${part("paint", 95)} ms (to the frame p50 ${part("toFrame", 50)}, its work p50 ${part("work", 50)} ` +
                `p95 ${part("work", 95)}, the wait after p50 ${part("wait", 50)} p95 ${part("wait", 95)} ms); ` +
                `the keystroke's own frame: from the key p50 ${keyPart("toKeyFrame", 50)}, its work p50 ${keyPart("keyWork", 50)} p95 ${keyPart("keyWork", 95)} ms`);
  }
  const slowest = [...samples].sort((a, b) => b.ms - a.ms).slice(0, 8);
  console.log("slowest: " + slowest.map((s) => `${JSON.stringify(s.text)} (round ${s.round + 1}) ${s.ms.toFixed(0)} ms ` +
                                                  `[query ${s.query.toFixed(0)}, rows ${s.render.toFixed(0)}, paint ${s.paint.toFixed(0)}]`).join(", "));
  // The typed texts through the bridge alone, nothing painted between, each asked twice: the
  // query with the bridge without the page's other work, at the most hits an answer held.
  const bridge = await session.executeAsyncScript(`
    const done = arguments[arguments.length - 1];
    (async () => {
      const first = [], again = [];
      const options = { limit: arguments[1], include_files: true, include_directories: true, exact_match: false,
                        typo_tolerance: true, min_score_threshold: null };
      const ask = async (query) => {
        const t = performance.now();
        await window.__NOLVO_IPC__.invoke('global_search_query', { query, options });
        return performance.now() - t;
      };
      for (const q of arguments[0]) {
        for (let n = 1; n <= q.length; n++) {
          first.push(await ask(q.slice(0, n)));
          again.push(await ask(q.slice(0, n)));
        }
      }
      done({ first, again });
    })();`, queries, Number(process.env.NOLVO_BENCH_LIMIT || 40));
  console.log(`bridge alone (nothing painted), ${bridge.first.length} texts: p50 ${percentile(bridge.first, 50).toFixed(1)} ms, ` +
              `p95 ${percentile(bridge.first, 95).toFixed(1)} ms; asked again p50 ${percentile(bridge.again, 50).toFixed(1)} ms, ` +
              `p95 ${percentile(bridge.again, 95).toFixed(1)} ms`);
  const ms = samples.map((s) => s.ms);
  console.log(`keystroke to painted hits, ${ms.length} keystrokes: p50 ${percentile(ms, 50).toFixed(1)} ms, ` +
              `p95 ${percentile(ms, 95).toFixed(1)} ms, max ${Math.max(...ms).toFixed(1)} ms; ` +
              `parts p50: to ask ${percentile(samples.map((s) => s.toAsk), 50).toFixed(1)}, query ${percentile(samples.map((s) => s.query), 50).toFixed(1)}, ` +
              `rows ${percentile(samples.map((s) => s.render), 50).toFixed(1)}, paint ${percentile(samples.map((s) => s.paint), 50).toFixed(1)} ms; ` +
              `hits per answer ${Math.min(...samples.map((s) => s.hits))}-${Math.max(...samples.map((s) => s.hits))}`);
} finally {
  if (session) await endSession(session, tree.bin);
  tree.remove();
  driverProc.stop();
  display.stop();
}
