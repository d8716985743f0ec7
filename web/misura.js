// The measurements, against the server that served the page: idle pings, parallel download
// and upload streams, and the probes that time the line while it is full.

import { byteNellaFinestra, mbit } from './statistiche.js';

const AttesaSonda = 1000; // a probe with no answer in this long is lost
const PassoSonde = 20; // ms between the starts of two loaded-latency probes
const Tick = 250; // ms between two live figures, as the client's monitor
const DurataRichiesta = 2000; // ms a body aims to last: each costs a gap, the last ends late
const MinCorpo = 256 * 1024;
const MaxCorpo = 64 * 1024 * 1024;
const AttesaFine = 4000; // an upload still under way at the end gets this long to finish

let numeroSonda = 0;

// One ping: the round trip of a request and its answer. Timed by the browser's own
// record of the exchange where it has one (request sent to answer read), so that the
// page's busy moments do not count; otherwise around the call. Probes go without
// credentials: browsers keep such requests on connections of their own, apart from the
// load's, so a probe never waits for a busy connection to come free.
export async function ping(attesa = AttesaSonda) {
  const url = new URL(`/retemetro/ping?n=${++numeroSonda}`, location.href).href;
  const controllo = new AbortController();
  const timer = setTimeout(() => controllo.abort(), attesa);
  const t0 = performance.now();
  try {
    const risposta = await fetch(url, {
      cache: 'no-store',
      credentials: 'omit',
      signal: controllo.signal,
    });
    await risposta.arrayBuffer();
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
  const t1 = performance.now();
  const voce = performance.getEntriesByName(url).pop();
  performance.clearResourceTimings();
  const ms = voce && voce.requestStart > 0 && voce.responseEnd >= voce.requestStart
    ? voce.responseEnd - voce.requestStart
    : t1 - t0;
  return Math.round(ms * 1000) / 1000; // whole microseconds, as the client's samples
}

// Idle latency as the client takes it over HTTP: 20 pings one after another, the first
// (which opens the connection) left out.
export async function latenzaRiposo(quante = 20) {
  const campioni = [];
  for (let i = 0; i < quante; i++) {
    const t = await ping(5000);
    if (i > 0 && t !== null) campioni.push(t);
  }
  return campioni;
}

export async function info() {
  const risposta = await fetch('/retemetro/info', { cache: 'no-store' });
  return risposta.json();
}

const attendi = (ms) => new Promise((fatto) => setTimeout(fatto, ms));

// Probes every 20 ms, one in flight at a time, until `fine` says stop. Each answer stands
// for the time until the next probe could go: its own round trip, at least the step.
async function sonde(fine) {
  const campioni = [];
  const pesi = [];
  let perse = 0;
  let prossima = performance.now();
  while (!fine()) {
    const t = await ping();
    if (fine()) break; // the answer of a probe cut by the end is not counted either way
    if (t === null) perse++;
    else {
      campioni.push(t);
      pesi.push(Math.max(t, PassoSonde));
    }
    prossima += PassoSonde;
    const resta = prossima - performance.now();
    if (resta > 0) await attendi(resta);
    else prossima = performance.now();
  }
  return { campioni, pesi, perse };
}

// The upload block: random bytes, so that nothing on the way could shrink them.
function bloccoCasuale() {
  const blocco = new Uint8Array(1024 * 1024);
  for (let i = 0; i < blocco.length; i += 65536) {
    crypto.getRandomValues(blocco.subarray(i, i + 65536));
  }
  return new Blob([blocco]);
}

function corpoDi(blocco, byte) {
  const parti = [];
  for (let resto = byte; resto > 0; resto -= blocco.size) {
    parti.push(resto >= blocco.size ? blocco : blocco.slice(0, resto));
  }
  return new Blob(parti, { type: 'application/octet-stream' });
}

// One upload request; resolves with its span and the bytes the server says it read.
function invia(corpo, inCorso, segnale) {
  return new Promise((fatto) => {
    const xhr = new XMLHttpRequest();
    const voce = { inizio: performance.now(), fine: 0, byte: 0, caricati: 0 };
    inCorso.add(voce);
    const chiudi = (byte) => {
      inCorso.delete(voce);
      voce.fine = performance.now();
      voce.byte = byte;
      segnale.removeEventListener('abort', interrompi);
      fatto(voce);
    };
    const interrompi = () => xhr.abort();
    xhr.open('POST', '/retemetro/up');
    xhr.upload.onprogress = (e) => { voce.caricati = e.loaded; };
    xhr.onload = () => {
      let byte = 0;
      try { byte = JSON.parse(xhr.responseText).byte || 0; } catch { byte = 0; }
      chiudi(xhr.status === 200 ? byte : 0);
    };
    xhr.onerror = xhr.onabort = xhr.ontimeout = () => chiudi(0);
    segnale.addEventListener('abort', interrompi);
    xhr.send(corpo);
  });
}

// The next body's size: about DurataRichiesta at the rate the last one reached, growing at
// most fourfold from one to the next.
function prossimaDimensione(dimensione, ms) {
  const proposta = (dimensione * DurataRichiesta) / Math.max(1, ms);
  return Math.round(Math.min(MaxCorpo, Math.max(MinCorpo, Math.min(4 * dimensione, proposta))));
}

async function flussoSu(stato, blocco, segnale) {
  let dimensione = MinCorpo;
  while (!stato.finito) {
    const voce = await invia(corpoDi(blocco, dimensione), stato.inCorso, segnale);
    if (voce.byte > 0) {
      stato.richieste.push(voce);
      stato.byte += voce.byte;
      dimensione = prossimaDimensione(dimensione, voce.fine - voce.inizio);
    } else if (!stato.finito) {
      await attendi(50); // a refused request is not retried in a tight loop
    }
  }
}

// One endless body per request, counted as it is read; the end of the test lets go of it.
async function flussoGiu(stato, segnale) {
  while (!stato.finito) {
    try {
      const risposta = await fetch('/retemetro/down?bytes=0', { cache: 'no-store', signal: segnale });
      const lettore = risposta.body.getReader();
      for (;;) {
        const { done, value } = await lettore.read();
        if (done) break;
        stato.byte += value.byteLength;
      }
    } catch {
      if (!stato.finito) await attendi(50);
    }
  }
}

// One direction: `flussi` streams for `secondi`, the first `riscaldamento` seconds left
// out of the rate, probes from the cut to the end. `suTick` gets each live rate (Mbit/s)
// with the seconds since the start. Download bytes are counted as they are read; upload
// bytes when the server has read a body whole, each spread over its own span, with the
// browser's own progress for the live figure only.
export async function direzione({ su, flussi, secondi, riscaldamento, suTick }) {
  const stato = { finito: false, byte: 0, richieste: [], inCorso: new Set() };
  const controllo = new AbortController();
  const blocco = su ? bloccoCasuale() : null;
  const inizio = performance.now();
  const flussiAvviati = [];
  for (let i = 0; i < flussi; i++) {
    flussiAvviati.push(su ? flussoSu(stato, blocco, controllo.signal) : flussoGiu(stato, controllo.signal));
  }
  const veduti = () => {
    let n = stato.byte;
    for (const v of stato.inCorso) n += v.caricati;
    return n;
  };

  let taglio = null;
  let byteTaglio = 0;
  let caricoSonde = null;
  let fineSonde = false;
  const termine = inizio + secondi * 1000;
  for (let t = inizio + Tick; t < termine; t += Tick) {
    await attendi(t - performance.now());
    const ora = performance.now();
    if (taglio === null && ora - inizio >= riscaldamento * 1000) {
      taglio = ora;
      byteTaglio = veduti();
      caricoSonde = sonde(() => fineSonde);
      continue;
    }
    const [da, byteDa] = taglio === null ? [inizio, 0] : [taglio, byteTaglio];
    if (ora - da >= 300) suTick(mbit(veduti() - byteDa, ora - da), (ora - inizio) / 1000);
  }
  await attendi(termine - performance.now());
  const fine = performance.now();
  const byteFine = stato.byte;
  const da = taglio ?? inizio;
  fineSonde = true;
  stato.finito = true;
  // Bodies under way when the time is up still count for their share of the window.
  const limite = setTimeout(() => controllo.abort(), su ? AttesaFine : 0);
  await Promise.all(flussiAvviati);
  clearTimeout(limite);
  controllo.abort();
  const carico = caricoSonde ? await caricoSonde : { campioni: [], pesi: [], perse: 0 };
  const byteMisurati = su
    ? byteNellaFinestra(stato.richieste, da, fine)
    : byteFine - (taglio === null ? 0 : byteTaglio);
  return {
    mbit: mbit(byteMisurati, fine - da),
    byte: stato.byte,
    carico,
  };
}
