"""The watcher's dashboard in headless Chromium, against a real watcher on loopback whose
database holds measured, failed, skipped and busy results and open incidents.

Run by scripts/stadi/sorveglianza.sh, which starts the watcher and passes its address,
the rules it was given (one argument each) and where the screenshots go:
  python3 tests/sorveglianza/cruscotto.py URL OUTPUT_DIR RULE...
"""

import json
import os
import re
import sys
import unittest
import urllib.request

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "navigatore"))
from chromium import ProvaNavigatore  # noqa: E402

URL, USCITA = sys.argv[1:3] if len(sys.argv) >= 3 else (None, None)
REGOLE = sys.argv[3:]
RIGHE = 5  # rows per page, so that a few results already fill several pages

NUMERO = re.compile(r"^-?\d+(\.\d+)?$")
ISTANTE = re.compile(r"^\d{4}-\d\d-\d\d \d\d:\d\dZ$")
UNITA = re.compile(r"\((Mbit/s|Gbit/s|ms|count|UTC)\)")
# A chart's title names the one unit all its ticks are in.
UNITA_GRAFICO = re.compile(r"\((Mbit/s|Gbit/s|ms)\)")
TACCA_TEMPO = re.compile(r"^(\d\d:\d\d(:\d\d)?|\d\d-\d\d)$")

# The colours the chart draws a first server's line and the thresholds in.
SERIE = (0x0B, 0x63, 0xC5)
SOGLIA = (0x8A, 0x4B, 0x00)


class Cruscotto(ProvaNavigatore):
    def apri(self, query=f"?righe={RIGHE}"):
        self.d.get(URL + "/" + query)
        corpo = lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-fase")
        WebDriverWait(self.d, 15).until(lambda d: corpo(d) in ("pronto", "errore"))
        self.assertEqual(corpo(self.d), "pronto", self.d.find_element(By.ID, "stato").text)

    def pixel_vicini(self, canvas, colore):
        """How many pixels of the canvas are within a small distance of the colour."""
        return self.d.execute_script("""
            const [c, [r, g, b]] = arguments;
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let n = 0;
            for (let i = 0; i < d.length; i += 4) {
              if (d[i + 3] > 200 && Math.abs(d[i] - r) + Math.abs(d[i + 1] - g) +
                  Math.abs(d[i + 2] - b) < 30) n++;
            }
            return n;""", canvas, list(colore))

    def test_loads_clean_from_its_own_origin_under_a_strict_policy(self):
        with urllib.request.urlopen(URL + "/", timeout=10) as r:
            intestazioni = r.headers
            self.assertIn("text/html", intestazioni["Content-Type"])
        politica = intestazioni["Content-Security-Policy"] or ""
        for parte in ("default-src 'self'", "script-src 'self'", "frame-ancestors 'none'"):
            self.assertIn(parte, politica)
        self.assertEqual(intestazioni["X-Content-Type-Options"], "nosniff")
        self.apri()
        self.verifica_pagina_chiusa(URL)

    def test_charts_draw_points_and_the_rules_thresholds(self):
        self.apri()
        with urllib.request.urlopen(URL + "/api/regole", timeout=10) as r:
            self.assertEqual([x["testo"] for x in json.load(r)], REGOLE)
        for nome in ("download", "upload", "riposo", "carico"):
            canvas = self.d.find_element(By.ID, f"g-{nome}")
            etichetta = canvas.get_attribute("aria-label")
            self.assertGreater(int(etichetta.split()[0]), 0, f"{nome}: {etichetta}")
            self.assertGreater(self.pixel_vicini(canvas, SERIE), 20, nome)
        # Each rule is drawn on the chart of its figure, and only there.
        for nome, regola in (("download", REGOLE[0]), ("riposo", REGOLE[1])):
            canvas = self.d.find_element(By.ID, f"g-{nome}")
            self.assertIn(regola, canvas.get_attribute("aria-label"))
            self.assertGreater(self.pixel_vicini(canvas, SOGLIA), 20, nome)
        self.assertEqual(self.pixel_vicini(self.d.find_element(By.ID, "g-upload"), SOGLIA), 0)

    def risultati_della_pagina(self):
        """The results of the range the page shows, through its own export link."""
        with urllib.request.urlopen(self.d.find_element(By.ID, "esporta-json")
                                    .get_attribute("href"), timeout=10) as r:
            return json.load(r)

    def test_every_head_names_its_unit_and_every_value_reads_alike(self):
        self.apri()
        for tabella in ("sintesi", "righe"):
            teste = [th.text for th in self.d.find_elements(
                By.CSS_SELECTOR, f"table:has(#{tabella}) thead th")]
            righe = [[td.text for td in tr.find_elements(By.CSS_SELECTOR, "td")]
                     for tr in self.d.find_elements(By.CSS_SELECTOR, f"#{tabella} tr")]
            self.assertTrue(righe, tabella)
            for i, testa in enumerate(teste):
                celle = [r[i] for r in righe if i < len(r)]
                if any(NUMERO.match(c) or ISTANTE.match(c) for c in celle):
                    self.assertRegex(testa, UNITA, f"{tabella}: {teste}")
                for c in celle:
                    if testa.endswith("(UTC)"):
                        self.assertRegex(c, ISTANTE)
                    elif UNITA_GRAFICO.search(testa) and c not in ("–", "0"):
                        # Three significant digits; a longer integer part keeps its own.
                        cifre = c.lstrip("-").replace(".", "").lstrip("0")
                        self.assertTrue(len(cifre) == 3 or ("." not in c and len(cifre) > 3),
                                        f"{testa}: {c}")
        # The status line counts every kind of result, and the kinds add up to the whole.
        stato = self.d.find_element(By.ID, "stato").text
        m = re.match(r"^(\d+) results?: (\d+) measured, (\d+) failed, (\d+) skipped; "
                     r"(\d+) incidents? open\.$", stato)
        self.assertIsNotNone(m, stato)
        tutti, misurati, falliti, saltati, _ = map(int, m.groups())
        self.assertEqual(misurati + falliti + saltati, tutti, stato)
        self.assertTrue(misurati and falliti and saltati, stato)
        incidenti = self.d.find_elements(By.CSS_SELECTOR, "#incidenti li")
        self.assertTrue(all(re.search(r"from \d{4}-\d\d-\d\d \d\d:\d\dZ", li.text)
                            for li in incidenti), [li.text for li in incidenti])

    def test_no_tick_label_without_a_unit(self):
        self.apri()
        self.assertIn("UTC", self.d.find_element(By.ID, "titolo-grafici").text)
        risultati = self.risultati_della_pagina()
        for nome in ("download", "upload", "riposo", "carico"):
            canvas = self.d.find_element(By.ID, f"g-{nome}")
            titolo = self.d.find_element(By.ID, f"t-{nome}").text
            unita = UNITA_GRAFICO.search(titolo)
            self.assertIsNotNone(unita, titolo)
            asse_y = json.loads(canvas.get_attribute("data-tacche-y"))
            asse_x = json.loads(canvas.get_attribute("data-tacche-x"))
            self.assertTrue(asse_y and asse_x, nome)
            self.assertTrue(all(NUMERO.match(t) for t in asse_y), f"{titolo}: {asse_y}")
            self.assertTrue(all(TACCA_TEMPO.match(t) for t in asse_x), f"{titolo}: {asse_x}")
            if nome in ("download", "upload"):
                cima = max(r[f"{nome}_mbit"] for r in risultati if r["tipo"] == "misurato")
                self.assertEqual(unita.group(1), "Gbit/s" if cima >= 1000 else "Mbit/s", titolo)

    def test_a_threshold_outside_the_data_leaves_the_axis_to_the_data(self):
        # Results only grow while the page loads: the axis lies between what was stored
        # before and half again what is stored after.
        self.apri()
        prima = self.risultati_della_pagina()
        self.apri()
        dopo = self.risultati_della_pagina()
        regole = {r["chiave"]: r["soglia"] for r in json.load(
            urllib.request.urlopen(URL + "/api/regole", timeout=10))}
        for nome, chiave in (("download", "download_mbit"), ("riposo", "latenza_media_ms")):
            canvas = self.d.find_element(By.ID, f"g-{nome}")
            cima = float(canvas.get_attribute("data-cima-y"))
            dati = [max([1] + [r[chiave] for r in x if isinstance(r.get(chiave), (int, float))])
                    for x in (prima, dopo)]
            self.assertGreater(regole[chiave], dati[1], "the stage's rule must lie outside")
            self.assertGreaterEqual(cima, dati[0], nome)
            self.assertLess(cima, 1.5 * dati[1], nome)
            # Still drawn, at the edge, and still named to a screen reader.
            self.assertGreater(self.pixel_vicini(canvas, SOGLIA), 20, nome)
            self.assertIn(next(t for t in REGOLE if t.startswith(chiave)),
                          canvas.get_attribute("aria-label"))

    def test_figures_are_written_by_fixed_rules(self):
        """The page's pure formatting, run by the browser itself from the served module."""
        self.apri()
        v = self.d.execute_async_script("""
            const fatto = arguments[arguments.length - 1];
            Promise.all([import('/web/unita.js'), import('/web/grafico.js')]).then(([u, g]) => fatto({
              cifre: [61934, 57305.3, 5.123, 0.5, 0.012345, 9.996, 99.96, 0, -2.346, NaN]
                .map((x) => u.cifreSignificative(x)),
              unita: [[], [999.9], [1000], [12, 61934], [-1500], [NaN, 5]]
                .map((x) => u.unitaVelocita(x).nome),
              valori: [u.valoreIn(61934, u.unitaVelocita([61934])), u.valoreIn(undefined, u.UnitaMs)],
              istanti: [Date.UTC(2026, 11, 18, 6, 5, 59), NaN].map(u.istanteUTC),
              quanti: [0, 1, 2].map((n) => u.quanti(n, 'incident')),
              riepilogo: u.riepilogo([{tipo: 'misurato'}, {tipo: 'fallito'}, {tipo: 'fallito'},
                {tipo: 'saltato'}], 1),
              tacche: g.taccheTempo(Date.UTC(2026, 11, 18, 22), Date.UTC(2026, 11, 19, 2), 400, true)
                .map(([, t]) => t),
              giorni: g.taccheTempo(Date.UTC(2026, 11, 1), Date.UTC(2026, 11, 20), 400, true)
                .map(([, t]) => t).slice(0, 2),
            }));""")
        self.assertEqual(v["cifre"], ["61934", "57305", "5.12", "0.500", "0.0123", "10.0", "100",
                                      "0", "-2.35", "–"])
        self.assertEqual(v["unita"], ["Mbit/s", "Mbit/s", "Gbit/s", "Gbit/s", "Gbit/s", "Mbit/s"])
        self.assertEqual(v["valori"], ["61.9", "–"])
        self.assertEqual(v["istanti"], ["2026-12-18 06:05Z", "–"])
        self.assertEqual(v["quanti"], ["0 incidents", "1 incident", "2 incidents"])
        self.assertEqual(v["riepilogo"], "4 results: 1 measured, 2 failed, 1 skipped; 1 incident open.")
        # UTC ticks whatever the browser's zone, across midnight and over weeks.
        self.assertEqual(v["tacche"], ["22:00", "23:00", "00:00", "01:00", "02:00"])
        self.assertEqual(v["giorni"], ["12-03", "12-10"])

    def test_incidents_and_every_kind_of_result_are_marked_across_the_pages(self):
        self.apri()
        aperti = [li.text for li in self.d.find_elements(By.CSS_SELECTOR, "#incidenti li.aperto")]
        self.assertTrue(any(REGOLE[0] in t for t in aperti), aperti)
        self.assertTrue(any("tests could not run" in t for t in aperti), aperti)

        segni, pagine = set(), []
        successiva = self.d.find_element(By.ID, "successiva")
        self.assertFalse(self.d.find_element(By.ID, "precedente").is_enabled())
        while True:
            righe = self.d.find_elements(By.CSS_SELECTOR, "#righe tr")
            self.assertLessEqual(len(righe), RIGHE)
            pagine.append(self.d.find_element(By.ID, "pagina").text)
            for s in self.d.find_elements(By.CSS_SELECTOR, "#righe .segno"):
                segni.update(c for c in s.get_attribute("class").split() if c != "segno")
            if not successiva.is_enabled():
                break
            successiva.click()
        self.assertGreater(len(pagine), 1, pagine)
        self.assertEqual(len(set(pagine)), len(pagine), pagine)
        self.assertTrue({"saltato", "fallito", "occupata"} <= segni, segni)

    def test_ranges_change_the_query_and_the_export_links(self):
        self.apri()
        json_link = self.d.find_element(By.ID, "esporta-json")
        self.assertIn("/api/risultati?da=", json_link.get_attribute("href"))
        self.d.find_element(By.CSS_SELECTOR, "[data-periodo='0']").click()
        WebDriverWait(self.d, 10).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-fase") == "pronto")
        self.assertEqual(self.d.find_element(By.CSS_SELECTOR, "[data-periodo='0']")
                         .get_attribute("aria-pressed"), "true")
        self.assertTrue(json_link.get_attribute("href").endswith("/api/risultati"))
        with urllib.request.urlopen(self.d.find_element(By.ID, "esporta-csv")
                                    .get_attribute("href"), timeout=10) as r:
            self.assertTrue(r.read().decode().startswith("istante,server,sonda,tipo"))
        # A probe named in the page's address narrows the whole page and its exports.
        self.apri(f"?righe={RIGHE}&sonda=nessuna")
        self.assertIn("sonda=nessuna", self.d.find_element(By.ID, "esporta-csv").get_attribute("href"))
        self.assertEqual(self.d.find_elements(By.CSS_SELECTOR, "#righe tr"), [])

    def test_keyboard_reaches_every_control_with_a_visible_focus(self):
        self.apri()
        controlli = set(self.d.execute_script("""
            return [...document.querySelectorAll('button, a[href], [tabindex="0"]')]
              .filter(e => !e.disabled)
              .map((e, i) => e.id || (e.dataset.periodo !== undefined ? 'p' + e.dataset.periodo
                                      : e.textContent.trim()));"""))
        raggiunti = set()
        self.d.find_element(By.TAG_NAME, "body").send_keys(Keys.TAB)
        for _ in range(3 * len(controlli)):
            attivo = self.d.switch_to.active_element
            if attivo.tag_name == "body":
                attivo.send_keys(Keys.TAB)
                continue
            chiave = self.d.execute_script("""
                const e = arguments[0];
                return e.id || (e.dataset.periodo !== undefined ? 'p' + e.dataset.periodo
                                 : e.textContent.trim());""", attivo)
            if chiave in raggiunti:
                break
            raggiunti.add(chiave)
            contorno = self.d.execute_script(
                "return getComputedStyle(arguments[0]).outlineStyle", attivo)
            self.assertNotEqual(contorno, "none", chiave)
            attivo.send_keys(Keys.TAB)
        self.assertTrue(controlli <= raggiunti, controlli - raggiunti)
        # A range button works from the keyboard as from the mouse.
        pulsante = self.d.find_element(By.CSS_SELECTOR, "[data-periodo='7']")
        pulsante.send_keys(Keys.ENTER)
        WebDriverWait(self.d, 10).until(lambda d: pulsante.get_attribute("aria-pressed") == "true")

    def test_a_phone_width_needs_no_sideways_scrolling(self):
        with self.larghezza_telefono():
            self.apri()
            self.fotografa("cruscotto-360.png")
        self.d.set_window_size(1280, 1300)
        try:
            self.apri()
            self.fotografa("cruscotto-1280.png")
        finally:
            self.d.set_window_size(1000, 1300)

    def fotografa(self, nome):
        """The whole page, however long, for a person to look at."""
        altezza = self.d.execute_script("return document.documentElement.scrollHeight")
        larghezza = self.d.get_window_size()["width"]
        self.d.set_window_size(larghezza, altezza + 120)
        percorso = os.path.abspath(os.path.join(USCITA, nome))
        self.d.save_screenshot(percorso)
        print(f"screenshot: {percorso}", file=sys.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
