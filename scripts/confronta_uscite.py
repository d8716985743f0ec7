#!/usr/bin/env python3
"""Runs two builds of the client over the same cases and shows where what they print
differs: standard output, standard error and exit status, byte for byte. For a change that
must not touch what the client says (a move of files, a new room beside the old ones).

    python3 scripts/confronta_uscite.py OLD_CLIENT NEW_CLIENT SERVER

SERVER is a zorarezo-server binary; one is started on loopback for the cases that measure,
and both clients run against it, directly or through a fleet list naming it (without it,
those cases are left out). Measured figures differ from run to run, so in those cases every
number is masked before the comparison; everything else is compared as printed. The
usage listing, wherever it is printed, may be compared as a set of entries
(--uso-come-insieme) when a change only reorders it. Exits 1 when any case differs."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# (name, arguments, measured): a measured case masks its numbers.
CASI = [
    ("version", ["-version"], False),
    ("help", ["-h"], False),
    ("help2", ["--help"], False),
    ("no value", ["-time"], False),
    ("bad int", ["-time", "x"], False),
    ("int range", ["-time", "99999999999999999999"], False),
    ("bad float", ["-warmup", "1e"], False),
    ("bad bool", ["-json=maybe"], False),
    ("unknown", ["-nosuch"], False),
    ("bad syntax", ["---x"], False),
    ("loaded udp", ["-loaded", "-mode", "udp"], False),
    ("server and servers", ["-server", "http://a", "-servers", "b"], False),
    ("4 and 6", ["-4", "-6"], False),
    ("bad mode", ["-mode", "x", "-server", "http://127.0.0.1:1"], False),
    ("refused", ["-server", "http://127.0.0.1:1"], False),
    ("refused json", ["-server", "http://127.0.0.1:1", "-json"], False),
    ("scheme", ["-server", "ftp://127.0.0.1/"], False),
    ("bad url", ["-server", "http://[::1"], False),
    ("no fleet file", ["-servers", "/nonexistent/flotta.json"], False),
    ("no cacert", ["-cacert", "/nonexistent.pem", "-server", "https://127.0.0.1:1"], False),
    ("bad source", ["-source", "x", "-server", "http://127.0.0.1:1"], False),
    ("time range", ["-time", "0", "-server", "http://127.0.0.1:1"], False),
    ("run tcp", ["-time", "1", "-warmup", "0"], True),
    ("run tcp json", ["-time", "1", "-warmup", "0", "-json"], True),
    ("run http", ["-time", "1", "-warmup", "0", "-mode", "http", "-streams", "2"], True),
    ("run udp json", ["-time", "1", "-mode", "udp", "-rate", "10", "-json"], True),
    ("run loaded", ["-time", "1", "-warmup", "0", "-loaded", "-download-only"], True),
    ("run loaded json", ["-time", "1", "-warmup", "0", "-loaded", "-json"], True),
    ("run fleet", ["-servers", "{FLOTTA}", "-time", "1", "-warmup", "0"], True),
    ("run fleet json", ["-servers", "{FLOTTA}", "-time", "1", "-warmup", "0", "-json"], True),
]

NUMERO = re.compile(r"\d+(\.\d+)?(e[+-]?\d+)?")
# The server's log and address lines may carry ports that change between starts.
PORTA = re.compile(r"127\.0\.0\.1:\d+")


def avvia_server(server, cartella):
    registro = open(os.path.join(cartella, "server.log"), "w+")
    p = subprocess.Popen([server, "--listen", "127.0.0.1", "--http-port", "0", "--raw-port", "0",
                          "--name", "confronto"], stdout=registro, stderr=subprocess.STDOUT)
    scadenza = time.monotonic() + 10
    while time.monotonic() < scadenza:
        registro.seek(0)
        testo = registro.read()
        http = re.search(r"^listening .*\bhttp=(\d+)", testo, re.M)
        if http:
            return p, int(http.group(1))
        if p.poll() is not None:
            break
        time.sleep(0.05)
    p.kill()
    sys.exit("the server did not start:\n" + testo)


def esegui(cliente, argomenti, base, flotta):
    if base and not any(a in ("-server", "-servers") for a in argomenti):
        argomenti = ["-server", base] + argomenti
    argomenti = [flotta if a == "{FLOTTA}" else a for a in argomenti]
    r = subprocess.run([cliente] + argomenti, capture_output=True, timeout=60)
    return r.returncode, r.stdout, r.stderr


def normalizza(testo, misurato, programma):
    t = testo.decode("utf-8", "replace").replace(programma, "PROGRAM")
    t = PORTA.sub("127.0.0.1:PORT", t)
    if misurato:
        # Live progress lines are redrawn in place; only the lines that stay are compared.
        t = "\n".join(r.rsplit("\r", 1)[-1] for r in t.split("\n"))
        t = NUMERO.sub("N", t)
        # A figure is padded to its column, so the padding changes with the figure too.
        t = re.sub(r" +N", " N", t)
    return t


def voci_uso(testo):
    """The usage listing, wherever it is printed, as a set of its two-line entries; the
    text before it as it is."""
    inizio = testo.find("Usage of PROGRAM:\n")
    if inizio < 0:
        return testo
    righe = testo[inizio:].split("\n")
    voci = sorted("\n".join(righe[i:i + 2]) for i in range(1, len(righe) - 1, 2))
    return testo[:inizio], righe[0], voci


def main():
    argomenti = [a for a in sys.argv[1:] if not a.startswith("--")]
    insieme = "--uso-come-insieme" in sys.argv
    if len(argomenti) not in (2, 3):
        sys.exit(__doc__)
    vecchio, nuovo = argomenti[:2]
    server = argomenti[2] if len(argomenti) == 3 else None
    differenze = 0
    with tempfile.TemporaryDirectory() as cartella:
        p, porta = avvia_server(server, cartella) if server else (None, 0)
        base = f"http://127.0.0.1:{porta}"
        # A fleet list of the one server, for the cases that choose from a list.
        flotta = os.path.join(cartella, "flotta.json")
        with open(flotta, "w") as f:
            f.write(f'[{{"nome":"confronto","url":"{base}"}}]\n')
        casi = [c for c in CASI if server or not c[2]]
        try:
            for nome, args, misurato in casi:
                uscite = []
                for cliente in (vecchio, nuovo):
                    codice, out, err = esegui(cliente, args, base if misurato else None, flotta)
                    uscite.append((codice, normalizza(out, misurato, cliente),
                                   normalizza(err, misurato, cliente)))
                (c1, o1, e1), (c2, o2, e2) = uscite
                if insieme:
                    e1, e2 = voci_uso(e1), voci_uso(e2)
                if (c1, o1, e1) == (c2, o2, e2):
                    print(f"same       {nome}")
                    continue
                differenze += 1
                print(f"DIFFERENT  {nome}: status {c1} / {c2}")
                for etichetta, a, b in (("stdout", o1, o2), ("stderr", e1, e2)):
                    if a != b:
                        print(f"  {etichetta} old: {a!r}\n  {etichetta} new: {b!r}")
        finally:
            if p:
                p.send_signal(signal.SIGINT)
                try:
                    p.wait(timeout=15)
                except subprocess.TimeoutExpired:
                    p.kill()
    print(f"{len(casi) - differenze} same, {differenze} different")
    return 1 if differenze else 0


if __name__ == "__main__":
    sys.exit(main())
