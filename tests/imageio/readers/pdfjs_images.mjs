// Writes the image of each page of a PDF, as PDF.js (pdfjs-dist 4.x, under Node) decodes it, to
// PREFIX-N.pgm (N from 1): 8-bit grey, so the tests compare it with the source pixels.
// Usage: node pdfjs_images.mjs PDFJS_DIR FILE.pdf PREFIX
import fs from "node:fs";
import path from "node:path";
import { pathToFileURL } from "node:url";

const [pdfjsDir, file, prefix] = process.argv.slice(2);
const pdfjs = await import(
  pathToFileURL(path.join(pdfjsDir, "node_modules/pdfjs-dist/legacy/build/pdf.mjs")).href
);

const data = new Uint8Array(fs.readFileSync(file));
const doc = await pdfjs.getDocument({ data, isEvalSupported: false, verbosity: 0 }).promise;
for (let n = 1; n <= doc.numPages; ++n) {
  const page = await doc.getPage(n);
  const ops = await page.getOperatorList();
  const at = ops.fnArray.indexOf(pdfjs.OPS.paintImageXObject);
  if (at < 0) throw new Error(`page ${n} paints no image`);
  const name = ops.argsArray[at][0];
  const image = await new Promise((resolve) => page.objs.get(name, resolve));
  const { width, height, kind } = image;
  const grey = Buffer.alloc(width * height);
  const src = image.data;
  if (kind === pdfjs.ImageKind.GRAYSCALE_1BPP) {
    // Rows of whole bytes, a set bit white.
    const stride = (width + 7) >> 3;
    for (let y = 0; y < height; ++y) {
      for (let x = 0; x < width; ++x) {
        const bit = (src[y * stride + (x >> 3)] >> (7 - (x & 7))) & 1;
        grey[y * width + x] = bit ? 255 : 0;
      }
    }
  } else {
    const channels = kind === pdfjs.ImageKind.RGB_24BPP ? 3 : 4;
    for (let i = 0; i < width * height; ++i) {
      const r = src[i * channels];
      const g = src[i * channels + 1];
      const b = src[i * channels + 2];
      grey[i] = r === g && g === b ? r : 1;  // not grey: a value no source pixel gives
    }
  }
  fs.writeFileSync(`${prefix}-${n}.pgm`, Buffer.concat([Buffer.from(`P5\n${width} ${height}\n255\n`), grey]));
}
