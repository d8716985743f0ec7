#!/usr/bin/env python3
"""The client's folders are its layers: each file may include its own layer's headers and
those of the layers below, never one above, and no chain of includes comes back to where it
started. Reads the quoted includes of every source under the client's folder (the one
given, or src/zorarezo beside this script's tests/); prints each fault and exits 1."""

import pathlib
import re
import sys

# Lowest first. A layer sees only itself and what comes before it.
ORDINE = ["base", "flotta", "canale", "misure", "carico", "resa", "programma"]
# Linked on their own by another program (the server takes the fleet list's reader), so
# they include nothing of the client beyond themselves.
CHIUSI = {"flotta"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"zorarezo/([^"]+)"', re.M)
NUDO = re.compile(r'^\s*#\s*include\s+"([^"/]+)"', re.M)


def strato(relativo):
    parti = pathlib.PurePosixPath(relativo).parts
    return parti[0] if len(parti) > 1 and parti[0] in ORDINE else None


def controlla(cartella):
    errori = []
    grafo = {}
    file = sorted(p for p in cartella.rglob("*") if p.suffix in (".cpp", ".hpp"))
    for percorso in file:
        nome = percorso.relative_to(cartella).as_posix()
        mio = strato(nome)
        if mio is None:
            errori.append(f"{nome}: outside every layer ({', '.join(ORDINE)})")
            continue
        testo = percorso.read_text(encoding="utf-8")
        for nudo in NUDO.findall(testo):
            errori.append(f'{nome}: includes "{nudo}"; write "zorarezo/<layer>/{nudo}"')
        grafo[nome] = []
        for incluso in INCLUDE.findall(testo):
            suo = strato(incluso)
            if suo is None or not (cartella / incluso).is_file():
                errori.append(f"{nome}: includes zorarezo/{incluso}, which is not there")
                continue
            grafo[nome].append(incluso)
            if mio in CHIUSI and suo != mio:
                errori.append(f"{nome}: {mio} includes nothing of the client beyond itself, "
                              f"yet includes {incluso}")
            elif ORDINE.index(suo) > ORDINE.index(mio):
                errori.append(f"{nome}: {mio} includes {incluso} of the higher layer {suo}")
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


def main():
    predefinita = pathlib.Path(__file__).resolve().parent.parent / "src" / "zorarezo"
    cartella = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else predefinita
    if not cartella.is_dir():
        print(f"{cartella}: no such folder", file=sys.stderr)
        return 1
    errori = controlla(cartella)
    for e in errori:
        print(e, file=sys.stderr)
    return 1 if errori else 0


if __name__ == "__main__":
    sys.exit(main())
