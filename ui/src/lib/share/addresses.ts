// What the share panel shows of a running share: each address with its label, and the text a
// phone's camera reads from its QR code.

import qrcode from 'qrcode-generator';
import type { LanShareServerInfo } from '../../ipc/lan_share';

export type AddressKind = 'address' | 'mdns' | 'https';

export interface ShareAddress {
  kind: AddressKind;
  // What the panel shows and the copy button copies.
  text: string;
  // What the QR code holds: a full URL a camera app opens.
  payload: string;
}

// The mDNS name comes without a scheme ("host.local:8080"); its QR code needs one.
export function shareAddresses(info: LanShareServerInfo): ShareAddress[] {
  const out: ShareAddress[] = [{ kind: 'address', text: info.address, payload: info.address }];
  if (info.mdns_address) {
    const url = /^[a-z]+:\/\//i.test(info.mdns_address) ? info.mdns_address : `http://${info.mdns_address}`;
    out.push({ kind: 'mdns', text: url, payload: url });
  }
  if (info.ios_address) out.push({ kind: 'https', text: info.ios_address, payload: info.ios_address });
  return out;
}

export interface QrMatrix {
  size: number;
  dark: boolean[];
}

// The QR code of `text` (byte mode, error correction M, the smallest version that holds it).
export function qrMatrix(text: string): QrMatrix {
  const qr = qrcode(0, 'M');
  qr.addData(text, 'Byte');
  qr.make();
  const size = qr.getModuleCount();
  const dark = new Array<boolean>(size * size);
  for (let r = 0; r < size; r++) for (let c = 0; c < size; c++) dark[r * size + c] = qr.isDark(r, c);
  return { size, dark };
}

// One SVG path of the dark modules, a unit square each, runs on a row joined; the quiet zone of
// four modules is the caller's viewBox margin.
export function qrPath(m: QrMatrix): string {
  let d = '';
  for (let r = 0; r < m.size; r++) {
    let c = 0;
    while (c < m.size) {
      if (!m.dark[r * m.size + c]) {
        c++;
        continue;
      }
      const start = c;
      while (c < m.size && m.dark[r * m.size + c]) c++;
      d += `M${start} ${r}h${c - start}v1h${start - c}z`;
    }
  }
  return d;
}
