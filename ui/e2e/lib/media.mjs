// Small media fixtures made at test time: PNG pictures written here, videos by GStreamer's
// gst-launch-1.0 (Debian package gstreamer1.0-tools).

import { execFileSync } from "node:child_process";
import zlib from "node:zlib";

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}

// A width x height RGB picture: a diagonal blend from `from` to `to` with a light frame.
export function png(width, height, from, to) {
  const rows = [];
  for (let y = 0; y < height; y++) {
    const line = Buffer.alloc(1 + width * 3);
    for (let x = 0; x < width; x++) {
      const t = (x + y) / (width + height - 2 || 1);
      const edge = x === 0 || y === 0 || x === width - 1 || y === height - 1;
      for (let i = 0; i < 3; i++) line[1 + x * 3 + i] = edge ? 240 : Math.round(from[i] + (to[i] - from[i]) * t);
    }
    rows.push(line);
  }
  const header = Buffer.alloc(13);
  header.writeUInt32BE(width, 0);
  header.writeUInt32BE(height, 4);
  header[8] = 8; // bits per channel
  header[9] = 2; // RGB
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", zlib.deflateSync(Buffer.concat(rows))),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

// A two-second VP8 WebM video of a test pattern, `width` x `height`.
export function webm(file, pattern = "smpte", width = 320, height = 180) {
  execFileSync("gst-launch-1.0", [
    "-q", "videotestsrc", "num-buffers=20", `pattern=${pattern}`, "!",
    `video/x-raw,width=${width},height=${height},framerate=10/1`, "!", "vp8enc", "deadline=1", "!",
    "webmmux", "!", "filesink", `location=${file}`,
  ]);
}
