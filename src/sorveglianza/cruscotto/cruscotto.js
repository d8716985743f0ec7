// The watcher's dashboard: the stored results of a time range drawn per server, the alert
// rules as thresholds, the incidents and a table of every result, all from the watcher's
// own API. Nothing is computed here that the API already says.

import { grafico, testoMbit, testoMs } from './grafico.js';
import { percentile, quando } from './statistiche.js';

const $ = (id) => document.getElementById(id);
const Giorno = 24 * 3600e3;
// Rows per page of the table; ?righe= changes it (5 to 200).
const PerPagina = Math.min(200, Math.max(5,
  Number(new URLSearchParams(location.search).get('righe')) || 20));
const Tavolozza = ['#0b63c5', '#b3261e', '#1b7f3b', '#7b3fb3', '#b35c00', '#00838f'];

// Each chart: the figures it draws (one line per server and figure) and the rule keys
// whose thresholds belong on it.
const Grafici = [
  { id: 'g-download', chiavi: ['download_mbit'], soglie: (k) => k === 'download_mbit', y: testoMbit },
  { id: 'g-upload', chiavi: ['upload_mbit'], soglie: (k) => k === 'upload_mbit', y: testoMbit },
  {
    id: 'g-riposo',
    chiavi: ['latenza_media_ms'],
    soglie: (k) => /^latenza_(min|media|p95|mediana|riposo_mediana)_ms$|^jitter_ms$/.test(k),
    y: testoMs,
  },
  {
    id: 'g-carico',
    chiavi: ['latenza_carico_download_ms', 'latenza_carico_upload_ms'],
    soglie: (k) => /^(latenza|aumento)_carico_/.test(k),
    y: testoMs,
  },
];

const stato = { giorni: 1, risultati: [], regole: [], pagina: 0, grafici: new Map() };

function numero(v, cifre = 1) {
  return typeof v === 'number' ? String(+v.toFixed(cifre)) : '–';
}

// A series per probe and server; the probe's name only when more than one shares the
// database.
function serie(risultati) {
  const sonde = new Set(risultati.map((r) => r.sonda));
  const nomi = [...new Set(risultati.map((r) => JSON.stringify([r.sonda, r.server])))];
  return new Map(nomi.map((n, i) => {
    const [sonda, server] = JSON.parse(n);
    return [n, { nome: sonde.size > 1 ? `${sonda} · ${server}` : server, indice: i }];
  }));
}

const chiaveSerie = (r) => JSON.stringify([r.sonda, r.server]);
const tempo = (r) => Date.parse(r.istante);

function disegnaGrafici() {
  const { risultati, regole } = stato;
  const tutte = serie(risultati);
  const adesso = Date.now();
  const primo = risultati.length > 0 ? tempo(risultati[0]) : adesso - Giorno;
  const da = stato.giorni > 0 ? Math.max(adesso - stato.giorni * Giorno, primo) : primo;
  const segni = risultati.filter((r) => r.tipo !== 'misurato').map(tempo);
  for (const g of Grafici) {
    const linee = [];
    for (const [chiave, s] of tutte) {
      g.chiavi.forEach((figura, j) => {
        const punti = risultati
          .filter((r) => chiaveSerie(r) === chiave && typeof r[figura] === 'number')
          .map((r) => [tempo(r), r[figura], r.occupata]);
        const colore = Tavolozza[s.indice % Tavolozza.length];
        linee.push({ nome: `${s.nome} ${figura}`, colore, punti, tratteggio: j > 0 });
      });
    }
    const soglie = regole.filter((r) => g.soglie(r.chiave)).map((r) => ({ valore: r.soglia, testo: r.testo }));
    stato.grafici.get(g.id).mostra({ linee, soglie, segni, da, a: adesso });
    const punti = linee.reduce((n, l) => n + l.punti.length, 0);
    $(g.id).setAttribute('aria-label', `${punti} points from ${tutte.size} series; ` +
      (soglie.length ? `thresholds ${soglie.map((s) => s.testo).join(', ')}` : 'no threshold'));
  }
  legenda(tutte);
}

function legenda(tutte) {
  const l = $('legenda');
  l.replaceChildren();
  for (const [, s] of tutte) {
    const chiave = document.createElement('span');
    chiave.className = 'chiave';
    chiave.style.background = Tavolozza[s.indice % Tavolozza.length];
    l.append(chiave, s.nome);
  }
}

function sintesi() {
  const righe = [];
  for (const [chiave, s] of serie(stato.risultati)) {
    const misurati = stato.risultati.filter((r) => chiaveSerie(r) === chiave && r.tipo === 'misurato');
    const ordinati = (k) => misurati.map((r) => r[k]).filter((v) => typeof v === 'number').sort((a, b) => a - b);
    const cella = (k, q) => (ordinati(k).length ? numero(percentile(ordinati(k), q)) : '–');
    righe.push([s.nome, String(misurati.length), cella('download_mbit', 0.5),
      cella('upload_mbit', 0.5), cella('latenza_media_ms', 0.95)]);
  }
  riempi($('sintesi'), righe.map((celle) => ({ celle })));
}

function nota(r) {
  const segni = [];
  if (r.tipo === 'saltato') segni.push(['saltato', `skipped: ${r.motivo}`]);
  if (r.tipo === 'fallito') segni.push(['fallito', `failed: ${r.motivo}`]);
  if (r.occupata) segni.push(['occupata', 'busy line']);
  if (r.incidente !== null) segni.push(['', `incident ${r.incidente}`]);
  return segni;
}

function tabella() {
  const nuovi = [...stato.risultati].reverse();
  const pagine = Math.max(1, Math.ceil(nuovi.length / PerPagina));
  stato.pagina = Math.min(stato.pagina, pagine - 1);
  const parte = nuovi.slice(stato.pagina * PerPagina, (stato.pagina + 1) * PerPagina);
  riempi($('righe'), parte.map((r) => ({
    classe: r.tipo,
    celle: [quando(new Date(tempo(r))), r.server, numero(r.download_mbit), numero(r.upload_mbit),
      numero(r.latenza_media_ms), numero(r.latenza_carico_download_ms)],
    segni: nota(r),
  })));
  $('pagina').textContent = `Page ${stato.pagina + 1} of ${pagine} (${nuovi.length} results)`;
  $('precedente').disabled = stato.pagina === 0;
  $('successiva').disabled = stato.pagina >= pagine - 1;
}

function riempi(corpo, righe) {
  corpo.replaceChildren(...righe.map(({ classe, celle, segni }) => {
    const tr = document.createElement('tr');
    if (classe) tr.className = classe;
    for (const c of celle) {
      const td = document.createElement('td');
      td.textContent = c;
      tr.append(td);
    }
    if (segni) {
      const td = document.createElement('td');
      for (const [tipo, testo] of segni) {
        const s = document.createElement('span');
        s.className = `segno ${tipo}`.trim();
        s.textContent = testo;
        td.append(s, ' ');
      }
      tr.append(td);
    }
    return tr;
  }));
}

function incidenti(elenco) {
  const ul = $('incidenti');
  ul.replaceChildren();
  if (elenco.length === 0) {
    const li = document.createElement('li');
    li.textContent = 'None in this range.';
    ul.append(li);
  }
  for (const i of [...elenco].reverse()) {
    const li = document.createElement('li');
    const cosa = i.tipo === 'guasto' ? 'tests could not run' : i.regole;
    const quandoFine = i.chiuso ? `to ${quando(new Date(Date.parse(i.chiuso)))}` : 'still open';
    li.className = i.chiuso ? 'chiuso' : 'aperto';
    li.textContent = `${i.server}${i.sonda ? ` (${i.sonda})` : ''}: ${cosa}, from ` +
      `${quando(new Date(Date.parse(i.aperto)))} ${quandoFine}`;
    ul.append(li);
  }
}

async function chiedi(percorso) {
  const r = await fetch(percorso, { cache: 'no-store' });
  if (!r.ok) throw new Error(`${percorso}: ${r.status} ${(await r.text()).trim()}`);
  return r.json();
}

async function carica() {
  document.body.dataset.fase = 'carica';
  // The page's own ?sonda= and ?server= narrow every request, as they do the API's.
  const parametri = new URLSearchParams();
  if (stato.giorni > 0) {
    parametri.set('da', new Date(Date.now() - stato.giorni * Giorno).toISOString().replace(/\.\d+Z$/, 'Z'));
  }
  const pagina = new URLSearchParams(location.search);
  for (const nome of ['sonda', 'server']) {
    if (pagina.has(nome)) parametri.set(nome, pagina.get(nome));
  }
  const query = [...parametri].length > 0 ? `?${parametri}` : '';
  $('esporta-json').href = `/api/risultati${query}`;
  $('esporta-csv').href = `/api/risultati.csv${query}`;
  try {
    const [regole, risultati, elenco] = await Promise.all([
      chiedi('/api/regole'), chiedi(`/api/risultati${query}`), chiedi(`/api/incidenti${query}`)]);
    Object.assign(stato, { regole, risultati });
    disegnaGrafici();
    sintesi();
    tabella();
    incidenti(elenco);
    const saltati = risultati.filter((r) => r.tipo === 'saltato').length;
    $('stato').textContent = `${risultati.length} results, ${saltati} skipped, ` +
      `${elenco.filter((i) => !i.chiuso).length} incidents open.`;
    document.body.dataset.fase = 'pronto';
  } catch (e) {
    $('stato').textContent = `Could not load the results: ${e.message}`;
    document.body.dataset.fase = 'errore';
  }
}

function scegliPeriodo(giorni) {
  stato.giorni = giorni;
  stato.pagina = 0;
  for (const b of $('periodi').querySelectorAll('button')) {
    b.setAttribute('aria-pressed', String(Number(b.dataset.periodo) === giorni));
  }
  carica();
}

function avvia() {
  for (const g of Grafici) {
    stato.grafici.set(g.id, new grafico($(g.id), { testoY: g.y, tempo: true, punti: true }));
  }
  for (const b of $('periodi').querySelectorAll('button')) {
    b.addEventListener('click', () => scegliPeriodo(Number(b.dataset.periodo)));
  }
  $('precedente').addEventListener('click', () => { stato.pagina--; tabella(); });
  $('successiva').addEventListener('click', () => { stato.pagina++; tabella(); });
  scegliPeriodo(1);
}

avvia();
