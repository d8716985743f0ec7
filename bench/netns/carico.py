#!/usr/bin/env python3
"""Latency under load on the namespace bed: zorarezo's loaded figures beside ping through the
same bottleneck over the same seconds, and the throughput with and without the probes.

  carico.py campiona                 (in the router namespace) prints "<unix time> <bytes
                                     sent towards the server> <bytes sent towards the
                                     client>" every 10 ms until it is ended
  carico.py tabella INDICE [opts]    the table, with the check each row must pass; exit
                                     status 1 when one fails

Index lines: "<kind> <queue> <mode> <tool> <file>". Queues: "profonda" (deep), "bassa"
(shallow), "perdente" (shallow with random loss) and "taglio" (tail-drop in small bursts). Kinds: "carico" (a zorarezo -loaded run:
<file> its JSON record, <file>.ping the output of ping -D, <file>.byte the router's byte
counts), "pieno" (the same run without -loaded: its JSON record), "iperf" (iperf3 -J, mode
"su" or "giu").

The measured seconds of a direction are those the client measures: from the warm-up cut to
the end of the direction. The bed sees where a direction starts from the router's counts,
the moment the link towards its receiver fills; the cut and the end follow from the
client's -warmup and -time.

The grades and the idle median are the client's own (the record's voto_carico_<dir> and
latenza_riposo_mediana_ms): the bed does not grade, it checks the client's figures against
ping's and the client's grades against what each queue must give.
"""
import argparse
import json
import re
import sys
import time

from tabella import Verifiche, iperf_tcp, mediana

def campiona():
    def leggi(dev):
        with open(f"/sys/class/net/{dev}/statistics/tx_bytes") as f:
            return int(f.read())

    try:
        while True:
            print(f"{time.time():.4f} {leggi('vs')} {leggi('vc')}", flush=True)
            time.sleep(0.01)
    except (KeyboardInterrupt, BrokenPipeError):
        pass


def percentile(valori, q):
    """The sample at index floor(q·n) of the sorted samples, the last past the end: the
    rank the client gives its own figures, so that ping's are read the same way."""
    s = sorted(valori)
    if not s:
        return float("nan")
    return s[min(int(len(s) * q // 100), len(s) - 1)]


def leggi_ping(file):
    campioni = []
    for riga in open(file):
        m = re.match(r"\[([\d.]+)\].*time=([\d.]+) ms", riga)
        if m:
            campioni.append((float(m.group(1)), float(m.group(2))))
    return campioni


def leggi_byte(file):
    righe = []
    for riga in open(file):
        parti = riga.split()
        if len(parti) == 3:
            righe.append((float(parti[0]), int(parti[1]), int(parti[2])))
    return righe


def inizio_direzione(byte, colonna, link_mbit, dopo):
    """First moment after `dopo` from which the link towards one side carries at least a
    third of its rate over the next 50 ms."""
    soglia = link_mbit * 1e6 / 8 * 0.05 / 3
    j = 0
    for i, (t, *_c) in enumerate(byte):
        if t < dopo:
            continue
        j = max(j, i)
        while j < len(byte) and byte[j][0] < t + 0.05:
            j += 1
        if j >= len(byte):
            return None
        if byte[j][colonna] - byte[i][colonna] >= soglia * (byte[j][0] - t) / 0.05:
            return t
    return None


def json_di(file):
    try:
        r = json.load(open(file))
    except (OSError, ValueError):
        return None
    return r if isinstance(r, dict) else None


def finestre(corsa, o):
    """Ping over each direction's measured seconds: (median, p90, pings, seconds, p99); and
    under "riposo" the median of the pings before the load began, the idle line."""
    byte = leggi_byte(corsa + ".byte")
    ping = leggi_ping(corsa + ".ping")
    esito = {"riposo": None}
    dopo = 0.0
    # the download comes first: towards the client (column 2), then the upload (column 1)
    for d, colonna in (("download", 2), ("upload", 1)):
        t0 = inizio_direzione(byte, colonna, o.link, dopo)
        if t0 is None:
            esito[d] = None
            continue
        if d == "download":
            esito["riposo"] = percentile([r for t, r in ping if t < t0], 50)
        da, a = t0 + o.warmup, t0 + o.time
        rtt = [r for t, r in ping if da <= t <= a]
        esito[d] = (percentile(rtt, 50), percentile(rtt, 90), len(rtt), a - da,
                    percentile(rtt, 99))
        dopo = t0 + o.time
    return esito


def tabella(o):
    corse = {}
    for riga in open(o.indice):
        parti = riga.split()
        if len(parti) == 5:
            corse.setdefault(tuple(parti[:4]), []).append(parti[4])
    v = Verifiche()
    code = [c for c in ("profonda", "bassa", "perdente", "taglio")
            if any(k[1] == c for k in corse)]
    nomi = {"profonda": "deep", "bassa": "shallow", "perdente": "lossy", "taglio": "taildrop"}
    attesi = {"profonda": ("D", "F"), "bassa": ("A+", "A"), "perdente": ("A+", "A"),
              "taglio": ("A+", "A")}

    def per_giro(valori):
        return "/".join("-" if x is None else str(x) for x in valori)

    print("latency under load, ms: zorarezo -loaded beside ping -i 0.01 over the same measured "
          "seconds (p99 shown, not checked); idle: before the load; grades: the client's own, "
          "one per round; resent: HTTP probes answered only after a TCP resend, lost: every "
          "probe lost (resent included) in both directions, one per round")
    print(f"{'queue':<8} {'mode':<5} {'dir':<5} {'median':>7} {'ping':>7} {'p90':>7} {'ping':>7} "
          f"{'p99':>7} {'ping':>7} {'idle':>6} {'ping':>6} {'pings':>6} {'grades':>8} "
          f"{'resent':>9} {'lost':>9}  check")
    for coda in code:
        for modo in ("tcp", "http"):
            runs = corse.get(("carico", coda, modo, "zorarezo"), [])
            if not runs:
                continue
            righe = {"download": [], "upload": []}
            voti = []
            perse = []
            for f in runs:
                r = json_di(f) or {}
                w = finestre(f, o)
                voti.append(r.get("voto_carico"))
                perse.append(r.get("sonde_perse"))
                for d in righe:
                    p = w.get(d)
                    righe[d].append({
                        "z50": r.get(f"latenza_carico_{d}_ms"),
                        "z90": r.get(f"latenza_carico_{d}_p90_ms"),
                        "z99": r.get(f"latenza_carico_{d}_p99_ms"),
                        "p50": p[0] if p else None,
                        "p90": p[1] if p else None,
                        "p99": p[4] if p else None,
                        "pings": p[2] if p else 0,
                        "riposo": r.get("latenza_riposo_mediana_ms"),
                        "riposo_ping": w["riposo"],
                        "voto": r.get(f"voto_carico_{d}"),
                        "ritrasmesse": r.get(f"sonde_ritrasmesse_{d}"),
                    })
            for d, freccia in (("download", "down"), ("upload", "up")):
                x = righe[d]
                m = {k: mediana(a[k] for a in x) for k in
                     ("z50", "z90", "z99", "p50", "p90", "p99", "riposo", "riposo_ping")}
                pings = min(a["pings"] for a in x)
                voti_d = [a["voto"] or "?" for a in x]
                tol50 = max(o.tol_median * m["p50"], o.floor)
                tol90 = max(o.tol_p90 * m["p90"], o.floor_p90)
                tolr = max(o.tol_median * m["riposo_ping"], o.floor)
                ok50 = abs(m["z50"] - m["p50"]) <= tol50
                ok90 = abs(m["z90"] - m["p90"]) <= tol90
                okr = abs(m["riposo"] - m["riposo_ping"]) <= tolr
                okv = all(g in attesi[coda] for g in voti_d)
                print(f"{nomi[coda]:<8} {modo:<5} {freccia:<5} {m['z50']:7.1f} {m['p50']:7.1f} "
                      f"{m['z90']:7.1f} {m['p90']:7.1f} {m['z99']:7.1f} {m['p99']:7.1f} "
                      f"{m['riposo']:6.2f} "
                      f"{m['riposo_ping']:6.2f} {pings:6d} {'/'.join(voti_d):>8} "
                      f"{per_giro(a['ritrasmesse'] for a in x):>9} {'':>9}  median "
                      f"{v.esito(ok50)} (within {tol50:.1f}), p90 {v.esito(ok90)} (within "
                      f"{tol90:.1f}), idle {v.esito(okr)} (within {tolr:.1f}), grades "
                      f"{v.esito(okv)} ({' or '.join(attesi[coda])})")
            peggiore = [g for g in voti if g]
            okw = bool(peggiore) and all(g in attesi[coda] for g in peggiore)
            print(f"{nomi[coda]:<8} {modo:<5} {'both':<5} {'':>7} {'':>7} {'':>7} {'':>7} "
                  f"{'':>7} {'':>7} "
                  f"{'':>6} {'':>6} {'':>6} {'/'.join(peggiore) or '-':>8} {'':>9} "
                  f"{per_giro(perse):>9}  worse grade of the "
                  f"record {v.esito(okw)} ({' or '.join(attesi[coda])})")

    print()
    print("throughput, Mbit/s: with -loaded beside without, and the upload beside iperf3 -P 4 "
          "(receiver side)")
    print(f"{'queue':<8} {'mode':<5} {'dir':<5} {'loaded':>7} {'plain':>7} {'ratio':>6} "
          f"{'iperf3':>7} {'ratio':>6}  check")
    for coda in code:
        rif = {}
        for d, chiave in (("su", "upload"), ("giu", "download")):
            rif[chiave] = mediana(iperf_tcp(json_di(f))
                                  for f in corse.get(("iperf", coda, d, "iperf3"), []))
        for modo in ("tcp", "http"):
            carico = [json_di(f) or {} for f in corse.get(("carico", coda, modo, "zorarezo"), [])]
            pieno = [json_di(f) or {} for f in corse.get(("pieno", coda, modo, "zorarezo"), [])]
            if not carico and not pieno:
                continue
            for d, freccia in (("download", "down"), ("upload", "up")):
                zc = mediana(r.get(f"{d}_mbit") for r in carico)
                zp = mediana(r.get(f"{d}_mbit") for r in pieno)
                i = rif[d]
                controlli = []
                if carico and pieno:
                    ok = abs(zc / zp - 1) <= o.tol_loaded
                    controlli.append(f"loaded {v.esito(ok)} (within {o.tol_loaded * 100:g} %)")
                if d == "upload" and coda == "profonda" and i == i:
                    z = zp if pieno else zc
                    ok = abs(z / i - 1) <= o.tol_iperf
                    controlli.append(f"iperf3 {v.esito(ok)} (within {o.tol_iperf * 100:g} %)")
                zr = zc / zp if zp else float("nan")
                ir = (zp if pieno else zc) / i if i == i and i else float("nan")
                print(f"{nomi[coda]:<8} {modo:<5} {freccia:<5} {zc:7.1f} {zp:7.1f} {zr:6.3f} "
                      f"{i:7.1f} {ir:6.3f}  {', '.join(controlli) or '-'}")
    return v.conclusione()


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "campiona":
        campiona()
        return 0
    a = argparse.ArgumentParser()
    a.add_argument("comando", choices=["tabella"])
    a.add_argument("indice")
    a.add_argument("--link", type=float, default=50)
    a.add_argument("--warmup", type=float, required=True)
    a.add_argument("--time", type=float, required=True)
    a.add_argument("--tol-median", type=float, default=0.10)
    a.add_argument("--floor", type=float, default=3)
    a.add_argument("--tol-p90", type=float, default=0.15)
    a.add_argument("--floor-p90", type=float, default=3)
    a.add_argument("--tol-loaded", type=float, default=0.02)
    a.add_argument("--tol-iperf", type=float, default=0.02)
    return tabella(a.parse_args())


if __name__ == "__main__":
    sys.exit(main())
