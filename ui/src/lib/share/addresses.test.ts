import { describe, expect, it } from 'vitest';
import decodeQR from 'qr/decode.js';
import { qrMatrix, qrPath, shareAddresses } from './addresses';

// The matrix drawn as a picture (quiet zone of 4 modules, `scale` pixels a module) and read back
// by an independent QR reader: what a phone's camera would read.
function readBack(text: string, scale = 4): string {
  const m = qrMatrix(text);
  const side = (m.size + 8) * scale;
  const data = new Uint8Array(side * side * 4).fill(255);
  for (let r = 0; r < m.size; r++) {
    for (let c = 0; c < m.size; c++) {
      if (!m.dark[r * m.size + c]) continue;
      for (let y = 0; y < scale; y++) {
        for (let x = 0; x < scale; x++) {
          const i = (((r + 4) * scale + y) * side + (c + 4) * scale + x) * 4;
          data[i] = data[i + 1] = data[i + 2] = 0;
        }
      }
    }
  }
  return decodeQR({ width: side, height: side, data });
}

describe('share addresses', () => {
  it('lists the plain address, the mDNS name as a URL and the HTTPS address, in that order', () => {
    expect(shareAddresses({ address: 'http://192.168.1.20:55000', mdns_address: 'nolvo-ab12.local:55000', ios_address: 'https://nolvo-ab12.local:55001' })).toEqual([
      { kind: 'address', text: 'http://192.168.1.20:55000', payload: 'http://192.168.1.20:55000' },
      { kind: 'mdns', text: 'http://nolvo-ab12.local:55000', payload: 'http://nolvo-ab12.local:55000' },
      { kind: 'https', text: 'https://nolvo-ab12.local:55001', payload: 'https://nolvo-ab12.local:55001' },
    ]);
  });
  it('leaves out what the share does not have', () => {
    expect(shareAddresses({ address: 'http://10.0.0.5', mdns_address: null, ios_address: null }).map((a) => a.kind)).toEqual(['address']);
  });
});

describe('QR codes of the addresses', () => {
  it.each(['http://192.168.77.2', 'http://nolvo-0123456789abcdef.local:55000', 'https://192.168.1.20:55001'])('%s reads back as itself', (text) => {
    expect(readBack(text)).toBe(text);
  });
  it('draws each dark module once in the path and no light one', () => {
    const m = qrMatrix('http://192.168.77.2');
    let area = 0;
    for (const [, w] of qrPath(m).matchAll(/h(\d+)/g)) area += Number(w);
    expect(area).toBe(m.dark.filter(Boolean).length);
    // Finder pattern corners: the top-left module is dark, the one inside its ring light.
    expect(m.dark[0]).toBe(true);
    expect(m.dark[1 * m.size + 1]).toBe(false);
  });
});
