#!/usr/bin/env python3
"""Table of the namespace bed's figures: zorarezo beside iperf3 and ping, the medians over
the rounds, each row with the check it has to pass. Exit status 1 when any check fails.

Input: an index file whose lines are "<kind> <link Mbit/s> <tool> <file>", the file being
the JSON output of one run (zorarezo -json, iperf3 -J) or the summary line of ping.
"""
import argparse
import json
import re
import statistics
import sys

# A 1400-byte UDP payload occupies 1442 bytes where tbf counts them (UDP, IP and Ethernet
# headers); what the link carries of it is the payload share of the shaped rate.
QUOTA_UTILE_UDP = 1400 / 1442


def leggi(indice):
    corse = {}
    for riga in open(indice):
        parti = riga.split()
        if len(parti) != 4:
            continue
        tipo, link, strumento, file = parti
        testo = open(file).read()
        if strumento == "ping":
            m = re.search(r"= ([\d.]+)/([\d.]+)/", testo)
            dati = {"min": float(m.group(1)), "media": float(m.group(2))} if m else None
        else:
            try:
                dati = json.loads(testo)
            except ValueError:
                dati = None
            if isinstance(dati, dict) and "error" in dati:
                print(f"{tipo} {link} {strumento}: {dati['error']}", file=sys.stderr)
                dati = None
        corse.setdefault((tipo, float(link), strumento), []).append(dati)
    return corse


def mediana(valori):
    """The median of the figures that exist: a missing run (None) or one without a figure
    (NaN) is left out."""
    valori = [v for v in valori if v is not None and v == v]
    return statistics.median(valori) if valori else float("nan")


def iperf_tcp(r):
    if not r or "sum_received" not in r.get("end", {}):
        return None
    return r["end"]["sum_received"]["bits_per_second"] / 1e6


def iperf_udp(r):
    """(delivered Mbit/s, loss %) as the receiving side of iperf3 saw them."""
    if not r or "sum" not in r.get("end", {}):
        return None, None
    s = r["end"]["sum"]
    consegnati = (s["packets"] - s["lost_packets"]) * 1400 * 8 / s["seconds"] / 1e6
    return consegnati, s["lost_percent"]


def campo(r, nome, predefinito=None):
    if not r:
        return None
    return r.get(nome, predefinito)


class Verifiche:
    def __init__(self):
        self.fallite = 0

    def esito(self, ok):
        if not ok:
            self.fallite += 1
        return "ok" if ok else "FAILED"

    def conclusione(self):
        """The table's last line; the exit status, 1 when a check failed."""
        print()
        print("all checks passed" if self.fallite == 0 else f"{self.fallite} check(s) failed")
        return 1 if self.fallite else 0


def sezione_capacita(corse, tol, v):
    print(f"{'test':<8} {'link':>5} {'dir':<4} {'zorarezo':>9} {'iperf3':>9} {'ratio':>7}  check")
    collegamenti = sorted({k[1] for k in corse if k[0] in ("tcp", "http", "https")})
    for link in collegamenti:
        rif = {
            "giu": mediana(iperf_tcp(r) for r in corse.get(("giu", link, "iperf3"), [])),
            "su": mediana(iperf_tcp(r) for r in corse.get(("su", link, "iperf3"), [])),
        }
        for tipo in ("tcp", "http", "https"):
            runs = corse.get((tipo, link, "zorarezo"))
            if not runs:
                continue
            limite = tol["https"] if tipo == "https" else tol["tcp"]
            for d, chiave, freccia in (("giu", "download_mbit", "down"), ("su", "upload_mbit", "up")):
                z = mediana(campo(r, chiave) for r in runs)
                rapporto = z / rif[d] if rif[d] else float("nan")
                ok = abs(rapporto - 1) <= limite and z < link
                print(f"{tipo:<8} {link:5.0f} {freccia:<4} {z:9.1f} {rif[d]:9.1f} {rapporto:7.3f}  "
                      f"{v.esito(ok)} (within {limite * 100:.0f} % of iperf3, below {link:.0f})")


def sezione_udp(corse, rate, rate_sopra, goccia, tol, v, offerti_su):
    print()
    print(f"{'UDP test':<30} {'dir':<4} {'offered':>8} {'expected':>17} "
          f"{'zorarezo':>17} {'iperf3':>17}  check")
    print(f"{'':<30} {'':<4} {'Mbit/s':>8} {'Mbit/s  loss %':>17} {'Mbit/s  loss %':>17} "
          f"{'Mbit/s  loss %':>17}")
    for tipo, r_mbit, descr in (
        ("udp", rate, "no drops"),
        ("udpperdita", rate, f"{goccia:g} % dropped"),
        ("udpsopra", rate_sopra, "rate over the link"),
    ):
        for link in sorted({k[1] for k in corse if k[0].startswith(tipo + "-")}):
            for d, chiave, perdita, freccia in (
                ("giu", "download_mbit", "perdita_download_pct", "down"),
                ("su", "upload_mbit", "perdita_upload_pct", "up"),
            ):
                if (tipo + "-" + d, link, "zorarezo") not in corse:
                    continue
                z_runs = [r for r in corse[(tipo + "-" + d, link, "zorarezo")] if r]
                z_mbit = mediana(r.get(chiave) for r in z_runs)
                z_perdita = mediana(r.get(perdita, 0) for r in z_runs)
                i_runs = [iperf_udp(r) for r in corse.get((tipo + "-" + d, link, "iperf3"), [])]
                i_mbit = mediana(x[0] for x in i_runs)
                i_perdita = mediana(x[1] for x in i_runs)
                # The download is paced at exactly the rate asked, the upload in whole
                # datagrams per tick.
                offerto = r_mbit if d == "giu" else offerti_su[r_mbit]
                capacita = link * QUOTA_UTILE_UDP
                atteso_perdita = goccia if tipo == "udpperdita" else 0.0
                atteso_mbit = offerto * (1 - atteso_perdita / 100)
                if tipo == "udpsopra":
                    atteso_mbit = min(offerto, capacita)
                    atteso_perdita = (1 - atteso_mbit / offerto) * 100
                if tipo == "udp":
                    ok = z_perdita <= tol["perdita0"]
                    regola = f"loss <= {tol['perdita0']:g}"
                elif tipo == "udpperdita":
                    ok = abs(z_perdita - goccia) <= tol["perdita"]
                    regola = f"loss within {tol['perdita']:g} of {goccia:g}"
                else:
                    # The loss must follow from the delivered rate the same run reports.
                    coerente = (1 - z_mbit / offerto) * 100
                    ok = abs(z_mbit / link - 1) <= tol["sopra"] and abs(z_perdita - coerente) <= tol["coerenza"]
                    regola = (f"rate within {tol['sopra'] * 100:.0f} % of {link:.0f}, loss within "
                              f"{tol['coerenza']:g} of {coerente:.1f}")
                    if z_perdita < 100:
                        regola += f"; sent {z_mbit / (1 - z_perdita / 100):.1f}"
                etichetta = f"{descr}, {r_mbit:g} on {link:.0f}"
                print(f"{etichetta:<30} {freccia:<4} {offerto:8.1f} {atteso_mbit:8.1f} {atteso_perdita:8.2f} "
                      f"{z_mbit:8.1f} {z_perdita:8.2f} {i_mbit:8.1f} {i_perdita:8.2f}  "
                      f"{v.esito(ok)} ({regola})")


def sezione_latenza(corse, tol, v):
    for link in sorted({k[1] for k in corse if k[0] == "latenza"}):
        p = [r for r in corse.get(("latenza", link, "ping"), []) if r]
        z = [r for r in corse.get(("latenza", link, "zorarezo"), []) if r]
        p_min, p_med = mediana(r["min"] for r in p), mediana(r["media"] for r in p)
        z_min = mediana(r.get("latenza_min_ms") for r in z)
        z_med = mediana(r.get("latenza_media_ms") for r in z)
        ok_min = abs(z_min - p_min) <= tol["latenza"]
        ok_med = abs(z_med - p_med) <= tol["latenza_media"]
        print()
        print(f"{'latency':<8} {'link':>5} {'':<4} {'zorarezo':>9} {'ping':>9} {'diff':>7}")
        print(f"{'min ms':<8} {link:5.0f} {'':<4} {z_min:9.3f} {p_min:9.3f} {z_min - p_min:7.3f}  "
              f"{v.esito(ok_min)} (within {tol['latenza']:g} ms)")
        print(f"{'mean ms':<8} {link:5.0f} {'':<4} {z_med:9.3f} {p_med:9.3f} {z_med - p_med:7.3f}  "
              f"{v.esito(ok_med)} (within {tol['latenza_media']:g} ms)")


def main():
    a = argparse.ArgumentParser()
    a.add_argument("indice")
    a.add_argument("--udp-rate", type=float, default=50)
    a.add_argument("--udp-rate-over", type=float, default=100)
    a.add_argument("--drop", type=float, default=2)
    # What the client's upload offers at a rate asked, as bench/cadenza.cpp reports it:
    # RATE=MBIT, once for each rate.
    a.add_argument("--udp-offered-up", action="append", default=[])
    a.add_argument("--tol-tcp", type=float, default=0.03)
    a.add_argument("--tol-https", type=float, default=0.05)
    a.add_argument("--tol-loss0", type=float, default=0)
    a.add_argument("--tol-loss", type=float, default=0.5)
    a.add_argument("--tol-over", type=float, default=0.05)
    a.add_argument("--tol-consistency", type=float, default=1)
    a.add_argument("--tol-latency", type=float, default=0.2)
    a.add_argument("--tol-latency-mean", type=float, default=0.2)
    o = a.parse_args()
    tol = {"tcp": o.tol_tcp, "https": o.tol_https, "perdita0": o.tol_loss0, "perdita": o.tol_loss,
           "sopra": o.tol_over, "coerenza": o.tol_consistency, "latenza": o.tol_latency, "latenza_media": o.tol_latency_mean}
    corse = leggi(o.indice)
    v = Verifiche()
    sezione_capacita(corse, tol, v)
    offerti_su = {float(r): float(m) for r, m in (x.split("=") for x in o.udp_offered_up)}
    sezione_udp(corse, o.udp_rate, o.udp_rate_over, o.drop, tol, v, offerti_su)
    sezione_latenza(corse, tol, v)
    return v.conclusione()


if __name__ == "__main__":
    sys.exit(main())
