"""The watcher's dashboard in headless Chromium, against a real watcher on loopback whose
database holds measured, failed, skipped and busy results and open incidents.

Run by scripts/stadi/sorveglianza.sh, which starts the watcher and passes its address,
the rules it was given (one argument each) and where the screenshots go:
  python3 tests/sorveglianza/cruscotto.py URL OUTPUT_DIR RULE...
"""

import json
import os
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
            self.d.save_screenshot(f"{USCITA}/cruscotto-360.png")
        self.apri()
        self.d.save_screenshot(f"{USCITA}/cruscotto.png")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
