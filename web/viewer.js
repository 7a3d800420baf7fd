// The viewer page: opens ABIC files (picker, folder, drag and drop, with a manifest.csv for their
// sizes), hands each to the worker that finds, proves and decodes it, and shows the pages on one
// canvas at their own pixel size with zoom, pan, a page strip and saving.
'use strict';

const $ = (id) => document.getElementById(id);
const canvas = $('page');
const view = $('view');

// ---- Pages and the worker --------------------------------------------------------------------

// One opened file: {id, name, path, file, given (size from the manifest or typed), hint (typed
// width and kind), source, state ('queued', 'working', 'decoded', 'failed'), result, message}.
const pages = [];
let current = -1;
let nextId = 1;
let worker = null;
let workingOn = null;  // the page whose request the worker has
let workerReady = null;

function startWorker() {
  const source = $('worker-source').textContent;
  const url = URL.createObjectURL(new Blob([source], {type: 'text/javascript'}));
  worker = new Worker(url);
  URL.revokeObjectURL(url);
  workerReady = new Promise((resolve) => {
    worker.addEventListener('message', (e) => {
      if (e.data.type === 'ready') resolve(e.data.version);
    });
  });
  worker.onmessage = onWorkerMessage;
  worker.onerror = (e) => {
    e.preventDefault();
    failWorking(`the viewer's worker stopped: ${e.message || 'unknown error'}`);
  };
}

function failWorking(message) {
  if (!workingOn) return;
  const page = workingOn;
  workingOn = null;
  page.state = 'failed';
  page.message = message;
  worker.terminate();
  startWorker();
  pageChanged(page);
  pump();
}

const scriptWaiters = new Map();

function onWorkerMessage(e) {
  const msg = e.data;
  if (msg.type === 'ready') return;
  if (scriptWaiters.has(msg.id)) {
    const waiter = scriptWaiters.get(msg.id);
    scriptWaiters.delete(msg.id);
    if (msg.type === 'failed') waiter.reject(new Error(msg.message));
    else waiter.resolve(msg.type === 'encoded' ? msg.code : msg.proven);
    return;
  }
  const page = workingOn;
  if (!page || page.requestId !== msg.id) return;
  if (msg.type === 'progress') {
    page.progress = msg.text;
    page.progressSince = performance.now();
    if (pages[current] === page) showCurrent();
    return;
  }
  workingOn = null;
  if (msg.type === 'decoded') {
    page.state = 'decoded';
    page.result = msg;
    page.raster = new Uint8Array(msg.raster);
  } else {
    page.state = 'failed';
    page.message = msg.message;
  }
  pageChanged(page);
  pump();
}

// Sends the next queued page to the worker, the current one first.
function pump() {
  if (workingOn) return;
  const page = pages[current] && pages[current].state === 'queued'
                   ? pages[current]
                   : pages.find((p) => p.state === 'queued');
  if (!page) {
    setBusy(false);
    return;
  }
  workingOn = page;
  page.state = 'working';
  page.progress = 'reading';
  page.progressSince = 0;
  page.requestId = nextId++;
  setBusy(true);
  if (pages[current] === page) showCurrent();
  page.file.arrayBuffer().then((bytes) => {
    if (workingOn !== page) return;
    worker.postMessage({type: 'open', id: page.requestId, name: page.name, bytes,
                        size: page.given, width: page.hint.width || 0,
                        grey: page.hint.kind === 'grey', checked: !page.anyway},
                       [bytes]);
  }, (err) => {
    if (workingOn !== page) return;
    failWorking(`the file cannot be read (${err.message || err})`);
  });
  renderStrip();
}

function setBusy(busy) {
  $('progress').hidden = !busy;
  $('cancel').hidden = !busy;
}

// Cancel: the worker is ended where it is, and no queued page is started.
$('cancel').addEventListener('click', () => {
  for (const p of pages) {
    if (p.state === 'queued' || p === workingOn) {
      p.state = 'failed';
      p.message = 'cancelled: not opened (choose it and press Apply size to open it)';
    }
  }
  workingOn = null;
  worker.terminate();
  startWorker();
  setBusy(false);
  renderStrip();
  showCurrent();
});

// ---- Opening files -----------------------------------------------------------------------------

// The fields of a CSV text: quoted fields (with "" inside), CRLF or LF, a byte-order mark.
function parseCsv(text) {
  if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
  const rows = [];
  let row = [];
  let field = '';
  let quoted = false;
  let line = 1;
  let rowLine = 1;
  for (let i = 0; i < text.length; ++i) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') {
        field += '"';
        ++i;
      } else if (c === '"') {
        quoted = false;
      } else {
        if (c === '\n') ++line;
        field += c;
      }
    } else if (c === '"' && field === '') {
      quoted = true;
    } else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n' || c === '\r') {
      if (c === '\r' && text[i + 1] === '\n') ++i;
      row.push(field);
      rows.push({line: rowLine, fields: row});
      row = [];
      field = '';
      rowLine = ++line;
    } else {
      field += c;
    }
  }
  if (quoted) throw new Error(`line ${rowLine}: a quoted field is not closed`);
  if (field !== '' || row.length) {
    row.push(field);
    rows.push({line: rowLine, fields: row});
  }
  return rows.filter((r) => !(r.fields.length === 1 && r.fields[0].trim() === ''));
}

const normalPath = (p) => p.replace(/\\/g, '/').replace(/^\/+/, '').replace(/^(\.\/)+/, '');
const folderOf = (p) => (p.includes('/') ? p.slice(0, p.lastIndexOf('/') + 1) : '');

// The sizes of a manifest: a Map from the file's path (relative to the manifest's folder) to
// {size} or {error}, each with its line. Throws on a manifest that cannot be read at all.
function parseManifest(text) {
  const rows = parseCsv(text);
  if (rows.length === 0) throw new Error('it is empty');
  const header = rows[0].fields.map((h) => h.trim().toLowerCase());
  const col = {};
  for (const name of ['file', 'width', 'height', 'kind']) {
    col[name] = header.indexOf(name);
    if (col[name] < 0) throw new Error(`line 1: the header has no column "${name}"`);
  }
  const sizes = new Map();
  for (const {line, fields} of rows.slice(1)) {
    const get = (name) => (fields[col[name]] ?? '').trim();
    const file = normalPath(get('file'));
    if (!file) continue;
    const width = /^\d+$/.test(get('width')) ? Number(get('width')) : 0;
    const height = /^\d+$/.test(get('height')) ? Number(get('height')) : 0;
    const kind = get('kind').toLowerCase();
    let error = '';
    if (!(width >= 1 && width <= 2147483647)) error = `the width "${get('width')}" is not a whole number from 1 up`;
    else if (!(height >= 1 && height <= 2147483647)) error = `the height "${get('height')}" is not a whole number from 1 up`;
    else if (kind !== 'bi-level' && kind !== 'grey') error = `the kind "${get('kind')}" is neither bi-level nor grey`;
    sizes.set(file, error ? {line, error} : {line, size: {width, height, kind: kind === 'grey' ? 1 : 0}});
  }
  return sizes;
}

// Opens a list of {file, path}: the manifests among them give the sizes of the files beside and
// below them; every other file becomes a page. A folder's files are those with an ABIC name or a
// manifest row; files chosen one by one are all opened.
async function openEntries(entries, fromFolder) {
  const manifests = [];
  const others = [];
  for (const e of entries) {
    e.path = normalPath(e.path || e.file.name);
    const base = e.path.slice(folderOf(e.path).length);
    if (base.toLowerCase() === 'manifest.csv') manifests.push(e);
    else if (!base.startsWith('.')) others.push(e);
  }
  const problems = [];
  const known = [];  // {folder, name, sizes}
  for (const m of manifests) {
    try {
      known.push({folder: folderOf(m.path), name: m.path, sizes: parseManifest(await m.file.text())});
    } catch (err) {
      problems.push(`${m.path}: ${err.message}; its sizes are not used`);
    }
  }
  // The deepest manifest above a file gives its size.
  known.sort((a, b) => b.folder.length - a.folder.length);
  const added = [];
  for (const e of others.sort((a, b) => a.path.localeCompare(b.path, undefined, {numeric: true}))) {
    let row = null;
    let from = null;
    for (const k of known) {
      if (!e.path.startsWith(k.folder)) continue;
      const r = k.sizes.get(e.path.slice(k.folder.length));
      if (r) {
        row = r;
        from = k;
        break;
      }
    }
    if (fromFolder && !row && !/\.(abic|abc)$/i.test(e.path)) continue;
    const page = {id: nextId++, name: e.path, file: e.file, hint: {}, state: 'queued'};
    if (row && row.size) {
      page.given = row.size;
      page.source = `${from.name} line ${row.line}`;
    } else if (row) {
      page.state = 'failed';
      page.message = `${from.name} line ${row.line}: ${row.error}`;
    }
    pages.push(page);
    added.push(page);
  }
  if (added.length === 0) {
    showStatus(problems.concat(['no ABIC file was opened']).join('; '), pages.length ? stateOf(pages[current]) : 'error');
    return;
  }
  const first = pages.indexOf(added[0]);
  renderStrip();
  select(first);
  if (problems.length) showStatus(problems.join('; '), 'error');
  pump();
}

$('open').addEventListener('change', (e) => {
  const files = Array.from(e.target.files);
  e.target.value = '';
  openEntries(files.map((file) => ({file, path: file.name})), false);
});
$('open-folder').addEventListener('change', (e) => {
  const files = Array.from(e.target.files);
  e.target.value = '';
  openEntries(files.map((file) => ({file, path: file.webkitRelativePath || file.name})), true);
});

// Drag and drop: files, and folders read through their entries, every level down.
function readFolder(entry) {
  return new Promise((resolve, reject) => {
    const reader = entry.createReader();
    const all = [];
    const more = () => reader.readEntries((batch) => {
      if (batch.length === 0) resolve(all);
      else {
        all.push(...batch);
        more();
      }
    }, reject);
    more();
  });
}

async function collect(entry, out) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    out.push({file, path: entry.fullPath || file.name});
  } else if (entry.isDirectory) {
    for (const child of await readFolder(entry)) await collect(child, out);
  }
}

document.addEventListener('dragover', (e) => {
  e.preventDefault();
  view.classList.add('dropping');
});
document.addEventListener('dragleave', (e) => {
  if (e.target === view || !view.contains(e.relatedTarget)) view.classList.remove('dropping');
});
document.addEventListener('drop', async (e) => {
  e.preventDefault();
  view.classList.remove('dropping');
  const dt = e.dataTransfer;
  const items = Array.from(dt.items || []).filter((i) => i.kind === 'file');
  const entries = items.map((i) => (i.webkitGetAsEntry ? i.webkitGetAsEntry() : null));
  if (entries.length && entries.every((x) => x)) {
    const out = [];
    try {
      for (const entry of entries) await collect(entry, out);
    } catch (err) {
      showStatus(`the dropped folder cannot be read (${err.message || err})`, 'error');
      return;
    }
    openEntries(out, entries.some((x) => x.isDirectory));
  } else {
    openEntries(Array.from(dt.files).map((file) => ({file, path: file.name})), false);
  }
});

// ---- Typed size ----------------------------------------------------------------------------------

$('size-form').addEventListener('submit', (e) => {
  e.preventDefault();
  const page = pages[current];
  if (!page) {
    showStatus('open a file first, then give its size', 'error');
    return;
  }
  const w = $('size-width').value.trim();
  const h = $('size-height').value.trim();
  const kind = $('size-kind').value;
  const number = (v) => (/^\d+$/.test(v) && Number(v) >= 1 ? Number(v) : NaN);
  if (h && !w) {
    showStatus('the height alone is not enough: give the width too, or neither to find both', 'error');
    return;
  }
  if ((w && !number(w)) || (h && !number(h))) {
    showStatus('the width and height are whole numbers from 1 up', 'error');
    return;
  }
  page.given = w && h ? {width: number(w), height: number(h), kind: kind === 'grey' ? 1 : 0} : null;
  page.hint = page.given ? {} : {width: w ? number(w) : 0, kind};
  page.source = page.given ? 'typed' : null;
  page.anyway = false;
  reopen(page);
});

function reopen(page) {
  if (workingOn === page) {
    workingOn = null;
    worker.terminate();
    startWorker();
  }
  if (shownPage === page) shownPage = null;
  page.state = 'queued';
  page.result = null;
  page.raster = null;
  page.message = '';
  showCurrent();
  pump();
}

$('show-anyway').addEventListener('click', () => {
  const page = pages[current];
  if (!page || !page.given) return;
  page.anyway = true;
  reopen(page);
});

// ---- Showing -----------------------------------------------------------------------------------

const stateOf = (page) => (!page ? 'empty' : page.state === 'decoded' ? 'shown'
                           : page.state === 'failed' ? 'error' : 'working');

function showStatus(text, state, busy) {
  $('status').textContent = text;
  document.body.dataset.state = state;
  if (!busy && !workingOn) setBusy(false);
}

const sizeWords = (r) => `${r.width} × ${r.height}`;
const group = (n) => n.toLocaleString('en-US').replace(/,/g, '\u2009');

function select(index) {
  if (index < 0 || index >= pages.length) return;
  current = index;
  renderStrip();
  const li = $('strip-list').children[index];
  if (li) li.scrollIntoView({block: 'nearest', inline: 'nearest'});
  showCurrent();
  if (pages[current].state === 'queued') pump();
}

// The page's raster as canvas pixels: bi-level 1 bits black, grey levels 0 (black) to 15.
function toImageData(page) {
  const {width, height, kind} = page.result;
  const image = new ImageData(width, height);
  const px = new Uint32Array(image.data.buffer);
  const raster = page.raster;
  const little = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
  const rgba = (v) => (little ? (0xff000000 | (v << 16) | (v << 8) | v) >>> 0
                               : ((v << 24) | (v << 16) | (v << 8) | 0xff) >>> 0);
  if (kind === 'grey') {
    const levels = Array.from({length: 16}, (_, v) => rgba(v * 17));
    const pitch = Math.ceil(width / 2);
    for (let y = 0; y < height; ++y) {
      const row = y * pitch;
      const out = y * width;
      for (let x = 0; x < width; ++x) {
        const b = raster[row + (x >> 1)];
        px[out + x] = levels[x & 1 ? b & 15 : b >> 4];
      }
    }
  } else {
    const white = rgba(255);
    const black = rgba(0);
    const pitch = Math.ceil(width / 8);
    px.fill(white);
    for (let y = 0; y < height; ++y) {
      const row = y * pitch;
      const out = y * width;
      for (let i = 0; i < pitch; ++i) {
        const b = raster[row + i];
        if (b === 0) continue;
        const x0 = i * 8;
        for (let k = 0; k < 8; ++k) {
          if (b & (0x80 >> k) && x0 + k < width) px[out + x0 + k] = black;
        }
      }
    }
  }
  return image;
}

let shownPage = null;
let scale = 1;
let fitMode = 'width';

function showCurrent() {
  const page = pages[current];
  $('show-anyway').hidden = true;
  document.body.dataset.file = page ? page.name : '';
  fillInfo(page);
  $('save-png').disabled = !(page && page.state === 'decoded');
  $('save-pnm').disabled = !pages.some((p) => p.state === 'decoded');
  if (!page) return;
  if (page.state === 'decoded') {
    if (shownPage !== page) {
      const image = toImageData(page);
      canvas.width = image.width;
      canvas.height = image.height;
      canvas.getContext('2d').putImageData(image, 0, 0);
      shownPage = page;
    }
    const r = page.result;
    // The tool's words for a size found; the other sizes the data fits, far behind (a tie is
    // refused), are listed in the info panel only.
    const size = `${r.width} x ${r.height} ${r.kind}`;
    let text = r.probeMs !== undefined ? `${page.name}: size found: ${size}` : `${page.name}: ${size} (${page.source})`;
    if (page.anyway) text += ' — shown anyway: the data does not fit this size';
    document.body.dataset.state = 'shown';
    applyZoom();
    showStatus(text, 'shown');
  } else if (page.state === 'failed') {
    shownPage = null;
    showStatus(`${page.name}: ${page.message}`, 'error');
    $('show-anyway').hidden = !(page.given && /does not|ends before|holds more/.test(page.message));
  } else {
    const seconds = page === workingOn && page.progressSince
                        ? ` ${Math.floor((performance.now() - page.progressSince) / 1000)} s` : '';
    showStatus(`${page.name}: ${page.progress || 'waiting'}…${seconds}`, 'working', true);
  }
}

// While a page is worked on, its status shows how long the step has taken so far.
setInterval(() => {
  if (workingOn && pages[current] === workingOn) showCurrent();
}, 1000);

function fillInfo(page) {
  const r = page && page.state === 'decoded' ? page.result : null;
  const set = (id, text) => { $(id).textContent = text; };
  set('info-file', page ? page.name : '—');
  set('info-size', r ? `${sizeWords(r)} pixels` : '—');
  set('info-kind', r ? r.kind : '—');
  set('info-source', r ? (page.source || (page.hint.width ? `found at width ${page.hint.width}` : 'found by the size search')) : '—');
  set('info-bytes', r ? group(r.bytes) : page ? (page.file.size ? group(page.file.size) : '0') : '—');
  if (r) {
    const raw = r.kind === 'grey' ? Math.ceil(r.width / 2) * r.height : Math.ceil(r.width / 8) * r.height;
    set('info-ratio', r.bytes ? `${(raw / r.bytes).toFixed(1)} : 1 (of ${group(raw)} raster bytes)` : '—');
  } else {
    set('info-ratio', '—');
  }
  set('info-proven', !r ? '—' : r.proven ? `yes: re-encoding the page gives back all ${group(r.bytes)} bytes`
                                         : page.anyway ? 'no: the data does not fit this size' : 'no: re-encoding the page gives other bytes');
  set('info-decode', r ? `${r.decodeMs.toFixed(1)} ms` : '—');
  set('info-probe', r && r.probeMs !== undefined ? `${r.probeMs.toFixed(1)} ms (with its proof)` : r && r.proveMs !== undefined ? `none; proof ${r.proveMs.toFixed(1)} ms` : '—');
  const also = $('info-also');
  also.textContent = '';
  if (r && r.also.length) {
    for (const s of r.also) {
      const b = document.createElement('button');
      b.type = 'button';
      b.textContent = `${s.width} × ${s.height} ${s.kind}`;
      b.title = 'Show the data read at this size';
      b.addEventListener('click', () => {
        page.given = {width: s.width, height: s.height, kind: s.kind === 'grey' ? 1 : 0};
        page.hint = {};
        page.source = 'an other size the data fits';
        page.anyway = false;
        reopen(page);
      });
      also.appendChild(b);
    }
  } else {
    also.textContent = '—';
  }
}

// ---- The page strip ------------------------------------------------------------------------------

// A small picture of the page: the darkness of each cell, averaged over its pixels.
function thumbnail(page) {
  const {width, height, kind} = page.result;
  const tw = Math.max(1, Math.min(120, width));
  const th = Math.max(1, Math.min(160, Math.round(height * tw / width)));
  const sum = new Float64Array(tw * th);
  const count = new Float64Array(tw * th);
  const raster = page.raster;
  if (kind === 'grey') {
    const pitch = Math.ceil(width / 2);
    for (let y = 0; y < height; ++y) {
      const cy = Math.floor(y * th / height) * tw;
      for (let x = 0; x < width; ++x) {
        const b = raster[y * pitch + (x >> 1)];
        const c = cy + Math.floor(x * tw / width);
        sum[c] += 15 - (x & 1 ? b & 15 : b >> 4);
        count[c] += 15;
      }
    }
  } else {
    const bits = new Uint8Array(256).map((_, b) => b.toString(2).replace(/0/g, '').length);
    const pitch = Math.ceil(width / 8);
    const cellOf = new Uint32Array(pitch).map((_, i) => Math.floor(Math.min(i * 8, width - 1) * tw / width));
    for (let y = 0; y < height; ++y) {
      const cy = Math.floor(y * th / height) * tw;
      for (let i = 0; i < pitch; ++i) {
        const c = cy + cellOf[i];
        sum[c] += bits[raster[y * pitch + i]];
        count[c] += Math.min(8, width - i * 8);
      }
    }
  }
  const small = document.createElement('canvas');
  small.width = tw;
  small.height = th;
  const image = new ImageData(tw, th);
  for (let i = 0; i < tw * th; ++i) {
    const v = 255 - Math.round(255 * Math.min(1, 2 * sum[i] / Math.max(count[i], 1)));
    image.data.set([v, v, v, 255], 4 * i);
  }
  small.getContext('2d').putImageData(image, 0, 0);
  small.setAttribute('aria-hidden', 'true');
  return small;
}

function pageChanged(page) {
  if (page.state === 'decoded' && !page.thumb) page.thumb = thumbnail(page);
  if (page.state !== 'decoded') page.thumb = null;
  renderStrip();
  if (pages[current] === page) showCurrent();
  $('save-pnm').disabled = !pages.some((p) => p.state === 'decoded');
}

function renderStrip() {
  const list = $('strip-list');
  list.textContent = '';
  pages.forEach((page, i) => {
    const li = document.createElement('li');
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('aria-current', i === current ? 'true' : 'false');
    const note = page.state === 'decoded' ? `${page.result.width} × ${page.result.height}`
                 : page.state === 'failed' ? 'not shown' : page.state === 'working' ? 'working…' : 'waiting';
    b.setAttribute('aria-label', `Page ${i + 1}: ${page.name}, ${note}`);
    if (page.thumb) b.appendChild(page.thumb);
    const name = document.createElement('span');
    name.textContent = `${i + 1}. ${page.name}`;
    const small = document.createElement('span');
    small.className = 'note';
    small.textContent = note;
    b.append(name, small);
    li.className = page.state;
    b.addEventListener('click', () => select(i));
    li.appendChild(b);
    list.appendChild(li);
  });
}

// ---- Zoom and pan --------------------------------------------------------------------------------

const MIN_SCALE = 1 / 64;
const MAX_SCALE = 32;

function applyZoom(anchor) {
  if (!shownPage) return;
  const w = canvas.width;
  const h = canvas.height;
  const room = view.clientWidth - 24;
  const roomH = view.clientHeight - 24;
  if (fitMode === 'width') scale = room / w;
  if (fitMode === 'page') scale = Math.min(room / w, roomH / h);
  scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, scale));
  // The page point under the anchor (the pointer, else the middle of the view) stays put.
  const rect = canvas.getBoundingClientRect();
  const vr = view.getBoundingClientRect();
  const ax = anchor ? anchor.x : vr.left + view.clientWidth / 2;
  const ay = anchor ? anchor.y : vr.top + view.clientHeight / 2;
  const oldScale = rect.width ? rect.width / w : scale;
  const px = (ax - rect.left) / oldScale;
  const py = (ay - rect.top) / oldScale;
  canvas.style.width = `${w * scale}px`;
  canvas.style.height = `${h * scale}px`;
  canvas.classList.toggle('pixelated', scale >= 2);
  if (rect.width) {
    view.scrollLeft = canvas.offsetLeft + px * scale - (ax - vr.left);
    view.scrollTop = canvas.offsetTop + py * scale - (ay - vr.top);
  }
  $('zoom-level').textContent = `${Math.round(scale * 100)}%`;
}

function zoomBy(factor, anchor) {
  fitMode = null;
  scale *= factor;
  applyZoom(anchor);
}

$('zoom-in').addEventListener('click', () => zoomBy(1.25));
$('zoom-out').addEventListener('click', () => zoomBy(0.8));
$('zoom-one').addEventListener('click', () => { fitMode = null; scale = 1; applyZoom(); });
$('zoom-fit').addEventListener('click', () => { fitMode = 'width'; applyZoom(); view.scrollTop = 0; });
$('zoom-page').addEventListener('click', () => { fitMode = 'page'; applyZoom(); });
window.addEventListener('resize', () => { if (fitMode) applyZoom(); });

view.addEventListener('wheel', (e) => {
  if (!shownPage) return;
  e.preventDefault();
  zoomBy(Math.exp(-e.deltaY * (e.deltaMode === 1 ? 0.05 : 0.0015)), {x: e.clientX, y: e.clientY});
}, {passive: false});

let pan = null;
view.addEventListener('pointerdown', (e) => {
  if (e.button !== 0) return;
  pan = {x: e.clientX, y: e.clientY, left: view.scrollLeft, top: view.scrollTop};
  view.setPointerCapture(e.pointerId);
  view.classList.add('panning');
});
view.addEventListener('pointermove', (e) => {
  if (!pan) return;
  view.scrollLeft = pan.left - (e.clientX - pan.x);
  view.scrollTop = pan.top - (e.clientY - pan.y);
});
const endPan = () => { pan = null; view.classList.remove('panning'); };
view.addEventListener('pointerup', endPan);
view.addEventListener('pointercancel', endPan);

document.addEventListener('keydown', (e) => {
  const t = e.target;
  if (t instanceof HTMLInputElement || t instanceof HTMLSelectElement || e.ctrlKey || e.metaKey || e.altKey) return;
  const step = {ArrowLeft: -1, ArrowRight: 1, PageUp: -1, PageDown: 1}[e.key];
  if (step && pages.length) {
    e.preventDefault();
    select(Math.min(pages.length - 1, Math.max(0, current + step)));
    return;
  }
  const pan40 = {ArrowUp: -40, ArrowDown: 40}[e.key];
  if (pan40) {
    e.preventDefault();
    view.scrollTop += pan40;
    return;
  }
  const action = {'+': () => zoomBy(1.25), '=': () => zoomBy(1.25), '-': () => zoomBy(0.8),
                  '1': () => $('zoom-one').click(), '0': () => $('zoom-one').click(),
                  f: () => $('zoom-fit').click(), w: () => $('zoom-page').click()}[e.key];
  if (action) {
    e.preventDefault();
    action();
  }
});

// ---- Saving ------------------------------------------------------------------------------------

const stem = (name) => name.slice(folderOf(name).length).replace(/\.[^.]*$/, '') || 'page';

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 60000);
}

// PBM (P4) for a bi-level page: its raster is already PBM's rows, 1 bits black. PGM (P5, maxval
// 15) for a grey page, one byte a pixel.
function pnm(page) {
  const {width, height, kind} = page.result;
  if (kind !== 'grey') return new Blob([`P4\n${width} ${height}\n`, page.raster], {type: 'image/x-portable-bitmap'});
  const out = new Uint8Array(width * height);
  const pitch = Math.ceil(width / 2);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) {
      const b = page.raster[y * pitch + (x >> 1)];
      out[y * width + x] = x & 1 ? b & 15 : b >> 4;
    }
  }
  return new Blob([`P5\n${width} ${height}\n15\n`, out], {type: 'image/x-portable-graymap'});
}

$('save-png').addEventListener('click', () => {
  const page = pages[current];
  if (!page || page.state !== 'decoded') return;
  canvas.toBlob((blob) => download(blob, `${stem(page.name)}.png`), 'image/png');
});
$('save-pnm').addEventListener('click', async () => {
  const done = pages.filter((p) => p.state === 'decoded');
  for (const page of done) {
    download(pnm(page), `${stem(page.name)}.${page.result.kind === 'grey' ? 'pgm' : 'pbm'}`);
    await new Promise((r) => setTimeout(r, 150));
  }
});

// ---- Hooks for scripts -------------------------------------------------------------------------

// For tests and benchmarks: the worker's encoder, and each page's figures.
window.abicViewer = {
  ready: () => workerReady,
  encode(raster, width, height, grey) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      scriptWaiters.set(id, {resolve, reject});
      worker.postMessage({type: 'encode', id, raster, width, height, grey});
    });
  },
  // Whether `rows` rows of `width` pixels re-encode to exactly these bytes.
  prove(bytes, width, rows) {
    const id = nextId++;
    return new Promise((resolve, reject) => {
      scriptWaiters.set(id, {resolve, reject});
      worker.postMessage({type: 'prove', id, bytes, width, rows});
    });
  },
  pages: () => pages.map((p) => ({name: p.name, state: p.state, message: p.message || '',
                                  ...(p.result ? {width: p.result.width, height: p.result.height,
                                                  kind: p.result.kind, proven: p.result.proven,
                                                  decodeMs: p.result.decodeMs, probeMs: p.result.probeMs,
                                                  source: p.source || ''} : {})})),
  select,
  reopen: (i) => reopen(pages[i]),
};

startWorker();
