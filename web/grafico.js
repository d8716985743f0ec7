// Line charts drawn on a canvas: the page's rate over a run's seconds (one line per
// direction) and the watcher's figures over days (one line per server, with points,
// threshold lines and marks for results that have no figure).

const Colori = { download: '#0b63c5', upload: '#b3261e' };
const ColoreSoglia = '#8a4b00';
const ColoreSegno = '#6b7685';

export class grafico {
  // opzioni: testoY (an axis value as text, Mbit/s by default), tempo (true: x is a time in
  // ms since the epoch, labelled as dates; otherwise seconds from 0), utc (those dates in
  // UTC rather than the browser's zone) and punti (draw each sample as a dot too).
  constructor(canvas, opzioni = {}) {
    this.canvas = canvas;
    this.testoY = opzioni.testoY ?? testoMbit;
    this.tempo = opzioni.tempo ?? false;
    this.punti = opzioni.punti ?? false;
    this.utc = opzioni.utc ?? false;
    this.linee = [];
    this.soglie = [];
    this.segni = [];
    this.da = 0;
    this.a = 10;
    this.azzera(10);
    new ResizeObserver(() => this.disegna()).observe(canvas);
  }

  // The page's run: two empty directions over `secondi`.
  azzera(secondi) {
    this.linee = Object.entries(Colori).map(([nome, colore]) => ({ nome, colore, punti: [] }));
    this.da = 0;
    this.a = secondi;
    this.disegna();
  }

  aggiungi(direzione, secondo, mbit) {
    this.linee.find((l) => l.nome === direzione).punti.push([secondo, mbit]);
    this.disegna();
  }

  // The whole picture at once. linee: [{nome, colore, punti: [[x, y, vuoto]], tratteggio}]
  // (an empty dot where `vuoto`, a dashed line with `tratteggio`); soglie: [{valore, testo}], dashed across the chart; segni: x values
  // marked under the axis (results without a figure); [da, a] the x range.
  mostra({ linee, soglie = [], segni = [], da, a }) {
    this.linee = linee;
    this.soglie = soglie;
    this.segni = segni;
    this.da = da;
    this.a = a > da ? a : da + 1;
    this.disegna();
  }

  disegna() {
    const c = this.canvas;
    const scala = window.devicePixelRatio || 1;
    const larghezza = c.clientWidth;
    const altezza = c.clientHeight;
    if (larghezza === 0 || altezza === 0) return;
    c.width = Math.round(larghezza * scala);
    c.height = Math.round(altezza * scala);
    const g = c.getContext('2d');
    g.setTransform(scala, 0, 0, scala, 0, 0);
    g.clearRect(0, 0, larghezza, altezza);

    // The axis spans the data alone: a threshold far beyond it would flatten every line
    // into the bottom pixels, so one outside is pointed at from the edge instead.
    const tutti = this.linee.flatMap((l) => l.punti.map(([, y]) => y));
    const cima = Math.max(1, ...tutti);
    const passo = passoTondo(cima / 5);
    const righe = Math.max(1, Math.ceil(cima / passo));
    const massimo = passo * righe;
    g.font = '12px system-ui, sans-serif';
    const etichette = Array.from({ length: righe + 1 }, (_, i) => this.testoY(passo * i));
    const sinistra = Math.max(48, 10 + Math.max(...etichette.map((t) => g.measureText(t).width)));
    const basso = altezza - 22;
    const alto = 8;
    const destra = larghezza - 8;
    const x = (s) => sinistra + ((destra - sinistra) * (s - this.da)) / (this.a - this.da);
    const y = (v) => basso - ((basso - alto) * v) / massimo;

    g.fillStyle = '#444';
    g.strokeStyle = '#ddd';
    g.lineWidth = 1;
    g.textAlign = 'right';
    g.textBaseline = 'middle';
    for (let i = 0; i <= righe; i++) {
      const v = passo * i;
      g.beginPath();
      g.moveTo(sinistra, y(v));
      g.lineTo(destra, y(v));
      g.stroke();
      g.fillText(etichette[i], sinistra - 6, y(v));
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    const tacche = this.tempo ? taccheTempo(this.da, this.a, larghezza, this.utc)
      : taccheSecondi(this.a);
    for (const [v, testo] of tacche) g.fillText(testo, x(v), basso + 6);
    // What was drawn, for a reader that cannot see the canvas (and the browser check).
    c.dataset.taccheY = JSON.stringify(etichette);
    c.dataset.taccheX = JSON.stringify(tacche.map(([, testo]) => testo));
    c.dataset.cimaY = String(massimo);

    g.lineWidth = 2;
    for (const { colore, punti, tratteggio } of this.linee) {
      if (punti.length === 0) continue;
      g.strokeStyle = colore;
      g.setLineDash(tratteggio ? [3, 3] : []);
      g.beginPath();
      punti.forEach(([s, v], i) => (i === 0 ? g.moveTo(x(s), y(v)) : g.lineTo(x(s), y(v))));
      g.stroke();
      g.setLineDash([]);
      if (!this.punti) continue;
      for (const [s, v, vuoto] of punti) {
        g.beginPath();
        g.arc(x(s), y(v), 3.5, 0, 2 * Math.PI);
        g.fillStyle = vuoto ? '#fff' : colore;
        g.fill();
        g.stroke();
      }
    }

    g.lineWidth = 1.5;
    g.setLineDash([6, 4]);
    g.strokeStyle = ColoreSoglia;
    g.fillStyle = ColoreSoglia;
    g.textAlign = 'left';
    g.textBaseline = 'bottom';
    const fuori = [];
    for (const soglia of this.soglie) {
      const { valore, testo } = soglia;
      if (valore > massimo || valore < 0) {
        fuori.push(soglia);
        continue;
      }
      g.beginPath();
      g.moveTo(sinistra, y(valore));
      g.lineTo(destra, y(valore));
      g.stroke();
      g.fillText(testo, sinistra + 4, y(valore) - 2);
    }
    g.setLineDash([]);
    fuori.forEach((s, i) => sogliaAlBordo(g, s, sinistra + 4, alto, basso, i));

    g.fillStyle = ColoreSegno;
    for (const s of this.segni) {
      g.beginPath();
      g.moveTo(x(s), basso - 1);
      g.lineTo(x(s) - 4, basso - 8);
      g.lineTo(x(s) + 4, basso - 8);
      g.closePath();
      g.fill();
    }
  }
}

// A threshold beyond the axis: an arrow at the edge it lies past, with its rule, stacked
// when several lie on the same side.
function sogliaAlBordo(g, { valore, testo }, x, alto, basso, i) {
  const sopra = valore > 0;
  const riga = 16 * i;
  const punta = sopra ? alto + riga : basso - riga;
  const verso = sopra ? 1 : -1;
  g.beginPath();
  g.moveTo(x + 6, punta);
  g.lineTo(x, punta + 10 * verso);
  g.lineTo(x + 12, punta + 10 * verso);
  g.closePath();
  g.fill();
  g.textBaseline = 'middle';
  g.fillText(`${testo} (${sopra ? 'above' : 'below'} the chart)`, x + 16, punta + 5 * verso);
}

// The step of the value axis: 1, 2 or 5 times a power of ten.
function passoTondo(v) {
  const potenza = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 5, 10]) {
    if (m * potenza >= v) return m * potenza;
  }
  return 10 * potenza;
}

function taccheSecondi(secondi) {
  const passo = secondi <= 10 ? 1 : secondi <= 30 ? 5 : 10;
  const tacche = [];
  for (let s = 0; s <= secondi; s += passo) tacche.push([s, `${s} s`]);
  return tacche;
}

const Secondo = 1e3;
const Minuto = 60 * Secondo;
const Ora = 60 * Minuto;
const Giorno = 24 * Ora;
const PassiTempo = [Secondo, 5 * Secondo, 15 * Secondo, 30 * Secondo, Minuto, 5 * Minuto, 15 * Minuto, Ora, 3 * Ora, 6 * Ora, 12 * Ora,
  Giorno, 2 * Giorno, 7 * Giorno, 30 * Giorno, 365 * Giorno];
const due = (n) => String(n).padStart(2, '0');

// Round times between da and a (ms since the epoch), local or UTC, as few as the width
// allows: with seconds when they are a minute apart or less, hours and minutes within two
// days, month and day (ISO order) beyond.
export function taccheTempo(da, a, larghezza, utc = false) {
  const quante = Math.max(2, Math.floor(larghezza / 90));
  const passo = PassiTempo.find((p) => (a - da) / p <= quante) ?? PassiTempo.at(-1);
  const scarto = utc ? 0 : new Date(da).getTimezoneOffset() * Minuto;
  const parti = (d) => (utc
    ? [d.getUTCMonth() + 1, d.getUTCDate(), d.getUTCHours(), d.getUTCMinutes(), d.getUTCSeconds()]
    : [d.getMonth() + 1, d.getDate(), d.getHours(), d.getMinutes(), d.getSeconds()]);
  const tacche = [];
  for (let t = Math.ceil((da - scarto) / passo) * passo + scarto; t <= a; t += passo) {
    const [mese, giorno, ore, minuti, secondi] = parti(new Date(t));
    const ora = `${due(ore)}:${due(minuti)}`;
    tacche.push([t, passo < Minuto ? `${ora}:${due(secondi)}`
      : a - da <= 2 * Giorno ? ora : `${due(mese)}-${due(giorno)}`]);
  }
  return tacche;
}

export function testoMbit(v) {
  return v >= 1000 ? `${+(v / 1000).toFixed(2)} G` : `${+v.toFixed(1)} M`;
}

export function testoMs(v) {
  return `${+v.toFixed(1)} ms`;
}
