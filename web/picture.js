// The picture of a trace, as tq8 trace --svg draws it: the waveform's
// envelope, the pitch of every frame coloured by its class, and the degree
// of voicing. At most one point per pixel column, so any length draws fast.

export const CLASS_COLOURS = ['#1f77b4', '#9467bd', '#ff7f0e', '#999999'];

const WIDTH = 1200, LEFT = 60, PLOT = WIDTH - LEFT - 20, PANEL = 120, GAP = 34;
const HEIGHT = 3 * PANEL + 4 * GAP;

function panelTop(p) { return GAP + p * (PANEL + GAP); }

function ticks(duration) {
  const steps = [0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 30, 60, 120, 300, 600];
  const step = steps.find((s) => duration / s <= 12) || 1200;
  const out = [];
  for (let t = 0; t <= duration + 1e-9; t += step) out.push(Number(t.toFixed(3)));
  return out;
}

export function tracePicture(rows, samples, sampleRate, classNames) {
  const duration = Math.max(samples.length / sampleRate, 1e-6);
  const x = (seconds) => LEFT + PLOT * Math.min(1, Math.max(0, seconds / duration));
  const parts = [];
  const labels = ['waveform', 'pitch (Hz)', 'voicing'];
  for (let p = 0; p < 3; ++p) {
    parts.push(`<rect x="${LEFT}" y="${panelTop(p)}" width="${PLOT}" height="${PANEL}" fill="none" stroke="#ccc"/>`,
               `<text x="${LEFT}" y="${panelTop(p) - 6}">${labels[p]}</text>`);
  }
  // Waveform: the largest magnitude in each pixel column.
  const columns = Math.floor(PLOT);
  const mid = panelTop(0) + PANEL / 2;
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
  const top = panelTop(1);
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
  classNames.forEach((name, c) => {
    parts.push(`<circle cx="${LEFT + 120 + 95 * c}" cy="${top - 10}" r="4" fill="${CLASS_COLOURS[c]}"/>`,
               `<text x="${LEFT + 128 + 95 * c}" y="${top - 6}">${name}</text>`);
  });
  // Voicing 0 to 1, averaged per pixel column.
  const vtop = panelTop(2);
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
  // Time axis.
  for (const t of ticks(duration)) {
    const tx = x(t);
    parts.push(`<line x1="${tx}" y1="${HEIGHT - GAP + 4}" x2="${tx}" y2="${HEIGHT - GAP + 10}" stroke="#666"/>`,
               `<text x="${tx}" y="${HEIGHT - 6}" text-anchor="middle" fill="#444">${t} s</text>`);
  }
  const voicedRows = rows.filter((r) => r.class === 0 || r.class === 1);
  const pitches = voicedRows.map((r) => r.pitch_hz).sort((a, b) => a - b);
  const median = pitches.length ? Math.round(pitches[Math.floor(pitches.length / 2)]) : 0;
  const description = `${rows.length} frames over ${duration.toFixed(2)} s; ` +
    (pitches.length ? `${voicedRows.length} voiced or mixed frames with a median pitch of ${median} Hz.`
                    : 'no voiced frames.');
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${WIDTH} ${HEIGHT}" role="img" ` +
    `aria-labelledby="picture-title picture-desc" font-family="sans-serif" font-size="13">` +
    `<title id="picture-title">Pitch and voicing of the coded frames</title>` +
    `<desc id="picture-desc">${description}</desc>` +
    `<rect width="100%" height="100%" fill="white"/>${parts.join('')}</svg>`;
}
