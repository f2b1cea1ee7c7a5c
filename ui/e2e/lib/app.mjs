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

export async function openRow(driver, name) {
  const element = await find(driver, row(name));
  await driver.actions().doubleClick(element).perform();
}

export async function press(driver, ...keys) {
  const body = await driver.switchTo().activeElement();
  await body.sendKeys(...keys);
}

export async function statusText(driver, part) {
  return (await find(driver, testid(part))).getText();
}

export { Key };
