#!/usr/bin/env python3
"""The house rules of src/: each program includes only what its rules allow, each program's
folders are its layers (a file includes its own layer and those below it, never one above),
and no chain of includes comes back to where it started. Reads the quoted includes of every
source under the source folder given (src/ beside this script's tests/ when none is); prints
each fault and exits 1.

With --prova it plants one fault of each kind in a small copy of the house and fails unless
every one is reported, and none in the copy before the planting."""

import pathlib
import re
import sys
import tempfile

# What each folder of src/ may include besides itself. The watcher measures with the
# client's library; the client and the server never see each other, and what two programs
# share lives in comune/, which sees only the wire formats.
VICINI = {
    "protocollo": [],
    "comune": ["protocollo"],
    "zorarezo": ["protocollo", "comune"],
    "server": ["protocollo", "comune"],
    "sorveglianza": ["protocollo", "comune", "zorarezo"],
}

# A program's layers, lowest first. A layer sees only itself and what comes before it.
STRATI = {
    "zorarezo": ["base", "canale", "misure", "carico", "resa", "programma"],
    "server": ["decisioni", "stato", "collegamenti", "servizio"],
    "sorveglianza": ["lavori", "deposito", "servizio"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def posto(relativo):
    """(program, layer) of a path under src/; layer is None for a program without layers, and
    the program is None for a path outside every program."""
    parti = pathlib.PurePosixPath(relativo).parts
    if len(parti) < 2 or parti[0] not in VICINI:
        return None, None
    programma = parti[0]
    strati = STRATI.get(programma)
    if strati is None:
        return programma, None
    if len(parti) > 2 and parti[1] in strati:
        return programma, parti[1]
    return programma, "?"


def giudica(nome, incluso, radice):
    """The fault of one include, or None."""
    mio_prog, mio_strato = posto(nome)
    if "/" not in incluso:
        return f'{nome}: includes "{incluso}"; write its path from src/'
    suo_prog, suo_strato = posto(incluso)
    if suo_prog is None or suo_strato == "?" or not (radice / incluso).is_file():
        return f"{nome}: includes {incluso}, which is not there"
    if suo_prog != mio_prog:
        if suo_prog not in VICINI[mio_prog]:
            return f"{nome}: {mio_prog} may not include {suo_prog} ({incluso})"
        return None
    if mio_strato is None:
        return None
    ordine = STRATI[mio_prog]
    if ordine.index(suo_strato) > ordine.index(mio_strato):
        return f"{nome}: {mio_strato} includes {incluso} of the higher layer {suo_strato}"
    return None


def controlla(radice):
    errori = []
    grafo = {}
    for percorso in sorted(p for p in radice.rglob("*") if p.suffix in (".cpp", ".hpp")):
        nome = percorso.relative_to(radice).as_posix()
        programma, strato = posto(nome)
        if programma is None:
            errori.append(f"{nome}: outside every program ({', '.join(VICINI)})")
            continue
        if strato == "?":
            errori.append(f"{nome}: outside every layer ({', '.join(STRATI[programma])})")
            continue
        grafo[nome] = []
        for incluso in INCLUDE.findall(percorso.read_text(encoding="utf-8")):
            errore = giudica(nome, incluso, radice)
            if errore:
                errori.append(errore)
            elif "/" in incluso:
                grafo[nome].append(incluso)
    errori.extend(cicli(grafo))
    return errori


def cicli(grafo):
    """Every include cycle, found once each by a depth-first walk."""
    trovati = []
    stato = {}  # 1: on the current path, 2: done
    cammino = []

    def visita(nodo):
        stato[nodo] = 1
        cammino.append(nodo)
        for dopo in grafo.get(nodo, []):
            if stato.get(dopo) == 1:
                giro = cammino[cammino.index(dopo):] + [dopo]
                trovati.append("include cycle: " + " -> ".join(giro))
            elif dopo not in stato:
                visita(dopo)
        cammino.pop()
        stato[nodo] = 2

    for nodo in sorted(grafo):
        if nodo not in stato:
            visita(nodo)
    return trovati


# A small house that keeps every rule, and the faults planted in it: (file, text added,
# what the report must say).
CASA = {
    "protocollo/p.hpp": "",
    "comune/c.hpp": '#include "protocollo/p.hpp"\n',
    "zorarezo/base/b.hpp": '#include "comune/c.hpp"\n',
    "zorarezo/resa/r.hpp": '#include "zorarezo/base/b.hpp"\n',
    "server/decisioni/d.hpp": '#include "protocollo/p.hpp"\n',
    "server/servizio/s.cpp": '#include "server/decisioni/d.hpp"\n#include "comune/c.hpp"\n',
    "sorveglianza/lavori/l.hpp": '#include "zorarezo/resa/r.hpp"\n',
    "sorveglianza/servizio/m.cpp": '#include "sorveglianza/lavori/l.hpp"\n',
}
PIANTATI = [
    ("zorarezo/base/b.hpp", '#include "zorarezo/resa/r.hpp"\n', "higher layer resa"),
    ("server/decisioni/d.hpp", '#include "server/servizio/s.cpp"\n', "higher layer servizio"),
    ("sorveglianza/lavori/l.hpp", '#include "server/decisioni/d.hpp"\n',
     "sorveglianza may not include server"),
    ("server/servizio/s.cpp", '#include "zorarezo/base/b.hpp"\n', "server may not include zorarezo"),
    ("comune/c.hpp", '#include "zorarezo/base/b.hpp"\n', "comune may not include zorarezo"),
    ("zorarezo/resa/r.hpp", '#include "server/decisioni/d.hpp"\n', "zorarezo may not include server"),
    ("zorarezo/base/b.hpp", '#include "b.hpp"\n', 'includes "b.hpp"'),
    ("zorarezo/base/b.hpp", '#include "zorarezo/base/manca.hpp"\n', "which is not there"),
    ("zorarezo/canale/x.hpp", '#include "zorarezo/canale/y.hpp"\n', "include cycle"),
    ("server/piatto.cpp", "", "outside every layer"),
    ("altro/a.cpp", "", "outside every program"),
]


def prova():
    falliti = []
    with tempfile.TemporaryDirectory() as cartella:
        radice = pathlib.Path(cartella)

        def scrivi(casa):
            for f in radice.rglob("*"):
                if f.is_file():
                    f.unlink()
            for nome, testo in casa.items():
                (radice / nome).parent.mkdir(parents=True, exist_ok=True)
                (radice / nome).write_text(testo)

        scrivi(CASA)
        if controlla(radice):
            falliti.append(f"the clean house is reported: {controlla(radice)}")
        for nome, aggiunta, atteso in PIANTATI:
            casa = dict(CASA)
            casa[nome] = casa.get(nome, "") + aggiunta
            if nome == "zorarezo/canale/x.hpp":
                casa["zorarezo/canale/y.hpp"] = '#include "zorarezo/canale/x.hpp"\n'
            scrivi(casa)
            errori = controlla(radice)
            if not any(atteso in e for e in errori):
                falliti.append(f"{nome} + {aggiunta.strip()!r}: expected '{atteso}', got {errori}")
    for f in falliti:
        print(f, file=sys.stderr)
    return 1 if falliti else 0


def main():
    argomenti = sys.argv[1:]
    if argomenti == ["--prova"]:
        return prova()
    predefinita = pathlib.Path(__file__).resolve().parent.parent / "src"
    radice = pathlib.Path(argomenti[0]) if argomenti else predefinita
    if not radice.is_dir():
        print(f"{radice}: no such folder", file=sys.stderr)
        return 1
    errori = controlla(radice)
    for e in errori:
        print(e, file=sys.stderr)
    return 1 if errori else 0


if __name__ == "__main__":
    sys.exit(main())
