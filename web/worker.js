// The viewer's worker: finds, proves and decodes the size of each file it is given, off the page's
// thread, with the codec library compiled to WebAssembly (createAbicModule, inlined before this
// script). One request at a time; the page cancels one by ending this worker and starting another.
'use strict';

const KIND_BILEVEL = 0;
const KIND_GREY = 1;
const ERR_NO_MEMORY = 2;
const ERR_ARGUMENT = 3;
const ERR_TRUNCATED = 4;
const ERR_TRAILING_DATA = 5;
// The size search's defaults, those of the abic tool.
const MAX_WIDTH = 20000;
const MAX_HEIGHT = 65536;
// The largest page shown: a canvas holds four bytes a pixel, and browsers refuse larger sides.
const MAX_PIXELS = 2 ** 27;
const MAX_SIDE = 32767;

const modulePromise = createAbicModule();

const kindName = (kind) => (kind === KIND_GREY ? 'grey' : 'bi-level');
const sizeText = (s) => `${s.width} x ${s.height} ${kindName(s.kind)}`;

function searchText(width, grey) {
  const widths = width > 0 ? `width ${width}` : `widths 1 to ${MAX_WIDTH}`;
  return `${widths}, up to ${MAX_HEIGHT}${grey ? ' grey rows' : ' rows'}`;
}

// A decimal number of a PNM header at bytes[pos.i], after whitespace and comments.
function pnmNumber(bytes, pos) {
  for (;;) {
    while (pos.i < bytes.length && /\s/.test(String.fromCharCode(bytes[pos.i]))) ++pos.i;
    if (pos.i >= bytes.length || bytes[pos.i] !== 0x23) break;
    while (pos.i < bytes.length && bytes[pos.i] !== 0x0a) ++pos.i;
  }
  let value = -1;
  while (pos.i < bytes.length && bytes[pos.i] >= 0x30 && bytes[pos.i] <= 0x39) {
    value = Math.max(value, 0) * 10 + (bytes[pos.i] - 0x30);
    if (value > 2 ** 32) return -1;
    ++pos.i;
  }
  return value;
}

// "PNG", "TIFF", "PBM", "PGM" or "PPM" for a file of that format (a PNM file only with its
// raster whole), else "": ABIC data has no header, so only these are told apart.
function imageFileKind(b) {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (b.length >= 8 && png.every((v, i) => b[i] === v)) return 'PNG';
  if (b.length >= 8 && ((b[0] === 0x49 && b[1] === 0x49 && b[2] === 42 && b[3] === 0) ||
                        (b[0] === 0x4d && b[1] === 0x4d && b[2] === 0 && b[3] === 42))) {
    return 'TIFF';
  }
  if (b.length < 8 || b[0] !== 0x50 || b[1] < 0x34 || b[1] > 0x36) return '';
  const pos = {i: 2};
  const width = pnmNumber(b, pos);
  const height = pnmNumber(b, pos);
  const maxval = b[1] === 0x34 ? 1 : pnmNumber(b, pos);
  if (width <= 0 || height <= 0 || maxval <= 0 || maxval > 65535 || pos.i >= b.length ||
      !/\s/.test(String.fromCharCode(b[pos.i]))) {
    return '';
  }
  const sample = maxval > 255 ? 2 : 1;
  const row = b[1] === 0x34 ? Math.ceil(width / 8) : (b[1] === 0x35 ? 1 : 3) * width * sample;
  if (b.length - pos.i - 1 < row * height) return '';
  return b[1] === 0x34 ? 'PBM' : b[1] === 0x35 ? 'PGM' : 'PPM';
}

class Failure extends Error {}

// The data copied into the module's memory for the length of one request.
class Input {
  constructor(m, bytes) {
    if (bytes.length > 0x7fffffff) {
      throw new Failure('the file is larger than any ABIC data can be (2 GiB less a byte)');
    }
    this.m = m;
    this.length = bytes.length;
    this.ptr = m._malloc(Math.max(bytes.length, 1));
    if (!this.ptr) throw new Failure('out of memory for the data');
    m.HEAPU8.set(bytes, this.ptr);
  }
  release() {
    this.m._free(this.ptr);
  }
}

// Scratch int32 cells in the module's memory.
function cells(m, n) {
  const ptr = m._malloc(4 * n);
  if (!ptr) throw new Failure('out of memory');
  return {
    ptr,
    at: (i) => m.HEAP32[(ptr >> 2) + i],
    release: () => m._free(ptr),
  };
}

// The proven sizes of the data (web_probe: the tool's budgeted search at its default effort),
// best first, the count the proof refused, whether the first ties with another, whether the
// budget ended the search and the widths it tried.
function probe(m, input, width, grey) {
  const capacity = 16;
  const out = cells(m, 3 * capacity + 5);
  try {
    const rc = m._web_probe(input.ptr, input.length, width, MAX_WIDTH, MAX_HEIGHT, grey ? 1 : 0,
                            out.ptr, capacity, out.ptr + 12 * capacity,
                            out.ptr + 12 * capacity + 4, out.ptr + 12 * capacity + 8);
    if (rc === ERR_NO_MEMORY) throw new Failure('out of memory for the size search');
    if (rc !== 0) throw new Failure('the size search refused its arguments');
    const count = Math.min(out.at(3 * capacity), capacity);
    const sizes = [];
    for (let i = 0; i < count; ++i) {
      sizes.push({width: out.at(3 * i), height: out.at(3 * i + 1), kind: out.at(3 * i + 2)});
    }
    return {sizes, dropped: out.at(3 * capacity + 1), tie: out.at(3 * capacity + 2) === 1,
            exhausted: out.at(3 * capacity + 3) === 1, widths: out.at(3 * capacity + 4)};
  } finally {
    out.release();
  }
}

function checkShowable(s) {
  if (s.width > MAX_SIDE || s.height > MAX_SIDE || s.width * s.height > MAX_PIXELS) {
    throw new Failure(`${sizeText(s)} is too large to show here (at most ${MAX_PIXELS} pixels, ` +
                      `${MAX_SIDE} a side)`);
  }
}

// The raster of the data at size s: {status, raster} with the decode's status (0 or, unchecked,
// whatever the data held), or a Failure.
function decode(m, input, s, checked) {
  const status = cells(m, 1);
  try {
    const ptr = m._web_decode(input.ptr, input.length, s.width, s.height,
                              s.kind === KIND_GREY ? 1 : 0, checked ? 1 : 0, status.ptr);
    const rc = status.at(0);
    if (!ptr) return {status: rc, raster: null};
    const pitch = s.kind === KIND_GREY ? Math.ceil(s.width / 2) : Math.ceil(s.width / 8);
    const raster = m.HEAPU8.slice(ptr, ptr + pitch * s.height);
    m._free(ptr);
    return {status: rc, raster};
  } finally {
    status.release();
  }
}

// Why the data does not fit a size given for it, as the tool words it, with the size it fits at
// that width when the search (up to twice the rows) finds one.
function misfit(m, input, s, status) {
  const size = sizeText(s);
  const grey = s.kind === KIND_GREY;
  const near = probeNear(m, input, s.width, 2 * s.height, grey);
  const hint = near ? ` It fits ${sizeText(near)}.`
                    : ' No size at this width up to twice its height fits; leave the height ' +
                      'open to search every width.';
  if (status === ERR_TRUNCATED) {
    if (near && near.height < s.height) {
      return `the ABIC data ends before the image is complete (${size}): the size is larger ` +
             `than at encoding.${hint}`;
    }
    return `the ABIC data ends before the image is complete (${size}): it is cut, or the size ` +
           `is larger than at encoding.${hint}`;
  }
  if (status === ERR_TRAILING_DATA) {
    return `the data holds more than a ${size} image: the size is not the one given at ` +
           `encoding.${hint}`;
  }
  if (status === ERR_NO_MEMORY) return 'out of memory';
  return `the decode of a ${size} image failed (status ${status})`;
}

function probeNear(m, input, width, maxHeight, grey) {
  const out = cells(m, 5);
  try {
    const limit = Math.max(1, Math.min(maxHeight, MAX_HEIGHT));
    const rc = m._web_probe(input.ptr, input.length, width, MAX_WIDTH, limit, grey ? 1 : 0,
                            out.ptr, 1, out.ptr + 12, out.ptr + 16);
    if (rc !== 0 || out.at(3) < 1) return null;
    return {width: out.at(0), height: out.at(1), kind: out.at(2)};
  } finally {
    out.release();
  }
}

function prove(m, input, s) {
  const rows = s.kind === KIND_GREY ? 4 * s.height : s.height;
  const p = m._web_prove(input.ptr, input.length, s.width, rows);
  if (p < 0) throw new Failure('out of memory for the proof');
  return p === 1;
}

// One request: {id, name, bytes, size (given: width, height, kind), width (a hint), grey,
// checked}.
function open(m, req, progress) {
  const bytes = new Uint8Array(req.bytes);
  const result = {id: req.id, name: req.name, bytes: bytes.length};
  const input = new Input(m, bytes);
  try {
    let size = req.size;
    let also = [];
    if (size) {
      size = {width: size.width, height: size.height, kind: size.kind};
      checkShowable(size);
    } else {
      if (!(req.width > 0)) {
        const kind = imageFileKind(bytes);
        if (kind) {
          throw new Failure(`this is a ${kind} image, not ABIC data: encode it with ` +
                            `'abic encode' (type a width to search it anyway)`);
        }
      }
      const searching = `Finding the size (${searchText(req.width || 0, req.grey)})`;
      progress('search', searching);
      // The search tells the decisions it has spent after each width: shown as a share of its
      // budget, once a percent.
      let shown = 0;
      m.onProbeProgress = (work, budget) => {
        const share = budget > 0 ? Math.min(100, Math.floor(100 * work / budget)) : 0;
        if (share <= shown) return;
        shown = share;
        progress('search', `${searching}, ${share} % of its budget`);
      };
      const t0 = performance.now();
      let found;
      try {
        found = probe(m, input, req.width || 0, req.grey);
      } finally {
        m.onProbeProgress = null;
      }
      result.probeMs = performance.now() - t0;
      result.dropped = found.dropped;
      if (found.sizes.length === 0 && found.exhausted) {
        throw new Failure(`no size proven within the search's budget (${found.widths} widths ` +
                          `tried): it is damaged or not ABIC data, or needs a larger --effort`);
      }
      if (found.sizes.length === 0) {
        throw new Failure(`no size fits this data (${searchText(req.width || 0, req.grey)}): ` +
                          `it is cut, damaged or not ABIC data`);
      }
      if (found.tie) {
        throw new Failure(`the data fits ${found.sizes.map(sizeText).join(', ')} and the first ` +
                          `is not clearly the image's: give the size`);
      }
      size = found.sizes[0];
      also = found.sizes.slice(1);
      checkShowable(size);
    }
    progress('decode', `Decoding ${sizeText(size)}`);
    const t1 = performance.now();
    const decoded = decode(m, input, size, req.checked !== false);
    result.decodeMs = performance.now() - t1;
    if (!decoded.raster || (req.checked !== false && decoded.status !== 0)) {
      throw new Failure(misfit(m, input, size, decoded.status));
    }
    if (result.probeMs === undefined) {
      // A given size is proven here; a size found was proven by the search.
      progress('prove', `Proving ${sizeText(size)}`);
      const t2 = performance.now();
      result.proven = prove(m, input, size);
      result.proveMs = performance.now() - t2;
    } else {
      result.proven = true;
    }
    Object.assign(result, {width: size.width, height: size.height, kind: kindName(size.kind),
                           also: also.map((s) => ({width: s.width, height: s.height,
                                                   kind: kindName(s.kind)})),
                           status: decoded.status, raster: decoded.raster.buffer});
    return result;
  } finally {
    input.release();
  }
}

// An encode for scripts and tests: {id, raster, width, height, grey} to {id, code}.
function encode(m, req) {
  const raster = new Uint8Array(req.raster);
  const input = new Input(m, raster);
  const len = cells(m, 1);
  try {
    const ptr = m._web_encode(input.ptr, req.width, req.height, req.grey ? 1 : 0, len.ptr);
    if (!ptr) throw new Failure('the encode refused the raster or ran out of memory');
    const code = m.HEAPU8.slice(ptr, ptr + len.at(0));
    m._free(ptr);
    return {id: req.id, code: code.buffer};
  } finally {
    len.release();
    input.release();
  }
}

// The proof alone, for scripts and tests: {id, bytes, width, rows} to {id, proven}.
function proveRequest(m, req) {
  const input = new Input(m, new Uint8Array(req.bytes));
  try {
    const p = m._web_prove(input.ptr, input.length, req.width, req.rows);
    if (p < 0) throw new Failure('out of memory for the proof');
    return {id: req.id, proven: p === 1};
  } finally {
    input.release();
  }
}

self.onmessage = async (event) => {
  const req = event.data;
  const m = await modulePromise;
  const progress = (phase, text) => self.postMessage({type: 'progress', id: req.id, phase, text});
  try {
    if (req.type === 'encode') {
      const done = encode(m, req);
      self.postMessage({type: 'encoded', ...done}, [done.code]);
      return;
    }
    if (req.type === 'prove') {
      self.postMessage({type: 'proved', ...proveRequest(m, req)});
      return;
    }
    const done = open(m, req, progress);
    self.postMessage({type: 'decoded', ...done}, [done.raster]);
  } catch (e) {
    const message = e instanceof Failure ? e.message
                    : e instanceof RangeError || /memory/i.test(String(e)) ? 'out of memory'
                    : `internal error: ${e}`;
    self.postMessage({type: 'failed', id: req.id, name: req.name, message});
  }
};

modulePromise.then((m) => self.postMessage({type: 'ready', version: m.UTF8ToString(m._web_version())}));
