#!/usr/bin/env python3
"""HTTPS downloads from a server whose bodies end, on connections it keeps open.

The client reads TLS records ahead of what it has handed on. A record already read with
nothing more coming after it (the end of a body, or the record after one that carried only
chunk framing) must still be handed on at once: otherwise the stream waits for bytes that
never come, until the end of the run, and makes one request where it should make hundreds.

Each body is written in TLS records of the shape under test. For each shape the client
runs one download stream for 2 s; the server must have seen several requests on it, and
the client must have counted every byte of every body it finished.

    corpi_tls.py CLIENT
"""
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading

PEZZO = 16384


# Each shape: the body's size and the records that carry the response, one write each.
def chunked():
    pezzo = [b"4000\r\n", b"\0" * PEZZO, b"\r\n"]
    return 8 * PEZZO, [b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", *pezzo * 8,
                       b"0\r\n\r\n"]


def lunghezza():
    n = 7 * PEZZO + 100
    return n, [b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % n, *[b"\0" * PEZZO] * 7,
               b"\0" * 100]


def piccolo():
    return 10, [b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", b"\0" * 10]


FORME = {
    "chunked, its framing in records of its own": chunked,
    "a length, its last record short": lunghezza,
    "a head and a small body in two records": piccolo,
}


class Server:
    def __init__(self, cartella, corpo):
        self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.ctx.load_cert_chain(os.path.join(cartella, "c.pem"), os.path.join(cartella, "k.pem"))
        self.corpo = corpo
        self.ascolto = socket.create_server(("127.0.0.1", 0))
        self.porta = self.ascolto.getsockname()[1]
        self.lock = threading.Lock()
        self.richieste = 0
        self.byte = 0
        self.aperte = []
        threading.Thread(target=self.accetta, daemon=True).start()

    def accetta(self):
        while True:
            try:
                c, _ = self.ascolto.accept()
            except OSError:
                return
            with self.lock:
                self.aperte.append(c)
            threading.Thread(target=self.servi, args=(c,), daemon=True).start()

    def servi(self, c):
        c.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        c.settimeout(30)
        try:
            s = self.ctx.wrap_socket(c, server_side=True)
            f = s.makefile("rb")
            while True:
                riga = f.readline()
                if not riga:
                    return
                while f.readline() not in (b"\r\n", b""):
                    pass
                percorso = riga.split()[1].decode()
                if percorso.startswith("/retemetro/info"):
                    b = b'{"nodo":"n","tuo_ip":"i","porta_grezza":0}'
                    s.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                              b"Content-Length: %d\r\n\r\n%s" % (len(b), b))
                elif percorso.startswith("/retemetro/down"):
                    # Counted before it is written, so that whatever the client counted
                    # is in the count once the client has ended.
                    n, record = self.corpo()
                    with self.lock:
                        self.richieste += 1
                        self.byte += n
                    for r in record:
                        s.sendall(r)
                else:
                    s.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n")
        except (OSError, ValueError):
            pass

    def ferma(self):
        self.ascolto.close()
        with self.lock:
            for c in self.aperte:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


def main():
    cliente = sys.argv[1]
    falliti = []
    with tempfile.TemporaryDirectory() as cartella:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                        "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj",
                        "/CN=127.0.0.1", "-keyout", os.path.join(cartella, "k.pem"),
                        "-out", os.path.join(cartella, "c.pem")],
                       check=True, capture_output=True)
        for nome, corpo in FORME.items():
            s = Server(cartella, corpo)
            try:
                e = subprocess.run([cliente, "-server", f"https://127.0.0.1:{s.porta}",
                                    "-insecure", "-mode", "http", "-json", "-download-only",
                                    "-streams", "1", "-time", "2", "-warmup", "0"],
                                   capture_output=True, text=True, timeout=60)
            finally:
                s.ferma()
            if e.returncode != 0:
                falliti.append(f"{nome}: exit {e.returncode}: {e.stderr}")
                continue
            contati = json.loads(e.stdout)["byte_scaricati"]
            with s.lock:
                richieste, inviati = s.richieste, s.byte
            dimensione = inviati // max(richieste, 1)
            print(f"{nome}: {richieste} requests, {inviati} bytes sent, {contati} counted")
            # A stream held up by a record read ahead makes one request, or a few.
            if richieste < 5:
                falliti.append(f"{nome}: only {richieste} requests in 2 s")
            # Every body but the one the end of the run cut was finished and counted.
            if not inviati - dimensione <= contati <= inviati:
                falliti.append(f"{nome}: {contati} bytes counted of {inviati} sent")
    for f in falliti:
        print("FAILED:", f)
    return 1 if falliti else 0


if __name__ == "__main__":
    sys.exit(main())
