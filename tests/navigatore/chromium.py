"""Headless Chromium for the checks of the pages our programs serve: the browser as every
check starts it, and a test case with the checks every such page must pass."""

import contextlib
import tempfile
import unittest

from selenium import webdriver
from selenium.webdriver.chrome.service import Service


def navigatore(cartella_profilo):
    opzioni = webdriver.ChromeOptions()
    opzioni.binary_location = "/usr/bin/chromium"
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 "--disable-dev-shm-usage", f"--user-data-dir={cartella_profilo}"):
        opzioni.add_argument(flag)
    opzioni.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    servizio = Service(executable_path="/usr/bin/chromedriver")
    d = webdriver.Chrome(options=opzioni, service=servizio)
    d.set_window_size(1000, 1300)
    d.set_script_timeout(30)
    return d


class ProvaNavigatore(unittest.TestCase):
    """One browser for the whole class, in a profile of its own."""

    @classmethod
    def setUpClass(cls):
        cls.profilo = tempfile.TemporaryDirectory(prefix="zorarezo-navigatore-")
        cls.d = navigatore(cls.profilo.name)

    @classmethod
    def tearDownClass(cls):
        cls.d.quit()
        cls.profilo.cleanup()

    def errori_console(self):
        return [v for v in self.d.get_log("browser") if v["level"] == "SEVERE"]

    def verifica_pagina_chiusa(self, url):
        """The open page loaded without a console error, fetched nothing beyond `url`'s
        origin, keeps no cookie, and cannot run a script of its own inline: the policy is
        in force."""
        self.assertEqual(self.errori_console(), [])
        risorse = self.d.execute_script(
            "return performance.getEntriesByType('resource').map(e => e.name)"
            ".concat([location.href])")
        origine = url.rstrip("/")
        self.assertTrue(all(r.startswith(origine + "/") for r in risorse), risorse)
        self.assertFalse(self.d.execute_script("""
            const s = document.createElement('script');
            s.textContent = 'window.inlineRan = true';
            document.head.append(s);
            return window.inlineRan === true;"""))
        self.assertEqual(self.d.execute_script("return document.cookie"), "")
        self.d.get_log("browser")  # the refused inline script logs a violation: drop it

    @contextlib.contextmanager
    def larghezza_telefono(self):
        """A 360-pixel-wide window for the page the block opens, which must then fit it
        without sideways scrolling; the usual size comes back afterwards."""
        self.d.set_window_size(360, 800)
        try:
            yield
            larghezze = self.d.execute_script(
                "return [document.documentElement.scrollWidth, "
                "document.documentElement.clientWidth]")
            self.assertLessEqual(larghezze[0], larghezze[1])
        finally:
            self.d.set_window_size(1000, 1300)
