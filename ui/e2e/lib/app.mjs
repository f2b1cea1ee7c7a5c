// What the journeys see of the interface, through its test hooks only (data-testid, data-*,
// ARIA), never its inner structure.

import { By, Key, find, testid, waitFor } from "./harness.mjs";

export async function ready(driver) {
  return find(driver, By.css('[data-testid="app"][data-ready="true"]'));
}

export async function listing(driver) {
  return driver.executeScript(`
    const l = document.querySelector('[data-testid="listing"]');
    return l && { path: l.dataset.path, state: l.dataset.state, count: Number(l.dataset.count) };`);
}

// Waits until the active tab shows `path`, loaded.
export async function waitListing(driver, path, state = "ready") {
  return waitFor(driver, `the listing of ${path} (${state})`, `
    const l = document.querySelector('[data-testid="listing"]');
    return l && l.dataset.path === arguments[0] && l.dataset.state === arguments[1] &&
           { path: l.dataset.path, state: l.dataset.state, count: Number(l.dataset.count) };`, path, state);
}

// The rows in the DOM (the visible part of the virtual list), in their order on screen.
export async function rowNames(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="row"]')]
      .map((r) => ({ name: r.dataset.name, top: r.getBoundingClientRect().top }))
      .sort((a, b) => a.top - b.top).map((r) => r.name);`);
}

export async function selectedNames(driver) {
  return driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="row"][aria-selected="true"]')]
      .map((r) => ({ name: r.dataset.name, top: r.getBoundingClientRect().top }))
      .sort((a, b) => a.top - b.top).map((r) => r.name);`);
}

export const row = (name) => By.css(`[data-testid="row"][data-name=${JSON.stringify(name)}]`);

export async function clickRow(driver, name, modifier) {
  const element = await find(driver, row(name));
  if (!modifier) return element.click();
  await driver.actions().keyDown(modifier).click(element).keyUp(modifier).perform();
}

// Opens a row as a person does from the keyboard: a click selects it, Enter opens it. (A driven
// double click on a loaded machine can arrive as two single clicks, past the double-click time.)
export async function openRow(driver, name) {
  const element = await find(driver, row(name));
  await element.click();
  await waitFor(driver, `${name} selected`, `
    const r = document.querySelector('[data-testid="row"][data-name=' + JSON.stringify(arguments[0]) + ']');
    return r && r.getAttribute("aria-selected") === "true";`, name);
  await driver.actions().sendKeys(Key.ENTER).perform();
}

// Keys pressed where the focus is, through the driver's key actions; `modifier` held throughout.
export async function press(driver, ...keys) {
  await driver.actions().sendKeys(...keys).perform();
}

export async function pressWith(driver, modifier, ...keys) {
  await driver.actions().keyDown(modifier).sendKeys(...keys).keyUp(modifier).perform();
}

// Types `target` into the path bar (opened by a click on its empty right end, its text selected)
// and presses Enter. (The driver's element keys keep a modifier pressed after a chord: none is used.)
export async function typePath(driver, target) {
  const bar = await find(driver, testid("path-bar"));
  const { width } = await bar.getRect();
  await driver.actions().move({ origin: bar, x: Math.floor(width / 2) - 6, y: 0 }).click().perform();
  await waitFor(driver, "the path input to take the focus",
                `return document.activeElement && document.activeElement.dataset.testid === "path-input"`);
  const input = await driver.switchTo().activeElement();
  // The driver hands typed text to the page while it answers: Enter goes once all has arrived.
  await input.sendKeys(target);
  await waitFor(driver, `the path input to hold ${target}`,
                `return document.activeElement && document.activeElement.value === arguments[0]`, target);
  await input.sendKeys(Key.ENTER);
}

export async function statusText(driver, part) {
  return (await find(driver, testid(part))).getText();
}

// The state a job of the panel ended in: each call takes the oldest job no earlier call took,
// waiting for it to appear and to end, so a job that ended before never stands in for a new one.
const jobsTaken = new WeakMap();
export async function nextJobEnded(driver) {
  const taken = jobsTaken.get(driver) ?? new Set();
  jobsTaken.set(driver, taken);
  const [id, state] = await waitFor(driver, "the next job to end", `
    const taken = new Set(arguments[0]);
    const job = [...document.querySelectorAll('[data-testid="job"]')].find((j) => !taken.has(j.dataset.jobId));
    return job && job.dataset.state !== 'running' && [job.dataset.jobId, job.dataset.state];`, [...taken]);
  taken.add(id);
  return state;
}

export { Key };
