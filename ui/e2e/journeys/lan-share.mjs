// A folder shared on the local network: the address read from the share panel, the share page,
// its listing and a file fetched over HTTP, then the share stopped and its port closed. Runs in a
// network namespace of its own (a LAN address on a veth; the share also answers on 127.0.0.1).
// The settings file of an earlier run sets a background picture, loaded behind the listing.

import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import zlib from "node:zlib";
import { assert, find, screenshot, testid, waitFor, Key } from "../lib/harness.mjs";
import { clickRow, pressWith, ready, waitListing } from "../lib/app.mjs";

const kBody = "hello over the network\n";

// A small PNG (a diagonal gradient) for the background picture kept in the settings file.
function gradientPng(side) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const header = Buffer.alloc(13);
  header.writeUInt32BE(side, 0);
  header.writeUInt32BE(side, 4);
  header[8] = 8; // bit depth
  header[9] = 2; // truecolour
  const rows = [];
  for (let y = 0; y < side; y++) {
    const row = Buffer.alloc(1 + side * 3);
    for (let x = 0; x < side; x++) row.set([40 + (x * 200) / side, 90, 60 + (y * 180) / side], 1 + x * 3);
    rows.push(row);
  }
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk("IHDR", header),
                        chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))), chunk("IEND", Buffer.alloc(0))]);
}

export async function fixture(tree) {
  // A background picture set earlier, in the backgrounds folder; shown behind the listing.
  const picture = path.join(tree.dataDir, "backgrounds", "gradient.png");
  fs.mkdirSync(path.dirname(picture), { recursive: true });
  fs.writeFileSync(picture, gradientPng(64));
  fs.mkdirSync(path.join(tree.dataDir, "user-data"), { recursive: true });
  fs.writeFileSync(path.join(tree.dataDir, "user-data", "user-settings.json"),
                   JSON.stringify({ __schemaVersion: 2, background: { path: picture, opacity: 0.25 } }));
  const shared = path.join(tree.home, "Shared");
  fs.mkdirSync(path.join(shared, "Inner"), { recursive: true });
  fs.writeFileSync(path.join(shared, "hello.txt"), kBody);
  fs.writeFileSync(path.join(shared, "Inner", "deep.txt"), "deep\n");
}

function portOpen(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: "127.0.0.1", port });
    socket.once("connect", () => { socket.destroy(); resolve(true); });
    socket.once("error", () => resolve(false));
  });
}

export async function run(ctx) {
  const driver = await ctx.start();
  await ready(driver);
  await waitListing(driver, ctx.tree.home);
  await waitFor(driver, "the background picture to load", `
    const b = document.querySelector('[data-testid="backdrop"]');
    return b && b.complete && b.naturalWidth === 64;`);
  await clickRow(driver, "Shared");
  await pressWith(driver, Key.SHIFT, Key.F10);
  await find(driver, testid("actions-menu"));
  const item = await waitFor(driver, "the share entry", `
    const b = document.querySelector('[data-testid="menu-share-lan"]');
    return b && !b.disabled && b;`);
  await item.click();
  const panel = await find(driver, testid("share-panel"));
  await waitFor(driver, "the panel to name the shared folder", `
    const w = document.querySelector('[data-testid="share-what"]');
    return w && w.textContent.trim() === "Shared";`);
  const localIp = await waitFor(driver, "the computer's LAN address", `
    const n = document.querySelector('[data-testid="share-local-ip"]');
    return n && n.textContent.match(/is (\\S+) on/)[1];`);
  await (await find(driver, testid("share-start"))).click();
  await waitFor(driver, "the share to run", `
    const p = document.querySelector('[data-testid="share-panel"]');
    return p && p.dataset.state === 'running';`);

  const address = await driver.executeScript(`
    return document.querySelector('[data-testid="share-address-address"]').textContent.trim();`);
  assert(/^http:\/\/\d+\.\d+\.\d+\.\d+(:\d+)?$/.test(address), `a plain address: ${address}`);
  assert(new URL(address).hostname === localIp, `the address is on the computer's LAN address ${localIp}: ${address}`);
  const qr = await driver.executeScript(`
    return [...document.querySelectorAll('[data-testid="share-qr"]')].map((q) => q.dataset.text);`);
  assert(qr.includes(address), `a QR code of ${address}: ${JSON.stringify(qr)}`);
  const status = await driver.executeScript(`
    return document.querySelector('[data-testid="status-share"]').textContent.trim();`);
  assert(status === "Sharing Shared", `the status bar shows the share: ${status}`);

  // The share listens on every IPv4 address: its port, reached on loopback.
  const port = Number(new URL(address).port || 80);
  const base = `http://127.0.0.1:${port}`;
  const page = await fetch(base + "/");
  assert(page.ok && (page.headers.get("content-type") || "").includes("text/html"), `the share page: ${page.status}`);
  const list = await (await fetch(base + "/api/list")).text();
  assert(list.includes("hello.txt") && list.includes("Inner"), `the listing names the folder's items: ${list.slice(0, 300)}`);
  const file = await fetch(base + "/files/hello.txt");
  assert(file.ok && (await file.text()) === kBody, `the file comes whole: ${file.status}`);
  const deep = await fetch(base + "/files/Inner/deep.txt");
  assert(deep.ok && (await deep.text()) === "deep\n", "a file of a sub-folder comes too");
  const outside = await fetch(base + "/files/..%2F.bashrc");
  assert(!outside.ok, `nothing outside the share: ${outside.status}`);
  await screenshot(driver, ctx.name);

  await (await find(driver, testid("share-stop"))).click();
  await waitFor(driver, "the share to stop", `
    const p = document.querySelector('[data-testid="share-panel"]');
    return p && p.dataset.state === 'idle' && !document.querySelector('[data-testid="status-share"]');`);
  assert(!(await portOpen(port)), `port ${port} is closed after the stop`);
  void panel;
}
