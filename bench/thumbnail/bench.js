'use strict';
// DocPreview benchmark: the same inputs through our addon and its peers in one run, medians of
// interleaved rounds, ratios ours / peer. Invoked by ./run; see there.
//   node --expose-gc bench.js ADDON PEERS_NODE_MODULES WORK_DIR
//   node --expose-gc bench.js ADDON PEERS_NODE_MODULES WORK_DIR --child ENGINE JOB   (one memory probe)
const fs = require('fs');
const path = require('path');
const { execFile, spawnSync } = require('child_process');
const { pathToFileURL } = require('url');
const { pdfFromObjects } = require('../../tests/js/thumbnail-fixtures');
const { nestedFormsPdf } = require('../../tests/js/thumbnail-hostile');

const [addonPath, peers, work, childFlag, childEngine, childJob] = process.argv.slice(2);
const addon = require(addonPath);

// ---- Inputs, made once and kept in WORK_DIR/inputs ------------------------------------------

const inputsDir = path.join(work, 'inputs');

// A smooth picture with fine detail, compressing like a photo rather than like a flat colour.
function photoPixels(width, height, channels) {
  const pixels = Buffer.alloc(width * height * channels);
  let seed = 12345;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      seed = (seed * 1103515245 + 12345) & 0x7fffffff;
      const noise = (seed >> 16) % 17 - 8;
      const at = (y * width + x) * channels;
      pixels[at] = 128 + 90 * Math.sin(x / 97 + y / 300) + noise;
      pixels[at + 1] = 128 + 90 * Math.cos(y / 131) * Math.sin(x / 411) + noise;
      pixels[at + 2] = 128 + 60 * Math.sin((x + y) / 53) + noise;
      if (channels === 4) pixels[at + 3] = 255 * (0.5 + 0.5 * Math.sin(x / 200) * Math.cos(y / 170));
    }
  }
  return pixels;
}

function pdfFile(pageContent, resources = '<< >>', extraObjects = []) {
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources ${resources} >>`,
    `<< /Length ${Buffer.byteLength(pageContent)} >>\nstream\n${pageContent}\nendstream`,
    ...extraObjects,
  ];
  return pdfFromObjects(objects);
}

// A page of running text, as a mail attachment often is (Helvetica, not embedded).
function textPdf() {
  const words = 'the quick brown fox jumps over a lazy dog while invoices agendas and minutes pile up'.split(' ');
  let content = 'BT /F1 10 Tf 12 TL 56 740 Td\n';
  let seed = 7;
  for (let line = 0; line < 56; line++) {
    let text = '';
    while (text.length < 95) {
      seed = (seed * 48271) % 2147483647;
      text += words[seed % words.length] + ' ';
    }
    content += `(${text.trim()}) '\n`;
  }
  content += 'ET';
  return pdfFile(content, '<< /Font << /F1 5 0 R >> >>', [
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>',
  ]);
}

// Thousands of filled and stroked curves, half of them translucent, over a gradient.
function graphicsPdf() {
  let content = '/Sh1 sh\n';
  let seed = 99;
  const next = () => (seed = (seed * 48271) % 2147483647) / 2147483647;
  for (let i = 0; i < 4000; i++) {
    const x = next() * 612, y = next() * 792, r = 5 + next() * 60;
    content += `${i % 2 ? '/G1 gs ' : '/G0 gs '}${next().toFixed(3)} ${next().toFixed(3)} ${next().toFixed(3)} rg `;
    content += `${x.toFixed(1)} ${y.toFixed(1)} m ${(x + r).toFixed(1)} ${(y + 2 * r).toFixed(1)} ${(x + 2 * r).toFixed(1)} ${(y - r).toFixed(1)} ${(x + 3 * r).toFixed(1)} ${y.toFixed(1)} c `;
    content += i % 3 ? 'f\n' : `${(0.5 + next() * 3).toFixed(2)} w S\n`;
  }
  return pdfFile(
    content,
    '<< /ExtGState << /G0 << /ca 1 /CA 1 >> /G1 << /ca 0.5 /CA 0.5 >> >> /Shading << /Sh1 5 0 R >> >>',
    ['<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 612 792] /Function << /FunctionType 2 /Domain [0 1] /C0 [1 1 0.8] /C1 [0.6 0.8 1] /N 1 >> >>'],
  );
}

// A pdfTeX document that Debian installs with GLib's dependencies (embedded Type 1 fonts).
const texCandidates = [
  '/usr/share/doc/shared-mime-info/shared-mime-info-spec.pdf',
  '/usr/share/doc/libtasn1-doc/libtasn1.pdf',
];

async function makeInputs(sharpLibrary) {
  fs.mkdirSync(inputsDir, { recursive: true });
  const file = (name) => path.join(inputsDir, name);
  const make = async (name, producer) => {
    if (!fs.existsSync(file(name))) fs.writeFileSync(file(name), await producer());
    return fs.readFileSync(file(name));
  };
  const raw = (w, h, c) => sharpLibrary()(photoPixels(w, h, c), { raw: { width: w, height: h, channels: c } });
  const inputs = {
    jpeg12: await make('photo-12mp.jpg', () => raw(4000, 3000, 3).jpeg({ quality: 92 }).toBuffer()),
    jpeg12o6: await make('photo-12mp-orientation6.jpg', () =>
      raw(4000, 3000, 3).withMetadata({ orientation: 6 }).jpeg({ quality: 92 }).toBuffer()),
    jpeg12p3: await make('photo-12mp-p3.jpg', () =>
      raw(4000, 3000, 3).withIccProfile('p3').jpeg({ quality: 92 }).toBuffer()),
    png2000: await make('rgba-2000x1500.png', () => raw(2000, 1500, 4).png({ compressionLevel: 6 }).toBuffer()),
    jpeg24: await make('photo-24mp.jpg', () => raw(6000, 4000, 3).jpeg({ quality: 92 }).toBuffer()),
    textPdf: await make('text.pdf', textPdf),
    graphicsPdf: await make('graphics.pdf', graphicsPdf),
  };
  const tex = texCandidates.find((candidate) => fs.existsSync(candidate));
  if (tex) inputs.texPdf = fs.readFileSync(tex);
  return inputs;
}

// ---- Engines ----------------------------------------------------------------------------------

// The native renderers run as commands on a file; each input is written once beside the others.
const nativeFiles = new WeakMap();
function fileOf(bytes) {
  if (!nativeFiles.has(bytes)) {
    const digest = require('crypto').createHash('sha256').update(bytes).digest('hex').slice(0, 16);
    const file = path.join(inputsDir, `native-${digest}.pdf`);
    if (!fs.existsSync(file)) fs.writeFileSync(file, bytes);
    nativeFiles.set(bytes, file);
  }
  return nativeFiles.get(bytes);
}

// A command's standard output, which is the image it drew.
function commandOutput(command, args) {
  return new Promise((resolve, reject) => {
    execFile(command, args, { encoding: 'buffer', maxBuffer: 1 << 30 }, (error, stdout) =>
      (error ? reject(error) : resolve(stdout)));
  });
}

// Whether a native peer is installed (scripts/install-deps puts them there).
const hasCommand = (command) => spawnSync('sh', ['-c', `command -v ${command}`]).status === 0;

// A 1 x 1 PNG.
const tinyPng =
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

// Each engine is loaded on first use, so that a memory probe holds only its own library.
function loadEngines() {
  const once = (load) => {
    let value;
    return () => (value ??= load());
  };
  // sharp runs as an application would run it (libvips with as many threads as cores), but
  // without its operation cache: with the same input buffer in every round it would measure
  // cache hits rather than decoding. Our libvips lives in the helpers, not in this process.
  const sharpLibrary = once(() => {
    const sharp = require(path.join(peers, 'sharp'));
    sharp.cache(false);
    return sharp;
  });
  const mupdfLibrary = once(() => import(pathToFileURL(path.join(peers, 'mupdf', 'dist', 'mupdf.js')).href));
  const pdfjsLibrary = once(async () => {
    const pdfjs = await import(pathToFileURL(path.join(peers, 'pdfjs-dist', 'legacy', 'build', 'pdf.mjs')).href);
    pdfjs.GlobalWorkerOptions.workerSrc = pathToFileURL(
      path.join(peers, 'pdfjs-dist', 'legacy', 'build', 'pdf.worker.mjs'),
    ).href;
    return pdfjs;
  });
  const canvasLibrary = once(() => require(path.join(peers, '@napi-rs', 'canvas')));
  const standardFontDataUrl = path.join(peers, 'pdfjs-dist', 'standard_fonts') + path.sep;
  const cMapUrl = path.join(peers, 'pdfjs-dist', 'cmaps') + path.sep;

  return {
    sharpLibrary,
    // Loads an engine's libraries without running it.
    preload: {
      // Our first calls start a helper with libvips and poppler; sharp starts libvips when loaded.
      ours: async () => {
        await addon.thumbnail(1, Buffer.from(tinyPng, 'base64'), 16);
        await addon.thumbnail(0, pdfFile(''), 16);
      },
      sharp: async () => sharpLibrary(),
      mupdf: async () => mupdfLibrary(),
      pdfjs: async () => Promise.all([pdfjsLibrary(), canvasLibrary()]),
    },
    ours: {
      thumb: (bytes) => addon.thumbnail(1, bytes, 400),
      whole: (bytes) => addon.thumbnail(2, bytes, 4096),
      pdf: (bytes) => addon.thumbnail(0, bytes, 400),
    },
    sharp: {
      thumb: (bytes) =>
        sharpLibrary()(bytes).rotate().resize({ width: 400, withoutEnlargement: true })
          .toColourspace('srgb').ensureAlpha().png({ compressionLevel: 6 }).toBuffer(),
      whole: (bytes) =>
        sharpLibrary()(bytes).rotate().resize(4096, 4096, { fit: 'inside', withoutEnlargement: true })
          .jpeg({ quality: 90 }).toBuffer(),
    },
    mupdf: {
      pdf: async (bytes) => {
        const mupdf = await mupdfLibrary();
        const doc = mupdf.Document.openDocument(bytes, 'application/pdf');
        const page = doc.loadPage(0);
        const [x0, , x1] = page.getBounds();
        const scale = 400 / (x1 - x0);
        const pixmap = page.toPixmap(mupdf.Matrix.scale(scale, scale), mupdf.ColorSpace.DeviceRGB, true, true);
        const png = Buffer.from(pixmap.asPNG());
        pixmap.destroy();
        page.destroy();
        doc.destroy();
        return png;
      },
    },
    // The same engine as ours, natively and unconfined, with the same anti-aliasing (fonts and
    // vectors, no hinting: its defaults, which are also ours) and the same width: as a PNG, the
    // job we do, and as a PPM, the drawing alone.
    pdftoppm: {
      pdf: (bytes) => commandOutput('pdftoppm',
        ['-png', '-f', '1', '-l', '1', '-singlefile', '-scale-to-x', '400', '-scale-to-y', '-1', fileOf(bytes)]),
      ppm: (bytes) => commandOutput('pdftoppm',
        ['-f', '1', '-l', '1', '-singlefile', '-scale-to-x', '400', '-scale-to-y', '-1', fileOf(bytes)]),
    },
    // MuPDF's own command line (8 bits of anti-aliasing, its default) to PNG.
    mutool: {
      pdf: (bytes) => commandOutput('mutool', ['draw', '-q', '-F', 'png', '-o', '-', '-w', '400', fileOf(bytes), '1']),
    },
    pdfjs: {
      pdf: async (bytes) => {
        const pdfjs = await pdfjsLibrary();
        const doc = await pdfjs.getDocument({
          data: new Uint8Array(bytes), standardFontDataUrl, cMapUrl, cMapPacked: true,
          isEvalSupported: false, verbosity: 0,
        }).promise;
        const page = await doc.getPage(1);
        const viewport = page.getViewport({ scale: 400 / page.getViewport({ scale: 1 }).width });
        const canvas = canvasLibrary().createCanvas(Math.round(viewport.width), Math.round(viewport.height));
        const context = canvas.getContext('2d');
        context.fillStyle = '#fff';
        context.fillRect(0, 0, canvas.width, canvas.height);
        await page.render({ canvasContext: context, canvas, viewport }).promise;
        const png = await canvas.encode('png');
        await doc.destroy();
        return png;
      },
    },
  };
}

const photoJobs = [
  ['12 MP JPEG -> 400 px PNG', 'jpeg12', 'thumb'],
  ['12 MP JPEG, orientation 6 -> 400 px PNG', 'jpeg12o6', 'thumb'],
  ['12 MP JPEG, Display P3 -> 400 px PNG', 'jpeg12p3', 'thumb'],
  ['2000x1500 RGBA PNG -> 400 px PNG', 'png2000', 'thumb'],
  ['24 MP JPEG -> whole photo 4096 JPEG q90', 'jpeg24', 'whole'],
];
const pdfJobs = [
  ['text PDF, first page at 400 px', 'textPdf'],
  ['graphics-heavy PDF, first page at 400 px', 'graphicsPdf'],
  ['TeX-made PDF, first page at 400 px', 'texPdf'],
];

// ---- Measuring ---------------------------------------------------------------------------------

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

// Each round runs every engine once, in an order that rotates, so drift hits all alike.
async function latencies(engines, rounds) {
  const times = engines.map(() => []);
  const sizes = engines.map(() => 0);
  for (const [, run] of engines) await run(); // warm-up
  for (let round = 0; round < rounds; round++) {
    for (let k = 0; k < engines.length; k++) {
      const index = (round + k) % engines.length;
      const start = process.hrtime.bigint();
      const output = await engines[index][1]();
      times[index].push(Number(process.hrtime.bigint() - start) / 1e6);
      if (!output || !output.length) throw new Error(`${engines[index][0]} gave no output`);
      sizes[index] = output.length;
    }
  }
  return engines.map(([name], i) => ({ name, ms: median(times[i]), bytes: sizes[i] }));
}

function memoryProbe(engine, job) {
  // Our probes keep one helper for all their calls, so that its peak is the job's.
  const env = { ...process.env, VORNIC_THUMBNAIL_HELPERS: '1', VORNIC_THUMBNAIL_RECYCLE_MB: '100000' };
  const child = spawnSync(process.execPath,
    ['--expose-gc', __filename, addonPath, peers, work, '--child', engine, job], { encoding: 'utf8', env });
  if (child.status !== 0) throw new Error(`memory probe ${engine} ${job}: ${child.stderr}`);
  return JSON.parse(child.stdout);
}

async function childMain() {
  const engines = loadEngines();
  const inputs = await makeInputs(engines.sharpLibrary);
  if (childEngine === 'ours-steady') {
    // Resident memory after 200 and after 2000 mixed calls, four in flight.
    const mix = [
      () => engines.ours.thumb(inputs.jpeg12), () => engines.ours.thumb(inputs.png2000),
      () => engines.ours.pdf(inputs.textPdf), () => engines.ours.thumb(inputs.jpeg12o6),
      () => engines.ours.whole(inputs.jpeg12p3), () => engines.ours.pdf(inputs.graphicsPdf),
    ];
    const marks = {};
    for (let call = 0; call < 2000; call += 4) {
      await Promise.all([0, 1, 2, 3].map((k) => mix[(call + k) % mix.length]()));
      if (call + 4 === 200 || call + 4 === 2000) {
        global.gc();
        marks[call + 4] = process.memoryUsage.rss();
      }
    }
    process.stdout.write(JSON.stringify(marks));
    return;
  }
  if (childEngine === 'ours-flood') {
    // One round: a normal call sent in the same instant as a flood of hostile calls, and another
    // sent 1.5 s after it. The flood is not waited for: with a CPU-time limit per call it would
    // take minutes to drain; leaving the process kills its helpers.
    const [which, size] = childJob.split(':');
    const text = () => engines.ours.pdf(inputs.textPdf);
    const unloaded = (await latencies([['ours', text]], 7))[0].ms;
    const nested = nestedFormsPdf(10);
    const timed = async () => {
      const start = process.hrtime.bigint();
      const output = await text();
      if (!output) throw new Error('no preview during the flood');
      return Number(process.hrtime.bigint() - start) / 1e6;
    };
    // Different files: a comment after the end keeps each one as slow, with other bytes.
    const flood = Array.from({ length: Number(size) }, (_, i) =>
      engines.ours.pdf(which === 'same' ? nested : Buffer.concat([nested, Buffer.from(`%${i}\n`)])));
    const flooded = await timed();
    await new Promise((resolve) => setTimeout(resolve, 1500));
    const later = await timed();
    process.stdout.write(JSON.stringify({ unloaded, flooded, later }));
    process.exit(0);
    return flood;
  }
  if (childEngine === 'ours-large') {
    // 40 calls of 50 MB made at once: what the JavaScript thread spends making them, against
    // one copy of the same bytes into a new Buffer (Buffer.from), the least a call that must
    // own its bytes can cost. Random bytes: every call gives null quickly.
    const bytes = require('crypto').randomBytes(50 * 2 ** 20);
    const measure = async (call) => {
      let spent = 0;
      const pending = [];
      for (let i = 0; i < 40; i++) {
        const start = process.hrtime.bigint();
        pending.push(call());
        spent += Number(process.hrtime.bigint() - start) / 1e6;
        await Promise.all(pending.splice(0, pending.length - 20)); // the queue's byte limit
      }
      await Promise.all(pending);
      return spent;
    };
    const ours = await measure(() => addon.thumbnail(1, bytes, 400));
    const copy = await measure(() => Promise.resolve(Buffer.from(bytes)));
    process.stdout.write(JSON.stringify({ ours, copy }));
    return;
  }
  const [kind, inputName] = childJob.split(':');
  const bytes = inputs[inputName];
  if (childEngine === 'ours-cold' || childEngine === 'ours-cold-later') {
    // The first call of a fresh process, at once or a second after loading the addon (which
    // starts a helper ahead of need: spawn, libraries, sandbox, a warm-up render); the extra
    // cost is its time above the median of the warm calls that follow.
    if (childEngine === 'ours-cold-later') await new Promise((resolve) => setTimeout(resolve, 1000));
    const start = process.hrtime.bigint();
    await engines.ours[kind](bytes);
    const cold = Number(process.hrtime.bigint() - start) / 1e6;
    const warm = (await latencies([['ours', () => engines.ours[kind](bytes)]], 7))[0].ms;
    process.stdout.write(JSON.stringify({ cold, warm }));
    return;
  }
  const run = engines[childEngine][kind];
  await engines.preload[childEngine]();
  global.gc();
  const before = process.memoryUsage.rss();
  const status = (pid, field) => Number(new RegExp(`${field}:\\s+(\\d+) kB`).exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024;
  // Restarts the peaks (VmHWM) from here: ours, and our helper's.
  const helpers = childEngine === 'ours' ? helperPids() : [];
  const helperBefore = helpers.map((pid) => status(pid, 'VmRSS'));
  for (const pid of ['self', ...helpers]) fs.writeFileSync(`/proc/${pid}/clear_refs`, '5');
  for (let i = 0; i < 3; i++) await run(bytes);
  const peak = status('self', 'VmHWM');
  const helperPeak = Math.max(0, ...helpers.map((pid, i) => status(pid, 'VmHWM') - helperBefore[i]));
  process.stdout.write(JSON.stringify({ peakMB: Math.max(0, peak - before) / 2 ** 20, helperPeakMB: helperPeak / 2 ** 20 }));
}

// The helper processes our addon started.
function helperPids() {
  return fs.readdirSync('/proc').filter((entry) => {
    if (!/^\d+$/.test(entry)) return false;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      return /^Name:\s+vornic-thumbnai/m.test(status) && new RegExp(`^PPid:\\s+${process.pid}$`, 'm').test(status);
    } catch {
      return false;
    }
  }).map(Number);
}

async function main() {
  const engines = loadEngines();
  const inputs = await makeInputs(engines.sharpLibrary);
  const blankPdf = pdfFile('');
  const rows = [];
  const row = (...cells) => rows.push(cells.map(String));
  const fmt = (value, digits = 1) => value.toFixed(digits);
  console.log(`DocPreview benchmark, node ${process.version}, sharp ${engines.sharpLibrary().versions.sharp} (libvips ${engines.sharpLibrary().versions.vips}); medians of interleaved rounds`);
  // VORNIC_BENCH_ONLY=latency,throughput,cold,flood,large,memory,steady runs only those parts.
  const only = process.env.VORNIC_BENCH_ONLY?.split(',');
  const wanted = (part) => !only || only.includes(part);

  if (wanted('latency')) {
    row('job', 'ours ms', 'peer', 'peer ms', 'ratio', 'PNG bytes ours/peer');
    for (const [title, input, kind] of photoJobs) {
      const bytes = inputs[input];
      const [ours, sharp] = await latencies([
        ['ours', () => engines.ours[kind](bytes)],
        ['sharp', () => engines.sharp[kind](bytes)],
      ], 15);
      row(title, fmt(ours.ms), 'sharp', fmt(sharp.ms), fmt(ours.ms / sharp.ms, 2),
        kind === 'thumb' ? fmt(ours.bytes / sharp.bytes, 2) : '-');
    }
    for (const [title, input] of pdfJobs) {
      const bytes = inputs[input];
      if (!bytes) {
        row(title, 'skipped: no TeX-made PDF on this machine');
        continue;
      }
      // A command also pays for starting (loading its libraries and fontconfig's configuration),
      // which our warm helpers have done before: its time on a blank page is taken off for the
      // rows that compare drawing alone.
      const native = [];
      if (hasCommand('pdftoppm')) {
        native.push(['pdftoppm', () => engines.pdftoppm.pdf(bytes)], ['pdftoppm, PPM', () => engines.pdftoppm.ppm(bytes)],
          ['pdftoppm start', () => engines.pdftoppm.ppm(blankPdf)]);
      }
      if (hasCommand('mutool')) {
        native.push(['mutool draw', () => engines.mutool.pdf(bytes)], ['mutool start', () => engines.mutool.pdf(blankPdf)]);
      }
      if (native.length < 5) row(title, 'native peers skipped: run scripts/install-deps');
      const results = await latencies([
        ['ours', () => engines.ours.pdf(bytes)],
        ['mupdf.js', () => engines.mupdf.pdf(bytes)],
        ['pdf.js', () => engines.pdfjs.pdf(bytes)],
        ...native,
      ], 11);
      const ms = Object.fromEntries(results.map((result) => [result.name, result.ms]));
      const compared = results.slice(1).filter((peer) => !peer.name.endsWith(' start'));
      // Only where drawing outweighs starting: for a light page the difference is noise.
      for (const [name, start] of [['pdftoppm, PPM', 'pdftoppm start'], ['mutool draw', 'mutool start']]) {
        if (ms[start] !== undefined && ms[name] >= 2 * ms[start]) compared.push({ name: `${name}, less start`, ms: ms[name] - ms[start] });
      }
      for (const peer of compared) {
        row(title, fmt(results[0].ms), peer.name, fmt(peer.ms), fmt(results[0].ms / peer.ms, 2), '-');
      }
    }
    printTable(rows);
  }

  if (wanted('throughput')) {
    // Four calls at once: photos per second.
    const rounds = 6;
    const throughput = async (run) => {
      await Promise.all([0, 1, 2, 3].map(() => run()));
      const start = process.hrtime.bigint();
      for (let r = 0; r < rounds; r++) await Promise.all([0, 1, 2, 3].map(() => run()));
      return (4 * rounds) / (Number(process.hrtime.bigint() - start) / 1e9);
    };
    // Medians of five rounds, ours and sharp taking turns to go first.
    const interleaved = async (ours, sharp) => {
      const rates = { ours: [], sharp: [] };
      for (let round = 0; round < 5; round++) {
        for (const name of round % 2 ? ['sharp', 'ours'] : ['ours', 'sharp']) {
          rates[name].push(await (name === 'ours' ? ours : sharp)());
        }
      }
      return [median(rates.ours), median(rates.sharp)];
    };
    const [ours4, sharp4] = await interleaved(() => throughput(() => engines.ours.thumb(inputs.jpeg12)),
      () => throughput(() => engines.sharp.thumb(inputs.jpeg12)));
    console.log(`\n4 calls at once, 12 MP JPEG -> 400 px: ours ${fmt(ours4)} /s, sharp ${fmt(sharp4)} /s, ours/sharp ${fmt(ours4 / sharp4, 2)}`);
    // The same with four different files, as four attachments are. A byte after the JPEG's end
    // marker makes each file distinct; decoders ignore it.
    const distinct = [0, 1, 2, 3].map((k) => Buffer.concat([inputs.jpeg12, Buffer.from([k])]));
    const throughputOf = async (run) => {
      let k = 0;
      return throughput(() => run(distinct[k++ % 4]));
    };
    const [oursDistinct, sharpDistinct] = await interleaved(() => throughputOf(engines.ours.thumb),
      () => throughputOf(engines.sharp.thumb));
    console.log(`4 calls at once, 4 different 12 MP JPEGs -> 400 px: ours ${fmt(oursDistinct)} /s, sharp ${fmt(sharpDistinct)} /s, ours/sharp ${fmt(oursDistinct / sharpDistinct, 2)}`);
  }

  if (wanted('cold')) {
    // The first call's extra cost: a fresh process has no helper yet.
    for (const [title, job] of [['12 MP JPEG -> 400 px PNG', 'thumb:jpeg12'], ['text PDF, first page at 400 px', 'pdf:textPdf']]) {
      for (const [when, probe] of [['at once', 'ours-cold'], ['a second after loading', 'ours-cold-later']]) {
        // Medians of three fresh processes.
        const probes = [0, 1, 2].map(() => memoryProbe(probe, job));
        const cold = median(probes.map((one) => one.cold));
        const warm = median(probes.map((one) => one.warm));
        console.log(`First call of a fresh process ${when}, ${title}: ${fmt(cold)} ms, warm ${fmt(warm)} ms, ratio ${fmt(cold / warm, 2)}`);
      }
    }
  }

  if (wanted('flood')) {
    // Normal previews while a flood of hostile calls waits: the same file 50 times, as one hostile
    // mail would send it, and 50 and 500 different files (the queue holds 256); medians of three
    // fresh processes. The target: within 2x the unloaded time plus one helper's start.
    for (const [title, job] of [['50 calls of one hostile PDF', 'same:50'], ['50 different hostile PDFs', 'distinct:50'], ['500 different hostile PDFs', 'distinct:500']]) {
      const probes = [0, 1, 2].map(() => memoryProbe('ours-flood', job));
      const unloaded = median(probes.map((probe) => probe.unloaded));
      const flooded = median(probes.map((probe) => probe.flooded));
      const later = median(probes.map((probe) => probe.later));
      console.log(`Text PDF at 400 px with ${title} sent in the same instant: ${fmt(flooded)} ms; 1.5 s after them ${fmt(later)} ms; unloaded ${fmt(unloaded)} ms; ratios ${fmt(flooded / unloaded, 2)} and ${fmt(later / unloaded, 2)}`);
    }
  }

  if (wanted('large')) {
    // The JavaScript thread's cost of large calls: each copies its bytes before it returns.
    const large = memoryProbe('ours-large', '');
    console.log(`40 calls of 50 MB, JavaScript thread: ours ${fmt(large.ours)} ms, one Buffer.from copy each ${fmt(large.copy)} ms, ratio ${fmt(large.ours / large.copy, 2)}`);
  }

  if (wanted('memory')) {
    // Peak memory above the process's resident level before the job, in a fresh process each;
    // for us the app process's and, beside it, the helper's that rendered.
    const memoryRows = [['job', 'ours app MB', 'ours helper MB', 'peer', 'peer MB', 'helper/peer']];
    for (const [title, input, kind] of photoJobs) {
      const ours = memoryProbe('ours', `${kind}:${input}`);
      const sharp = memoryProbe('sharp', `${kind}:${input}`).peakMB;
      memoryRows.push([title, fmt(ours.peakMB), fmt(ours.helperPeakMB), 'sharp', fmt(sharp), fmt(ours.helperPeakMB / sharp, 2)]);
    }
    for (const [title, input] of pdfJobs) {
      if (!inputs[input]) continue;
      const ours = memoryProbe('ours', `pdf:${input}`);
      for (const peer of ['mupdf', 'pdfjs']) {
        const theirs = memoryProbe(peer, `pdf:${input}`).peakMB;
        memoryRows.push([title, fmt(ours.peakMB), fmt(ours.helperPeakMB), peer, fmt(theirs), fmt(ours.helperPeakMB / theirs, 2)]);
      }
    }
    console.log('\nPeak memory: MB above the resident level of a fresh process with the engine loaded, over its first 3 calls');
    printTable(memoryRows);
  }

  if (wanted('steady')) {
    const steady = memoryProbe('ours-steady', '');
    console.log(`\nResident memory, ours: after 200 mixed calls ${fmt(steady[200] / 2 ** 20)} MB, after 2000 ${fmt(steady[2000] / 2 ** 20)} MB, ratio ${fmt(steady[2000] / steady[200], 3)}`);
  }
}

function printTable(rows) {
  const widths = rows[0].map((_, c) => Math.max(...rows.map((r) => (r[c] || '').length)));
  for (const r of rows) console.log(r.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : (cell || '').padStart(widths[c]))).join('  '));
}

(childFlag === '--child' ? childMain() : main()).catch((error) => {
  console.error(error);
  process.exit(1);
});
