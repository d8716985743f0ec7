"""The browser page driven in headless Chromium against a real server on loopback.

Run by scripts/stadi/navigatore.sh, which starts the server and passes its address, its
log file and where the screenshots go:
  python3 tests/navigatore/pagina.py URL SERVER_LOG OUTPUT_DIR
"""

import json
import os
import re
import sys
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

from chromium import ProvaNavigatore

URL, REGISTRO, USCITA = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)


def fattore_lentezza():
    """How much slower than usual this build runs, from ZORAREZO_TEST_LENTEZZA as the C++
    tests read it: a factor of at least 1, by which only the slack of a bound is stretched."""
    try:
        return max(1.0, float(os.environ.get("ZORAREZO_TEST_LENTEZZA", "1")))
    except ValueError:
        return 1.0


def entro(atteso, margine):
    """Seconds: `atteso` plus `margine` stretched by the slowness factor."""
    return atteso + margine * fattore_lentezza()


SECONDI = 8
# Short runs for CI: 8 s per direction, 1 s of it warm-up. Shorter ones let the bytes a
# download leaves in the server's socket buffers (logged as sent, never read) weigh more than
# the 10 % the comparison with the log allows.
QUERY = f"?secondi={SECONDI}&riscaldamento=1"
# Idle pings, two directions, the upload's last bodies and the loaded probes' last wait.
ATTESA_PROVA = entro(2 * SECONDI, 30)


def righe_registro(da):
    """The server's per-test lines written after byte offset `da` of its log."""
    with open(REGISTRO, "rb") as f:
        f.seek(da)
        testo = f.read().decode("utf-8", "replace")
    righe = []
    for r in testo.splitlines():
        m = re.search(r"kind=(\S+) duration=([0-9.]+)s bytes=(\d+)", r)
        if m:
            righe.append((m.group(1), float(m.group(2)), int(m.group(3))))
    return righe


def mediana_pesata(coppie):
    """The value at half the total weight of (value, weight) pairs."""
    coppie = sorted(coppie)
    meta, somma = sum(p for _, p in coppie) / 2, 0
    for v, p in coppie:
        somma += p
        if somma >= meta:
            return v
    return 0


def dimensione_registro():
    return os.path.getsize(REGISTRO)



# The grade thresholds and the percentile rank as one table of cases, the client's unit
# tests read the same file: the page and the client cannot drift apart.
CASI_CARICO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "casi", "carico.inc")


def casi_carico():
    """(increase, grade) pairs and (p, expected, sorted samples) triples of the shared table;
    the page's percentile takes its samples sorted."""
    voti, percentili = [], []
    for riga in open(CASI_CARICO):
        m = re.match(r'VOTO\(([-\d.e]+), "([A-F+]+)"\)', riga)
        if m:
            voti.append((float(m.group(1)), m.group(2)))
        m = re.match(r'PERCENTILE\(([\d.]+), ([\d.]+), "([^"]*)"\)', riga)
        if m:
            percentili.append((float(m.group(1)), float(m.group(2)),
                               sorted(float(x) for x in m.group(3).split())))
    return voti, percentili


class Pagina(ProvaNavigatore):
    def apri(self, query=QUERY):
        self.d.get(URL + "/" + query)
        WebDriverWait(self.d, entro(0, 10)).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-fase") == "pronto")

    def attendi_fine(self):
        WebDriverWait(self.d, ATTESA_PROVA, poll_frequency=0.2).until(
            lambda d: d.find_element(By.TAG_NAME, "body").get_attribute("data-fase")
            in ("finito", "errore"))
        self.assertEqual(self.d.find_element(By.TAG_NAME, "body").get_attribute("data-fase"),
                         "finito", self.d.find_element(By.ID, "stato").text)
        return json.loads(self.d.find_element(By.ID, "json").get_attribute("value"))

    def test_loads_clean_and_talks_to_its_own_server_only(self):
        self.apri()
        self.verifica_pagina_chiusa(URL)

    def esegui_e_confronta(self):
        """One run by mouse; its record and how far it lies from the server's log."""
        self.apri()
        inizio = dimensione_registro()
        self.d.find_element(By.ID, "avvia").click()
        r = self.attendi_fine()
        self.assertEqual(self.errori_console(), [])
        # The server writes an upload's line as it answers its last body, which can be after
        # the page is done: wait until the log holds at least the bytes the page sent, or
        # for a bounded while, after which the comparison below tells how far apart they are.
        limite = time.monotonic() + entro(0, 5)
        while (sum(b for k, _, b in righe_registro(inizio) if k == "http-up") < r["byte_inviati"]
               and time.monotonic() < limite):
            time.sleep(0.05)
        righe = righe_registro(inizio)
        giu = [(d, b) for k, d, b in righe if k == "http-down" and d > 0]
        su = [(d, b) for k, d, b in righe if k == "http-up" and d > 0]
        self.assertGreaterEqual(len(giu), 6, righe)
        self.assertGreaterEqual(len(su), 6, righe)
        # Six endless downloads side by side: the server's rate is the sum of theirs.
        server_giu = sum(b * 8 / d / 1e6 for d, b in giu)
        # Uploads are bodies one after another on each of six connections: six times the
        # rate of the bodies that carried most of the bytes (the first, small ones and the
        # last, with fewer connections still busy, weigh little).
        server_su = 6 * mediana_pesata([(b * 8 / d / 1e6, b) for d, b in su])
        server_byte_su = sum(b for k, _, b in righe if k == "http-up")
        # The download's bytes are left out: the server also counts what its socket and the
        # browser's still held when the browser let go, which the browser never saw.
        coppie = ((r["download_mbit"], server_giu), (r["upload_mbit"], server_su),
                  (r["byte_inviati"], server_byte_su))
        scarto = max(abs(browser / server - 1) if server > 0 else 1 for browser, server in coppie)
        dettagli = (f"browser down {r['download_mbit']:.1f} up {r['upload_mbit']:.1f} Mbit/s; "
                    f"server down {server_giu:.1f} up {server_su:.1f} Mbit/s; upload bytes "
                    f"browser {r['byte_inviati']} server {server_byte_su}; "
                    f"largest difference {100 * scarto:.1f} %")
        print(dettagli, file=sys.stderr)
        return r, scarto, dettagli

    def test_full_run_agrees_with_the_server_log(self):
        # A busy host can take the processor from the browser or the server for part of a
        # run and not the other: up to three runs, one must agree.
        for _ in range(3):
            r, scarto, dettagli = self.esegui_e_confronta()
            if scarto < 0.10:
                break
        self.assertLess(scarto, 0.10, dettagli)

        for chiave in ("nodo", "download_mbit", "upload_mbit", "latenza_min_ms",
                       "latenza_media_ms", "latenza_p95_ms", "jitter_ms", "flussi", "durata_s",
                       "byte_scaricati", "byte_inviati", "tuo_ip", "modo", "quando",
                       "latenza_carico_download_ms", "latenza_carico_download_p90_ms",
                       "latenza_carico_download_p99_ms", "latenza_carico_upload_ms",
                       "latenza_carico_upload_p90_ms", "latenza_carico_upload_p99_ms",
                       "sonde_perse", "voto_carico"):
            self.assertIn(chiave, r)
        self.assertEqual((r["flussi"], r["durata_s"], r["modo"]), (6, SECONDI, "http"))
        self.assertRegex(r["quando"], r"^\d\d\.\d\d\.\d{4} \d\d:\d\d$")
        self.assertIn(r["voto_carico"], ("A+", "A", "B", "C", "D", "F"))
        self.assertTrue(0 < r["latenza_min_ms"] <= r["latenza_p95_ms"], r)
        self.assertTrue(r["latenza_carico_download_ms"] <= r["latenza_carico_download_p90_ms"]
                        <= r["latenza_carico_download_p99_ms"], r)
        # What is on the screen is what the record says.
        self.assertEqual(self.d.find_element(By.ID, "giu").text, f"{r['download_mbit']:.1f}")
        self.assertEqual(self.d.find_element(By.ID, "su").text, f"{r['upload_mbit']:.1f}")
        if USCITA:
            self.d.save_screenshot(os.path.join(USCITA, "risultato.png"))

    def test_figures_of_the_statistics(self):
        """The page's pure figures, run by the browser itself from the served module."""
        self.apri()
        voti, percentili = casi_carico()
        casi = self.d.execute_async_script("""
            const fatto = arguments[arguments.length - 1];
            const [aumenti, rangi] = [arguments[0], arguments[1]];
            const lenta = [400, 20, 20, 20, 20, 20, 20, 20, 20, 20, 20, 400];
            import('/web/statistiche.js').then((s) => fatto({
              voti: aumenti.map(s.voto),
              tabella: rangi.map(([v, q]) => s.percentile(v, q)),
              peggiore: s.votoPeggiore(['A', '', 'C', 'A+']),
              riposo: s.latenzaRiposo([10, 12, 11]),
              vuoto: s.latenzaRiposo([]),
              p: [[[1], 0.5], [[1, 2], 0.5], [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.9],
                  [[1, 2, 3, 4, 5, 6, 7, 8, 9, 10], 0.99]].map(([v, q]) => s.percentile(v, q)),
              carico: s.latenzaCarico([40, 20, 30], 10, 2),
              // The client's case: ten quick answers (200 ms in all), two slow (800 ms).
              pesato: [0.19, 0.2, 0.5].map((q) => s.percentilePesato(lenta, lenta, q)),
              uguali: [0, 0.5, 0.9, 1].map((q) => s.percentilePesato(lenta, lenta.map(() => 7), q)),
              caricoPesato: s.latenzaCarico(lenta, 20, 0, lenta),
              nessuno: s.latenzaCarico([], 10, 5),
              sotto: s.latenzaCarico([8, 9], 10, 0),
              // As text: the driver hands objects back with their keys sorted.
              record: JSON.stringify(s.record({nodo: 'n', download: 1, upload: 2, byteGiu: 3,
                byteSu: 4, riposo: s.latenzaRiposo([10]), flussi: 6, durata: 4, tuoIP: '::1',
                quando: 'q', caricoGiu: s.latenzaCarico([40, 20, 30], 10, 2),
                caricoSu: s.latenzaCarico([], 10, 5)})),
              finestra: [
                s.byteNellaFinestra([{inizio: 0, fine: 100, byte: 1000}], 50, 150),
                s.byteNellaFinestra([{inizio: 0, fine: 100, byte: 1000}], 100, 200),
                s.byteNellaFinestra([{inizio: 20, fine: 40, byte: 1000},
                                     {inizio: 40, fine: 40, byte: 7}], 0, 100),
              ],
              mbit: [s.mbit(125000, 1000), s.mbit(1, 0)],
              quando: s.quando(new Date(2026, 2, 5, 9, 7)),
            }));""", [a for a, _ in voti], [[c, q] for q, _, c in percentili])
        self.assertEqual(casi["voti"], [v for _, v in voti])
        self.assertEqual(casi["tabella"], [atteso for _, atteso, _ in percentili])
        self.assertEqual(casi["peggiore"], "C")
        # The client's worked example: jitter 0.1796875 ms for 10, 12, 11.
        self.assertEqual(casi["riposo"], {"min": 10, "media": 11, "p95": 12, "mediana": 11,
                                          "jitter": 0.1796875})
        self.assertEqual(casi["vuoto"]["mediana"], 0)
        self.assertEqual(casi["p"], [1, 2, 10, 10])
        self.assertEqual(casi["carico"], {"risposte": True, "mediana": 30, "p90": 40, "p99": 40,
                                          "aumento": 20, "rpm": 2000, "sonde": 5, "perse": 2,
                                          "voto": "A"})
        # Over time the slow answers hold 80 %; equal weights are the plain rank.
        self.assertEqual(casi["pesato"], [20, 400, 400])
        self.assertEqual(casi["uguali"], [20, 20, 400, 400])
        self.assertEqual((casi["caricoPesato"]["mediana"], casi["caricoPesato"]["voto"]),
                         (400, "D"))
        # A loaded median below the idle one adds nothing to grade against.
        self.assertEqual(casi["sotto"]["voto"], "A+")
        # No answered probe: no figures, the losses told, and the worst grade.
        self.assertEqual((casi["nessuno"]["risposte"], casi["nessuno"]["voto"],
                          casi["nessuno"]["perse"]), (False, "F", 5))
        casi["record"] = json.loads(casi["record"])
        self.assertEqual(casi["record"]["voto_carico"], "F")
        self.assertEqual(casi["record"]["sonde_perse"], 7)
        self.assertNotIn("latenza_carico_upload_ms", casi["record"])
        self.assertEqual(casi["record"]["rpm_download"], 2000)
        chiavi = list(casi["record"])
        self.assertEqual(chiavi[:14], ["nodo", "download_mbit", "upload_mbit", "latenza_min_ms",
                                       "latenza_media_ms", "latenza_p95_ms", "jitter_ms",
                                       "flussi", "durata_s", "byte_scaricati", "byte_inviati",
                                       "tuo_ip", "modo", "quando"])
        self.assertLess(chiavi.index("latenza_carico_download_p99_ms"),
                        chiavi.index("rpm_download"))
        self.assertLess(chiavi.index("rpm_download"), chiavi.index("sonde_perse"))
        self.assertLess(chiavi.index("sonde_perse"), chiavi.index("voto_carico"))
        self.assertEqual(casi["finestra"], [500, 0, 1007])
        self.assertEqual(casi["mbit"], [1, 0])
        self.assertEqual(casi["quando"], "05.03.2026 09:07")

    def test_phone_width_fits_without_sideways_scrolling(self):
        with self.larghezza_telefono():
            self.apri()
            self.assertTrue(self.d.find_element(By.ID, "avvia").is_displayed())

    def test_keyboard_alone_runs_the_test(self):
        self.apri()
        corpo = self.d.find_element(By.TAG_NAME, "body")
        for _ in range(10):
            if self.d.switch_to.active_element.get_attribute("id") == "avvia":
                break
            corpo.send_keys(Keys.TAB) if _ == 0 else self.d.switch_to.active_element.send_keys(Keys.TAB)
        self.assertEqual(self.d.switch_to.active_element.get_attribute("id"), "avvia")
        self.d.switch_to.active_element.send_keys(Keys.ENTER)
        r = self.attendi_fine()
        self.assertGreater(r["download_mbit"], 0)
        # Focus comes back to the button, and the live region says what happened.
        self.assertEqual(self.d.switch_to.active_element.get_attribute("id"), "avvia")
        self.assertIn("Done", self.d.find_element(By.ID, "stato").text)
        self.assertEqual(self.errori_console(), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
