// Draws the two logo PNGs (512 x 512, transparent) from the same mark as public/favicon.svg:
// a rounded square with a ring and a handle. Run: node scripts/make-logos.mjs
import { writeFileSync } from "node:fs";
import { deflateSync } from "node:zlib";

const SIZE = 512;
const SCALE = SIZE / 64; // the mark is drawn on a 64-unit grid
const SAMPLES = 4; // per axis, for anti-aliasing

function roundedSquare(x, y) {
  const r = 14;
  const qx = Math.abs(x - 32) - (32 - r);
  const qy = Math.abs(y - 32) - (32 - r);
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
function ring(x, y) {
  return Math.abs(Math.hypot(x - 30, y - 30) - 15) - 3.5;
}
function handle(x, y) {
  // segment (38,38)-(50,50), width 7 with round caps
  const t = Math.max(0, Math.min(1, ((x - 38 + (y - 38)) / 288) * 12));
  return Math.hypot(x - (38 + 12 * t), y - (38 + 12 * t)) - 3.5;
}

function draw([r, g, b], [fr, fg, fb]) {
  const rows = [];
  for (let py = 0; py < SIZE; py++) {
    const row = Buffer.alloc(1 + SIZE * 4);
    for (let px = 0; px < SIZE; px++) {
      let cover = 0;
      let mark = 0;
      for (let sy = 0; sy < SAMPLES; sy++)
        for (let sx = 0; sx < SAMPLES; sx++) {
          const x = (px + (sx + 0.5) / SAMPLES) / SCALE;
          const y = (py + (sy + 0.5) / SAMPLES) / SCALE;
          if (roundedSquare(x, y) <= 0) {
            cover++;
            if (ring(x, y) <= 0 || handle(x, y) <= 0) mark++;
          }
        }
      const n = SAMPLES * SAMPLES;
      const m = cover ? mark / cover : 0;
      const o = 1 + px * 4;
      row[o] = Math.round(r * (1 - m) + fr * m);
      row[o + 1] = Math.round(g * (1 - m) + fg * m);
      row[o + 2] = Math.round(b * (1 - m) + fb * m);
      row[o + 3] = Math.round((255 * cover) / n);
    }
    rows.push(row);
  }
  return png(Buffer.concat(rows));
}

const CRC_TABLE = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(bytes) {
  let c = 0xffffffff;
  for (const byte of bytes) c = CRC_TABLE[(c ^ byte) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const length = Buffer.alloc(4);
  length.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([length, body, crc]);
}
function png(raw) {
  const header = Buffer.alloc(13);
  header.writeUInt32BE(SIZE, 0);
  header.writeUInt32BE(SIZE, 4);
  header[8] = 8; // bit depth
  header[9] = 6; // RGBA
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", header),
    chunk("IDAT", deflateSync(raw, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

const out = new URL("../src/assets/", import.meta.url);
writeFileSync(new URL("quarn-dashboard-logo-on-light.png", out), draw([0xdc, 0x26, 0x26], [255, 255, 255]));
writeFileSync(new URL("quarn-dashboard-logo-on-dark.png", out), draw([0xef, 0x44, 0x44], [0x1a, 0x17, 0x14]));
