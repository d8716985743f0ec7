// The page: one button runs idle latency, download, upload, then shows the result.

import { direzione, info, latenzaRiposo } from './misura.js';
import { grafico } from './grafico.js';
import { latenzaCarico, latenzaRiposo as statisticheRiposo, quando, record } from './statistiche.js';

const $ = (id) => document.getElementById(id);

// Durations and streams from the address (?secondi=3&riscaldamento=1&flussi=4), within
// sane bounds; the defaults are the command-line client's.
function impostazioni(query, massimo) {
  const numero = (nome, predefinito, min, max) => {
    const v = Number(query.get(nome));
    return query.has(nome) && Number.isFinite(v) ? Math.min(max, Math.max(min, v)) : predefinito;
  };
  const secondi = Math.round(numero('secondi', 10, 1, Math.min(60, massimo || 60)));
  return {
    secondi,
    riscaldamento: numero('riscaldamento', Math.min(2, secondi / 2), 0, secondi),
    flussi: Math.round(numero('flussi', 6, 1, 32)),
  };
}

const uno = (v) => v.toFixed(1);
const due = (v) => v.toFixed(2);

function annuncia(testo) {
  $('stato').textContent = testo;
}

const conSegno = (v) => (v < 0 ? '−' : '+') + due(Math.abs(v));

function mostraCarico(c) {
  return c && c.risposte ? `${due(c.mediana)} ms (${conSegno(c.aumento)})` : '–';
}

function rigaCarico(nome, c) {
  const riga = document.createElement('tr');
  const celle = c && c.risposte
    ? [nome, due(c.mediana), due(c.p90), due(c.p99), conSegno(c.aumento), c.voto]
    : [nome, '–', '–', '–', '–', c ? c.voto : '–'];
  for (const [i, testo] of celle.entries()) {
    const cella = document.createElement(i === 0 ? 'th' : 'td');
    if (i === 0) cella.scope = 'row';
    cella.textContent = testo;
    riga.append(cella);
  }
  if (c && c.perse > 0) riga.title = `${c.perse} of ${c.sonde} probes lost`;
  return riga;
}

async function prova(server, opzioni, figura) {
  const inizio = new Date();
  $('risultato').hidden = true;
  for (const id of ['giu', 'su', 'latenza', 'jitter', 'carico', 'voto']) $(id).textContent = '–';
  figura.azzera(opzioni.secondi);

  annuncia('Measuring idle latency…');
  const riposo = statisticheRiposo(await latenzaRiposo());
  $('latenza').textContent = due(riposo.mediana);
  $('jitter').textContent = due(riposo.jitter);

  const esiti = {};
  for (const [nome, su, id] of [['download', false, 'giu'], ['upload', true, 'su']]) {
    annuncia(`Measuring ${nome} over ${opzioni.flussi} connections…`);
    const esito = await direzione({
      su,
      flussi: opzioni.flussi,
      secondi: opzioni.secondi,
      riscaldamento: opzioni.riscaldamento,
      suTick: (mbit, secondo) => {
        $(id).textContent = uno(mbit);
        figura.aggiungi(nome, secondo, mbit);
      },
    });
    $(id).textContent = uno(esito.mbit);
    const { campioni, perse, pesi } = esito.carico;
    esiti[nome] = { ...esito, carico: latenzaCarico(campioni, riposo.mediana, perse, pesi) };
  }

  const risultato = {
    nodo: server.nodo ?? '',
    tuoIP: server.tuo_ip ?? '',
    download: esiti.download.mbit,
    upload: esiti.upload.mbit,
    byteGiu: esiti.download.byte,
    byteSu: esiti.upload.byte,
    riposo,
    flussi: opzioni.flussi,
    durata: opzioni.secondi,
    quando: quando(inizio),
    caricoGiu: esiti.download.carico,
    caricoSu: esiti.upload.carico,
  };
  const r = record(risultato);
  $('carico').textContent =
    `down ${mostraCarico(esiti.download.carico)} · up ${mostraCarico(esiti.upload.carico)}`;
  $('voto').textContent = r.voto_carico || '–';
  $('righe-carico').replaceChildren(
    rigaCarico('Download', esiti.download.carico),
    rigaCarico('Upload', esiti.upload.carico),
  );
  $('json').value = JSON.stringify(r);
  $('risultato').hidden = false;
  annuncia(`Done: download ${uno(r.download_mbit)} Mbit/s, upload ${uno(r.upload_mbit)} Mbit/s, ` +
    `idle latency ${due(riposo.mediana)} ms` + (r.voto_carico ? `, grade under load ${r.voto_carico}.` : '.'));
}

// The clipboard is there only on a secure origin; elsewhere the selected text is copied.
async function copia() {
  const testo = $('json').value;
  try {
    await navigator.clipboard.writeText(testo);
  } catch {
    $('json').select();
    if (!document.execCommand('copy')) {
      $('copiato').textContent = 'Copy failed: the text is selected, copy it by hand.';
      return;
    }
  }
  $('copiato').textContent = 'Copied.';
}

async function avvio() {
  const pulsante = $('avvia');
  const figura = new grafico($('grafico'));
  let server;
  try {
    server = await info();
  } catch {
    annuncia('The server does not answer: reload the page to try again.');
    return;
  }
  const opzioni = impostazioni(new URLSearchParams(location.search), server.durata_massima_s);
  $('nome-nodo').textContent = server.nodo || location.host;
  $('flussi').textContent = opzioni.flussi;
  $('secondi').textContent = opzioni.secondi;
  figura.azzera(opzioni.secondi);
  performance.setResourceTimingBufferSize(1000);
  $('copia').addEventListener('click', copia);
  pulsante.addEventListener('click', async () => {
    pulsante.disabled = true;
    document.body.dataset.fase = 'prova';
    try {
      await prova(server, opzioni, figura);
      document.body.dataset.fase = 'finito';
    } catch (e) {
      annuncia(`The test stopped: ${e.message}`);
      document.body.dataset.fase = 'errore';
    }
    pulsante.disabled = false;
    pulsante.textContent = 'Run the test again';
    pulsante.focus();
  });
  pulsante.disabled = false;
  annuncia('Ready.');
  document.body.dataset.fase = 'pronto';
}

avvio();
