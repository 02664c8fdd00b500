#!/usr/bin/python3
"""The update server of the installer's tests: serves a folder over HTTPS on loopback.

    servidor_atualizacao.py PASTA PORTA CERT KEY

Prints "pronto" once it listens; serves GET and HEAD only, and only files inside PASTA (the tests
swap the files between their steps: a release description, a package, a package changed after
signing). Each request is written to standard error.
"""
import http.server
import os
import ssl
import sys


def main() -> int:
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    pasta, porta, cert, key = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]

    class Tratador(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=pasta, **kwargs)

        def list_directory(self, path):
            self.send_error(404)
            return None

    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", porta), Tratador)
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.minimum_version = ssl.TLSVersion.TLSv1_2
    contexto.load_cert_chain(cert, key)
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    print("pronto", flush=True)
    try:
        servidor.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    os.umask(0o077)
    sys.exit(main())
