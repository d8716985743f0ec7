// The watcher's dashboard: the stored results of a time range drawn per server, the alert
// rules as thresholds, the incidents and a table of every result, all from the watcher's
// own API. Nothing is computed here that the API already says.

import { grafico } from './grafico.js';
import { percentile } from './statistiche.js';
import { istanteUTC, quanti, riepilogo, UnitaMs, unitaVelocita, valoreIn } from './unita.js';

const $ = (id) => document.getElementById(id);
const Giorno = 24 * 3600e3;
// Rows per page of the table; ?righe= changes it (5 to 200).
const PerPagina = Math.min(200, Math.max(5,
  Number(new URLSearchParams(location.search).get('righe')) || 20));
const Tavolozza = ['#0b63c5', '#b3261e', '#1b7f3b', '#7b3fb3', '#b35c00', '#00838f'];

// Each chart: the figures it draws (one line per server and figure), the rule keys whose
// thresholds belong on it, its unit as its data calls for and its title naming that unit.
const Grafici = [
  {
    id: 'g-download',
    chiavi: ['download_mbit'],
    soglie: (k) => k === 'download_mbit',
    unita: unitaVelocita,
    titolo: (u) => `Download (${u})`,
  },
  {
    id: 'g-upload',
    chiavi: ['upload_mbit'],
    soglie: (k) => k === 'upload_mbit',
    unita: unitaVelocita,
    titolo: (u) => `Upload (${u})`,
  },
  {
    id: 'g-riposo',
    chiavi: ['latenza_media_ms'],
    soglie: (k) => /^latenza_(min|media|p95|mediana|riposo_mediana)_ms$|^jitter_ms$/.test(k),
    unita: () => UnitaMs,
    titolo: (u) => `Idle latency, mean (${u})`,
  },
  {
    id: 'g-carico',
    chiavi: ['latenza_carico_download_ms', 'latenza_carico_upload_ms'],
    soglie: (k) => /^(latenza|aumento)_carico_/.test(k),
    unita: () => UnitaMs,
    titolo: (u) => `Latency under load, median (${u}): download solid, upload dotted`,
  },
];

const stato = { giorni: 1, risultati: [], regole: [], pagina: 0, grafici: new Map() };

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
    const unita = g.unita(linee.flatMap((l) => l.punti.map(([, v]) => v)));
    $(`t-${g.id.slice(2)}`).textContent = g.titolo(unita.nome);
    const figura = stato.grafici.get(g.id);
    // Round ticks in the unit the title names, so no tick needs a unit of its own.
    figura.testoY = (v) => String(+(v / unita.fattore).toPrecision(6));
    figura.mostra({ linee, soglie, segni, da, a: adesso });
    const punti = linee.reduce((n, l) => n + l.punti.length, 0);
    $(g.id).setAttribute('aria-label', `${quanti(punti, 'point')} in ${unita.nome} from ` +
      `${quanti(tutte.size, 'series', 'series')}; ` +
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

// A rate column's unit, from every value it may show, written into its head.
function unitaColonna(intestazione, titolo, valori) {
  const unita = unitaVelocita(valori);
  $(intestazione).textContent = `${titolo} (${unita.nome})`;
  return unita;
}

function sintesi() {
  const figure = [];
  for (const [chiave, s] of serie(stato.risultati)) {
    const misurati = stato.risultati.filter((r) => chiaveSerie(r) === chiave && r.tipo === 'misurato');
    const ordinati = (k) => misurati.map((r) => r[k]).filter((v) => typeof v === 'number').sort((a, b) => a - b);
    const rango = (k, q) => (ordinati(k).length ? percentile(ordinati(k), q) : null);
    figure.push([s.nome, misurati.length, rango('download_mbit', 0.5), rango('upload_mbit', 0.5),
      rango('latenza_media_ms', 0.95)]);
  }
  const giu = unitaColonna('h-sintesi-download', 'Download median', figure.map((f) => f[2]));
  const su = unitaColonna('h-sintesi-upload', 'Upload median', figure.map((f) => f[3]));
  riempi($('sintesi'), figure.map(([nome, n, d, u, l]) => ({
    celle: [nome, String(n), valoreIn(d, giu), valoreIn(u, su), valoreIn(l, UnitaMs)],
  })));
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
  // Units from the whole range, so that turning a page never changes a column's head.
  const giu = unitaColonna('h-righe-download', 'Download', nuovi.map((r) => r.download_mbit));
  const su = unitaColonna('h-righe-upload', 'Upload', nuovi.map((r) => r.upload_mbit));
  riempi($('righe'), parte.map((r) => ({
    classe: r.tipo,
    celle: [istanteUTC(tempo(r)), r.server, valoreIn(r.download_mbit, giu),
      valoreIn(r.upload_mbit, su), valoreIn(r.latenza_media_ms, UnitaMs),
      valoreIn(r.latenza_carico_download_ms, UnitaMs)],
    segni: nota(r),
  })));
  $('pagina').textContent = `Page ${stato.pagina + 1} of ${pagine} (${quanti(nuovi.length, 'result')})`;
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
    const quandoFine = i.chiuso ? `to ${istanteUTC(Date.parse(i.chiuso))}` : 'still open';
    li.className = i.chiuso ? 'chiuso' : 'aperto';
    li.textContent = `${i.server}${i.sonda ? ` (${i.sonda})` : ''}: ${cosa}, from ` +
      `${istanteUTC(Date.parse(i.aperto))} ${quandoFine}`;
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
    $('stato').textContent = riepilogo(risultati, elenco.filter((i) => !i.chiuso).length);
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
    stato.grafici.set(g.id, new grafico($(g.id), {
      testoY: (v) => String(+v.toPrecision(6)), tempo: true, utc: true, punti: true,
    }));
  }
  for (const b of $('periodi').querySelectorAll('button')) {
    b.addEventListener('click', () => scegliPeriodo(Number(b.dataset.periodo)));
  }
  $('precedente').addEventListener('click', () => { stato.pagina--; tabella(); });
  $('successiva').addEventListener('click', () => { stato.pagina++; tabella(); });
  scegliPeriodo(1);
}

avvia();
