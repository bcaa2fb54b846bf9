// SPDX-License-Identifier: BSD-2-Clause
// The picture of a trace, as tq8 trace --svg draws it: the waveform's
// envelope, the pitch of every frame coloured by its class, and the degree
// of voicing. It is laid out for the width it is shown at, one user unit
// per CSS pixel, so that its text keeps its size on a phone; at most one
// point per pixel column, so any length draws fast.

export const CLASS_COLOURS = ['#1f77b4', '#9467bd', '#ff7f0e', '#999999'];

const FONT = 12;              // px
const CHAR = 0.62 * FONT;     // a generous width of one character
const LINE = FONT + 5;        // a line of labels
const LEFT = 40, RIGHT = 14;  // room for the value labels; for the last time label
const MIN_WIDTH = 280;

function textWidth(text) { return String(text).length * CHAR; }

// Tick times of at most maxCount labels (2 or more).
function ticks(duration, maxCount) {
  const steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600, 1200, 1800, 3600];
  const step = steps.find((s) => duration / s <= maxCount - 1) || 7200;
  const out = [];
  for (let t = 0; t <= duration + 1e-9; t += step) out.push(Number(t.toFixed(3)));
  return out;
}

// Items of the given widths placed left to right from x0 up to x1, wrapping:
// the x and line of each.
function flow(widths, x0, x1) {
  let x = x0, line = 0;
  return widths.map((w) => {
    if (x > x0 && x + w > x1) {
      x = x0;
      line += 1;
    }
    const at = { x, line };
    x += w;
    return at;
  });
}

export function tracePicture(rows, samples, sampleRate, classNames, width = 1200) {
  const W = Math.max(MIN_WIDTH, Math.round(width));
  const PLOT = W - LEFT - RIGHT;
  const PANEL = Math.round(Math.min(120, Math.max(80, W / 6)));
  // The pitch panel's label and the class legend share its heading lines.
  const heading = ['pitch (Hz)', ...classNames];
  const headingWidths = heading.map((text, i) => textWidth(text) + (i === 0 ? 16 : 26));
  const legend = flow(headingWidths, LEFT, W - RIGHT);
  const legendLines = legend[legend.length - 1].line + 1;
  const gaps = [LINE + 8, legendLines * LINE + 12, LINE + 12];
  const tops = [gaps[0]];
  tops.push(tops[0] + PANEL + gaps[1]);
  tops.push(tops[1] + PANEL + gaps[2]);
  const HEIGHT = tops[2] + PANEL + LINE + 12;

  const duration = Math.max(samples.length / sampleRate, 1e-6);
  const x = (seconds) => LEFT + PLOT * Math.min(1, Math.max(0, seconds / duration));
  const parts = [];
  for (let p = 0; p < 3; ++p) {
    parts.push(`<rect x="${LEFT}" y="${tops[p]}" width="${PLOT}" height="${PANEL}" fill="none" stroke="#ccc"/>`);
  }
  parts.push(`<text x="${LEFT}" y="${tops[0] - 6}">waveform</text>`,
             `<text x="${LEFT}" y="${tops[2] - 6}">voicing</text>`);
  // Waveform: the largest magnitude in each pixel column.
  const columns = Math.floor(PLOT);
  const mid = tops[0] + PANEL / 2;
  let path = '';
  for (let c = 0; c < columns; ++c) {
    const from = Math.floor(c * samples.length / columns), to = Math.floor((c + 1) * samples.length / columns);
    let peak = 0;
    for (let i = from; i < to; ++i) peak = Math.max(peak, Math.abs(samples[i]));
    const h = (PANEL / 2) * peak / 32768;
    if (h > 0) path += `M${LEFT + c + 0.5},${(mid - h).toFixed(1)}V${(mid + h).toFixed(1)}`;
  }
  parts.push(`<path d="${path}" stroke="#444" stroke-width="1" fill="none"/>`);
  // Pitch, 50 to 450 Hz; frames without pitch along the floor.
  const top = tops[1];
  const headingTop = top - legendLines * LINE - 2;
  heading.forEach((text, i) => {
    const { x: hx, line } = legend[i];
    const baseline = headingTop + (line + 1) * LINE - 4;
    if (i === 0) {
      parts.push(`<text x="${hx}" y="${baseline}">${text}</text>`);
    } else {
      parts.push(`<circle cx="${hx + 5}" cy="${baseline - 4}" r="4" fill="${CLASS_COLOURS[i - 1]}"/>`,
                 `<text x="${hx + 13}" y="${baseline}">${text}</text>`);
    }
  });
  for (let hz = 100; hz <= 400; hz += 100) {
    const y = top + PANEL - PANEL * (hz - 50) / 400;
    parts.push(`<line x1="${LEFT}" y1="${y}" x2="${LEFT + PLOT}" y2="${y}" stroke="#eee"/>`,
               `<text x="${LEFT - 4}" y="${y + 4}" text-anchor="end" fill="#666">${hz}</text>`);
  }
  let lastColumn = -1;
  for (const row of rows) {
    const cx = x(Math.max(0, row.time));
    if (Math.floor(cx) === lastColumn) continue;
    lastColumn = Math.floor(cx);
    const voiced = row.class === 0 || row.class === 1;
    const hz = Math.min(450, Math.max(50, row.pitch_hz));
    const y = voiced ? top + PANEL - PANEL * (hz - 50) / 400 : top + PANEL - 3;
    parts.push(`<circle cx="${cx.toFixed(1)}" cy="${y.toFixed(1)}" r="2" fill="${CLASS_COLOURS[row.class]}"/>`);
  }
  // Voicing 0 to 1, averaged per pixel column.
  const vtop = tops[2];
  const sums = new Map();
  for (const row of rows) {
    const c = Math.floor(x(Math.max(0, row.time)));
    const s = sums.get(c) || [0, 0];
    s[0] += row.pv;
    s[1] += 1;
    sums.set(c, s);
  }
  path = '';
  for (const [c, [sum, n]] of sums) path += `${path ? 'L' : 'M'}${c},${(vtop + PANEL - PANEL * sum / n).toFixed(1)}`;
  parts.push(`<path d="${path}" stroke="#2ca02c" stroke-width="1.2" fill="none"/>`);
  for (const v of [0, 0.5, 1]) {
    const y = vtop + PANEL - PANEL * v;
    parts.push(`<text x="${LEFT - 4}" y="${y + 4}" text-anchor="end" fill="#666">${v}</text>`);
  }
  // Time axis: as many labels as fit side by side.
  const axis = tops[2] + PANEL;
  const labelWidth = textWidth(`${Math.round(duration)}.0 s`) + 2 * CHAR;
  for (const t of ticks(duration, Math.max(2, Math.floor(PLOT / labelWidth)))) {
    const tx = x(t), label = `${t} s`;
    // A label at the right edge ends at its tick.
    const anchor = tx + textWidth(label) / 2 > W ? 'end' : 'middle';
    parts.push(`<line x1="${tx}" y1="${axis + 4}" x2="${tx}" y2="${axis + 10}" stroke="#666"/>`,
               `<text x="${tx}" y="${axis + 10 + LINE - 2}" text-anchor="${anchor}" fill="#444">${label}</text>`);
  }
  const voicedRows = rows.filter((r) => r.class === 0 || r.class === 1);
  const pitches = voicedRows.map((r) => r.pitch_hz).sort((a, b) => a - b);
  const median = pitches.length ? Math.round(pitches[Math.floor(pitches.length / 2)]) : 0;
  const description = `${rows.length} frames over ${duration.toFixed(2)} s; ` +
    (pitches.length ? `${voicedRows.length} voiced or mixed frames with a median pitch of ${median} Hz.`
                    : 'no voiced frames.');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${W} ${HEIGHT}" width="${W}" height="${HEIGHT}" ` +
    `role="img" aria-labelledby="picture-title picture-desc" font-family="sans-serif" font-size="${FONT}">` +
    `<title id="picture-title">Pitch and voicing of the coded frames</title>` +
    `<desc id="picture-desc">${description}</desc>` +
    `<rect width="100%" height="100%" fill="white"/>${parts.join('')}</svg>`;
}
