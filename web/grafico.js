// The line chart of the rate over time, drawn on a canvas: one line per direction.

const Colori = { download: '#0b63c5', upload: '#b3261e' };

export class grafico {
  constructor(canvas) {
    this.canvas = canvas;
    this.serie = { download: [], upload: [] };
    this.secondi = 10;
    new ResizeObserver(() => this.disegna()).observe(canvas);
  }

  azzera(secondi) {
    this.serie = { download: [], upload: [] };
    this.secondi = secondi;
    this.disegna();
  }

  aggiungi(direzione, secondo, mbit) {
    this.serie[direzione].push([secondo, mbit]);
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

    const tutti = [...this.serie.download, ...this.serie.upload].map(([, y]) => y);
    const passo = passoTondo(Math.max(1, ...tutti) / 5);
    const righe = Math.max(1, Math.ceil(Math.max(1, ...tutti) / passo));
    const massimo = passo * righe;
    const sinistra = 48;
    const basso = altezza - 22;
    const alto = 8;
    const destra = larghezza - 8;
    const x = (s) => sinistra + ((destra - sinistra) * s) / this.secondi;
    const y = (v) => basso - ((basso - alto) * v) / massimo;

    g.font = '12px system-ui, sans-serif';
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
      g.fillText(testoMbit(v), sinistra - 6, y(v));
    }
    g.textAlign = 'center';
    g.textBaseline = 'top';
    for (let s = 0; s <= this.secondi; s += passoSecondi(this.secondi)) {
      g.fillText(`${s} s`, x(s), basso + 6);
    }

    g.lineWidth = 2;
    for (const [nome, punti] of Object.entries(this.serie)) {
      if (punti.length === 0) continue;
      g.strokeStyle = Colori[nome];
      g.beginPath();
      punti.forEach(([s, v], i) => (i === 0 ? g.moveTo(x(s), y(v)) : g.lineTo(x(s), y(v))));
      g.stroke();
    }
  }
}

// The step of the rate axis: 1, 2 or 5 times a power of ten.
function passoTondo(v) {
  const potenza = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 5, 10]) {
    if (m * potenza >= v) return m * potenza;
  }
  return 10 * potenza;
}

function passoSecondi(secondi) {
  return secondi <= 10 ? 1 : secondi <= 30 ? 5 : 10;
}

function testoMbit(v) {
  return v >= 1000 ? `${+(v / 1000).toFixed(2)} G` : `${+v.toFixed(1)} M`;
}
