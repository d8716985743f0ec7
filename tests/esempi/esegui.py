#!/usr/bin/env python3
"""Runs the command blocks of the README and the docs that are marked as runnable, each as
written, in a network namespace of its own with only a loopback interface: an example that
has rotted (an unquoted <, an option renamed, a command that never returns) fails here
instead of in a reader's shell, and none can reach a host outside.

A block is marked by an HTML comment on the line before its fence:

    <!-- runnable -->              the block alone
    <!-- runnable with server -->  after zorarezo-server has started with its defaults

The programs are found on PATH under their installed names. Exits 77 when no namespace can
be made (not root, no unshare), 1 when a block fails."""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MARCA = re.compile(r"^<!-- runnable( with server)? -->\s*$")
LENTEZZA = float(os.environ.get("ZORAREZO_TEST_LENTEZZA", "1") or 1)
# A block runs a few short tests at most; twice that is a hang.
LIMITE_BLOCCO = 120 * LENTEZZA

# What runs inside the namespace before the block: loopback up, and the server when asked,
# waited for by its start line rather than by a pause.
PREAMBOLO = """set -e
ip link set lo up
"""
AVVIO_SERVER = """zorarezo-server --name esempi 2>"$ZORAREZO_ESEMPI_LOG" &
for _ in $(seq 1 600); do
  grep -q '^listening' "$ZORAREZO_ESEMPI_LOG" && break
  sleep 0.05
done
grep -q '^listening' "$ZORAREZO_ESEMPI_LOG" || { echo 'the server did not start' >&2; exit 1; }
"""


def blocchi(percorso):
    """(line, with server, text) of each marked block of a Markdown file."""
    righe = open(percorso, encoding="utf-8").read().split("\n")
    trovati = []
    i = 0
    while i < len(righe):
        m = MARCA.match(righe[i])
        if not m:
            i += 1
            continue
        if i + 1 >= len(righe) or not righe[i + 1].startswith("```"):
            sys.exit(f"{percorso}:{i + 1}: a runnable mark with no code block under it")
        fine = i + 2
        while fine < len(righe) and not righe[fine].startswith("```"):
            fine += 1
        if fine >= len(righe):
            sys.exit(f"{percorso}:{i + 2}: the code block never ends")
        trovati.append((i + 2, bool(m.group(1)), "\n".join(righe[i + 2:fine]) + "\n"))
        i = fine + 1
    return trovati


def prefisso_namespace():
    """The command that runs a child in a new network namespace, or None."""
    if shutil.which("unshare") is None or shutil.which("ip") is None:
        return None
    for prefisso in (["unshare", "--net"], ["unshare", "--user", "--map-root-user", "--net"]):
        prova = subprocess.run(prefisso + ["ip", "link", "set", "lo", "up"],
                               capture_output=True, timeout=30)
        if prova.returncode == 0:
            return prefisso
    return None


def esegui(prefisso, cartella_bin, con_server, testo):
    with tempfile.TemporaryDirectory() as cartella:
        copione = os.path.join(cartella, ".blocco.sh")
        with open(copione, "w") as f:
            f.write(PREAMBOLO + (AVVIO_SERVER if con_server else "") + testo)
        ambiente = dict(os.environ, PATH=cartella_bin + ":" + os.environ["PATH"],
                        ZORAREZO_ESEMPI_LOG=os.path.join(cartella, ".server.log"))
        # Output to a file, not a pipe: a server the block leaves running holds a pipe open
        # after the block has ended.
        with open(os.path.join(cartella, ".uscita"), "w+b") as uscita:
            p = subprocess.Popen(prefisso + ["bash", copione], cwd=cartella, env=ambiente,
                                 stdout=uscita, stderr=subprocess.STDOUT,
                                 start_new_session=True)
            try:
                esito = p.wait(timeout=LIMITE_BLOCCO)
            except subprocess.TimeoutExpired:
                esito = None
            finally:
                # The block's own background processes (a server) end with it.
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait()
            uscita.seek(0)
            testo_uscita = uscita.read()
        return esito, testo_uscita.decode("utf-8", "replace")


def main():
    a = argparse.ArgumentParser(description=__doc__)
    a.add_argument("--bin", action="append", required=True,
                   help="a program to put on PATH under its own name (repeatable)")
    a.add_argument("file", nargs="+")
    opzioni = a.parse_args()

    prefisso = prefisso_namespace()
    if prefisso is None:
        print("SKIP: no network namespace can be made here (root or unshare and ip)")
        return 77
    with tempfile.TemporaryDirectory() as cartella_bin:
        for programma in opzioni.bin:
            os.symlink(os.path.abspath(programma),
                       os.path.join(cartella_bin, os.path.basename(programma)))
        falliti = 0
        contati = 0
        for percorso in opzioni.file:
            for riga, con_server, testo in blocchi(percorso):
                contati += 1
                inizio = time.monotonic()
                esito, uscita = esegui(prefisso, cartella_bin, con_server, testo)
                durata = time.monotonic() - inizio
                nome = f"{os.path.relpath(percorso)}:{riga}"
                if esito == 0:
                    print(f"ok      {nome} ({durata:.1f} s)")
                    continue
                falliti += 1
                perche = "did not end in time" if esito is None else f"exit status {esito}"
                print(f"FAILED  {nome}: {perche}\n--- block\n{testo}--- output\n{uscita}---")
        if contati == 0:
            print("no runnable block found: the marks are gone?")
            return 1
    return 1 if falliti else 0


if __name__ == "__main__":
    sys.exit(main())
