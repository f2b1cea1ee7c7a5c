// The fixture tree on disk as sorted lines, for a journey's last check: "dir/", "file=content"
// (text files) or "file=<n bytes>", "link -> target", with hard links of one file marked by a
// shared "#n".

import fs from "node:fs";
import path from "node:path";

export function snapshot(dir) {
  const inodes = new Map();
  const walk = (at, prefix) => {
    const out = [];
    for (const e of fs.readdirSync(at, { withFileTypes: true })) {
      const p = path.join(at, e.name);
      const name = prefix + e.name;
      if (e.isSymbolicLink()) out.push(`${name} -> ${fs.readlinkSync(p)}`);
      else if (e.isDirectory()) out.push(`${name}/`, ...walk(p, `${name}/`));
      else {
        const st = fs.statSync(p);
        const bytes = fs.readFileSync(p);
        const text = bytes.length <= 200 && !bytes.includes(0) ? bytes.toString("utf8") : `<${bytes.length} bytes>`;
        let mark = "";
        if (st.nlink > 1) {
          if (!inodes.has(st.ino)) inodes.set(st.ino, inodes.size + 1);
          mark = ` #${inodes.get(st.ino)}`;
        }
        out.push(`${name}=${text}${mark}`);
      }
    }
    return out;
  };
  return walk(dir, "").sort();
}

// Throws, naming both lists, unless the tree under `dir` is exactly `expected` (any order).
export function expectTree(dir, expected) {
  const actual = snapshot(dir);
  const want = [...expected].sort();
  if (JSON.stringify(actual) !== JSON.stringify(want)) {
    throw new Error(`the tree under ${dir} differs:\n  found    ${JSON.stringify(actual)}\n  expected ${JSON.stringify(want)}`);
  }
}
