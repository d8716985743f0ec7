// How the dashboard writes its figures: one unit per chart or column chosen from the data,
// a fixed number of significant digits, times in UTC as the API gives them, counts that
// agree with their nouns. Pure, so the browser check drives them with plain tables.

// Rates are stored in Mbit/s; a line past a gigabit reads better in Gbit/s than as
// five-digit megabits, and one unit for a whole chart keeps its ticks comparable.
export function unitaVelocita(valori) {
  const numeri = valori.filter(Number.isFinite);
  const cima = numeri.length ? Math.max(...numeri.map(Math.abs)) : 0;
  return cima >= 1000 ? { nome: 'Gbit/s', fattore: 1000 } : { nome: 'Mbit/s', fattore: 1 };
}

export const UnitaMs = { nome: 'ms', fattore: 1 };

// `cifre` significant digits, trailing zeros kept so that a column's precision is the
// same in every row; the integer part is never rounded away (1234 ms stays 1234).
export function cifreSignificative(v, cifre = 3) {
  if (!Number.isFinite(v)) return '–';
  if (v === 0) return '0';
  const decimali = (x) => Math.max(0, cifre - 1 - Math.floor(Math.log10(Math.abs(x))));
  let testo = v.toFixed(decimali(v));
  // 9.996 rounds up to 10.00: one digit too many once the rounding carried.
  const arrotondato = Number(testo);
  if (arrotondato !== 0 && decimali(arrotondato) < decimali(v)) {
    testo = arrotondato.toFixed(decimali(arrotondato));
  }
  return testo;
}

// A figure in the unit of its chart or column; '–' where the result has none.
export function valoreIn(v, unita) {
  return typeof v === 'number' ? cifreSignificative(v / unita.fattore) : '–';
}

const due = (n) => String(n).padStart(2, '0');

// ISO 8601 to the minute, with the zone: the API's own times are UTC and so are these.
export function istanteUTC(ms) {
  if (!Number.isFinite(ms)) return '–';
  const d = new Date(ms);
  return `${d.getUTCFullYear()}-${due(d.getUTCMonth() + 1)}-${due(d.getUTCDate())} ` +
    `${due(d.getUTCHours())}:${due(d.getUTCMinutes())}Z`;
}

export function quanti(n, singolare, plurale = `${singolare}s`) {
  return `${n} ${n === 1 ? singolare : plurale}`;
}

// The page's status line: every result is measured, failed or skipped, and each kind is
// counted, so that the parts add up to the whole.
export function riepilogo(risultati, incidentiAperti) {
  const conta = (tipo) => risultati.filter((r) => r.tipo === tipo).length;
  return `${quanti(risultati.length, 'result')}: ${conta('misurato')} measured, ` +
    `${conta('fallito')} failed, ${conta('saltato')} skipped; ` +
    `${quanti(incidentiAperti, 'incident')} open.`;
}
