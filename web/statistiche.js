// Pure figures of a run: no clock, no network, so the test drives them with plain tables.

// The element at floor(q × n) of the sorted samples: the rule the command-line client
// uses for its 95th percentile, kept for every percentile shown here.
export function percentile(ordinati, q) {
  if (ordinati.length === 0) return 0;
  const k = Math.min(ordinati.length - 1, Math.floor(q * ordinati.length));
  return ordinati[k];
}

// The same rank over time: each sample stands for the weight of the same index, and the
// figure is the first sample, in sorted order, past which more than q of the whole lies.
// Probes that wait for their answer come back more often while the line is quick; this
// weighs them back to time, as the client does. Equal weights give `percentile`.
export function percentilePesato(campioni, pesi, q) {
  if (campioni.length === 0 || pesi.length !== campioni.length) return 0;
  const coppie = campioni.map((c, i) => [c, pesi[i]]).sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const soglia = q * coppie.reduce((s, [, p]) => s + p, 0);
  let cumulato = 0;
  for (const [c, p] of coppie) {
    cumulato += p;
    if (cumulato > soglia) return c;
  }
  return coppie[coppie.length - 1][0];
}

// The smoothed jitter of consecutive samples (gain 1/16), as the client computes it:
// differences truncated to whole nanoseconds before they enter the estimate.
export function jitter(campioni) {
  let j = 0;
  for (let i = 1; i < campioni.length; i++) {
    const d = Math.abs(Math.trunc((campioni[i] - campioni[i - 1]) * 1e6));
    j += (d - j) * 0.0625;
  }
  return j / 1e6;
}

// Idle latency: the client's four figures and the median the page shows.
export function latenzaRiposo(campioni) {
  if (campioni.length === 0) return { min: 0, media: 0, p95: 0, mediana: 0, jitter: 0 };
  const ordinati = [...campioni].sort((a, b) => a - b);
  const somma = ordinati.reduce((s, x) => s + x, 0);
  return {
    min: ordinati[0],
    media: somma / ordinati.length,
    p95: percentile(ordinati, 0.95),
    mediana: percentile(ordinati, 0.5),
    jitter: jitter(campioni),
  };
}

const Voti = [
  [5, 'A+'],
  [30, 'A'],
  [60, 'B'],
  [200, 'C'],
  [400, 'D'],
];

// The grade of the latency a full line adds to the idle median, in ms.
export function voto(aumento) {
  for (const [limite, lettera] of Voti) {
    if (aumento < limite) return lettera;
  }
  return 'F';
}

const Ordine = ['A+', 'A', 'B', 'C', 'D', 'F'];

export function votoPeggiore(voti) {
  let peggiore = '';
  for (const v of voti) {
    if (v && Ordine.indexOf(v) > Ordine.indexOf(peggiore)) peggiore = v;
  }
  return peggiore;
}

// Mean of the samples up to the 95th percentile, as the client trims its RPM inputs.
export function mediaTroncata(campioni) {
  if (campioni.length === 0) return 0;
  const ordinati = [...campioni].sort((a, b) => a - b);
  const soglia = percentile(ordinati, 0.95);
  const tenuti = ordinati.filter((x) => x <= soglia);
  return tenuti.reduce((s, x) => s + x, 0) / tenuti.length;
}

// Loaded latency of one direction from its probes' round trips (ms), against the idle
// median, by the client's rules: a direction whose every probe got lost has no figures
// and grades F. With `pesi` (the time each probe stood for) the percentiles are taken over
// time. Round trips per minute come from these probes alone, the only kind a page can send
// (requests on a connection already open), as a mean over samples.
export function latenzaCarico(campioni, medianaRiposo, perse, pesi = null) {
  const ordinati = [...campioni].sort((a, b) => a - b);
  const risposte = ordinati.length > 0;
  const rango = (q) => (pesi ? percentilePesato(campioni, pesi, q) : percentile(ordinati, q));
  const mediana = rango(0.5);
  const aumento = risposte ? mediana - medianaRiposo : 0;
  const tm = mediaTroncata(ordinati);
  return {
    risposte,
    mediana,
    p90: rango(0.9),
    p99: rango(0.99),
    aumento,
    rpm: tm > 0 ? 60000 / tm : 0,
    sonde: campioni.length + perse,
    perse,
    voto: risposte ? voto(aumento) : 'F',
  };
}

// Mbit/s from a byte count over milliseconds; 0 for an empty span.
export function mbit(byte, ms) {
  return ms > 0 ? (byte * 8) / (ms / 1000) / 1e6 : 0;
}

// The bytes of finished uploads that fall within [da, a], each spread evenly over its own
// span: a browser tells when a body was taken whole, not when each byte was.
export function byteNellaFinestra(richieste, da, a) {
  let totale = 0;
  for (const { inizio, fine, byte } of richieste) {
    if (fine <= inizio) {
      if (inizio >= da && inizio <= a) totale += byte; // too quick for the clock to tell
      continue;
    }
    const sopra = Math.min(fine, a) - Math.max(inizio, da);
    if (sopra > 0) totale += (byte * sopra) / (fine - inizio);
  }
  return totale;
}

const due = (n) => String(n).padStart(2, '0');

// The run's start in the client's form: day.month.year hour:minute, local time.
export function quando(data) {
  return `${due(data.getDate())}.${due(data.getMonth() + 1)}.${data.getFullYear()} ` +
    `${due(data.getHours())}:${due(data.getMinutes())}`;
}

// The result record, keys in the client's order where the figure is the same, the
// page's own after them. A skipped figure leaves its keys out.
export function record(r) {
  const o = {
    nodo: r.nodo,
    download_mbit: r.download,
    upload_mbit: r.upload,
    latenza_min_ms: r.riposo.min,
    latenza_media_ms: r.riposo.media,
    latenza_p95_ms: r.riposo.p95,
    jitter_ms: r.riposo.jitter,
    flussi: r.flussi,
    durata_s: r.durata,
    byte_scaricati: r.byteGiu,
    byte_inviati: r.byteSu,
    tuo_ip: r.tuoIP,
    modo: 'http',
    quando: r.quando,
  };
  const direzioni = [['download', r.caricoGiu], ['upload', r.caricoSu]].filter(([, c]) => c);
  for (const [nome, c] of direzioni) {
    if (!c.risposte) continue;
    o[`latenza_carico_${nome}_ms`] = c.mediana;
    o[`latenza_carico_${nome}_p90_ms`] = c.p90;
    o[`latenza_carico_${nome}_p99_ms`] = c.p99;
  }
  for (const [nome, c] of direzioni) {
    if (c.risposte && c.rpm > 0) o[`rpm_${nome}`] = Math.round(c.rpm);
  }
  if (direzioni.length > 0) {
    o.sonde_perse = direzioni.reduce((s, [, c]) => s + c.perse, 0);
    o.voto_carico = votoPeggiore(direzioni.map(([, c]) => c.voto));
  }
  o.latenza_mediana_ms = r.riposo.mediana;
  for (const [nome, c] of direzioni) {
    if (c.risposte) o[`aumento_carico_${nome}_ms`] = c.aumento;
  }
  return o;
}
