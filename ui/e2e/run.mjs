// Runs journeys against nolvo-gtk: `node run.mjs <journey>...` (one program start per journey,
// each in a fresh fixture tree). NOLVO_GTK names the program; screenshots go to
// NOLVO_E2E_SCREENSHOTS.

import { startDisplay, startDriver, makeTree, startProgram, endSession, screenshot } from "./lib/harness.mjs";

const program = process.env.NOLVO_GTK;
const names = process.argv.slice(2);
if (!program || names.length === 0) {
  console.error("usage: NOLVO_GTK=/path/to/nolvo-gtk node run.mjs <journey>...");
  process.exit(2);
}

const trace = (...a) => process.env.NOLVO_E2E_TRACE && console.error("trace:", ...a);
const display = await startDisplay();
trace("display", display.display);
const env = { ...process.env, DISPLAY: display.display };
delete env.WAYLAND_DISPLAY;
let driver;
let failed = 0;
try {
  driver = await startDriver(env);
  trace("driver", driver.url);
  for (const name of names) {
    const journey = await import(`./journeys/${name}.mjs`);
    // A journey of what only an installed build does runs the installed program.
    const tree = makeTree(journey.program === "installed" ? process.env.NOLVO_GTK_INSTALLED || program : program);
    const started = Date.now();
    const ctx = {
      tree,
      name,
      // The virtual display, for other programs the journey runs (xclip).
      display: display.display,
      session: null,
      // Starts the program (again) in this journey's tree; the previous session ends first.
      async start(extraEnv) {
        if (ctx.session) await endSession(ctx.session, tree.bin);
        trace(name, "starting the program");
        ctx.session = await startProgram(driver.url, tree, extraEnv);
        trace(name, "session started");
        return ctx.session;
      },
    };
    try {
      if (journey.fixture) await journey.fixture(tree);
      trace("fixture made", tree.root);
      await journey.run(ctx);
      trace(name, "journey done");
      console.log(`ok ${name} (${Date.now() - started} ms)`);
    } catch (e) {
      failed++;
      console.error(`FAILED ${name}: ${e && e.stack ? e.stack : e}`);
      if (ctx.session) {
        try {
          const shot = screenshot(ctx.session, name + "-failed");
          const late = new Promise((_, reject) => setTimeout(() => reject(new Error("no screenshot")), 15000));
          console.error(`screenshot: ${await Promise.race([shot, late])}`);
        } catch {}
      }
    } finally {
      if (ctx.session) await endSession(ctx.session, tree.bin);
      if (!failed || process.env.NOLVO_E2E_KEEP !== "1") tree.remove();
    }
  }
} catch (e) {
  failed++;
  console.error(`FAILED: ${e && e.stack ? e.stack : e}`);
  if (driver) console.error(driver.log());
} finally {
  if (driver) driver.stop();
  display.stop();
}
process.exit(failed ? 1 : 0);
