"""The browser's rates beside the command-line client's against the same server.

  python3 tests/navigatore/rapporto.py URL CLIENT [--secondi S] [--giri N] [--entro PCT]

Runs the page in headless Chromium and the client (-mode http, the page's six streams and
durations) one after the other, N rounds, and prints the medians and their ratio. With
--entro, fails when a direction's ratio is further than PCT per cent from 1.
"""

import argparse
import json
import statistics
import subprocess
import sys
import tempfile
import os

from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from chromium import navigatore  # noqa: E402


def giro_navigatore(d, url, secondi, riscaldamento):
    d.get(f"{url}/?secondi={secondi}&riscaldamento={riscaldamento}")
    corpo = lambda: d.find_element(By.TAG_NAME, "body")
    WebDriverWait(d, 15).until(lambda _: corpo().get_attribute("data-fase") == "pronto")
    d.find_element(By.ID, "avvia").click()
    WebDriverWait(d, 2 * secondi + 60, poll_frequency=0.2).until(
        lambda _: corpo().get_attribute("data-fase") in ("finito", "errore"))
    if corpo().get_attribute("data-fase") != "finito":
        raise RuntimeError(d.find_element(By.ID, "stato").text)
    return json.loads(d.find_element(By.ID, "json").get_attribute("value"))


def giro_client(client, url, secondi, riscaldamento):
    uscita = subprocess.run(
        [client, "-server", url, "-mode", "http", "-streams", "6", "-time", str(secondi),
         "-warmup", str(riscaldamento), "-json"],
        check=True, capture_output=True, text=True, timeout=4 * secondi + 60).stdout
    return json.loads(uscita)


def main():
    a = argparse.ArgumentParser()
    a.add_argument("url")
    a.add_argument("client")
    a.add_argument("--secondi", type=int, default=4)
    a.add_argument("--riscaldamento", type=float, default=1)
    a.add_argument("--giri", type=int, default=1)
    a.add_argument("--entro", type=float, default=None)
    o = a.parse_args()

    figure = {"navigatore": [], "client": []}
    with tempfile.TemporaryDirectory(prefix="zorarezo-navigatore-") as profilo:
        d = navigatore(profilo)
        try:
            for _ in range(o.giri):
                figure["navigatore"].append(giro_navigatore(d, o.url, o.secondi, o.riscaldamento))
                figure["client"].append(giro_client(o.client, o.url, o.secondi, o.riscaldamento))
        finally:
            d.quit()

    esito = 0
    print(f"{'dir':9}{'browser':>10}{'client':>10}{'ratio':>8}  (Mbit/s, median of {o.giri})")
    for chiave, nome in (("download_mbit", "download"), ("upload_mbit", "upload")):
        b = statistics.median(r[chiave] for r in figure["navigatore"])
        c = statistics.median(r[chiave] for r in figure["client"])
        rapporto = b / c if c > 0 else 0
        giudizio = ""
        if o.entro is not None:
            buono = abs(rapporto - 1) <= o.entro / 100
            giudizio = f"  {'ok' if buono else 'FAIL'} (within {o.entro:g} %)"
            esito |= 0 if buono else 1
        print(f"{nome:9}{b:10.1f}{c:10.1f}{rapporto:8.3f}{giudizio}")
    return esito


if __name__ == "__main__":
    sys.exit(main())
