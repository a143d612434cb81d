#!/usr/bin/env python3
"""A small local endpoint for the service's status reports, used by scripts/demo.

Usage: report-listener.py RECORD_FILE PORT_FILE

Listens on 127.0.0.1 at a free port, writes that port to PORT_FILE, and for every POST appends one
line of JSON to RECORD_FILE: the request path and the fields of the multipart form
(codigoLicenca, cnpjCliente, data, hora, status, mensagem). Answers 200 to everything. Runs until
it is killed.
"""

import email.parser
import email.policy
import json
import os
import sys
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def campos_multipart(content_type, body):
    """The form fields of a multipart/form-data body, name -> text."""
    mensagem = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("latin-1") + b"\r\n\r\n" + body)
    campos = {}
    if not mensagem.is_multipart():
        return campos
    for parte in mensagem.iter_parts():
        nome = parte.get_param("name", header="content-disposition")
        if nome is None:
            continue
        bruto = parte.get_payload(decode=True) or b""
        charset = parte.get_content_charset() or "utf-8"
        campos[nome] = bruto.decode(charset, errors="replace")
    return campos


class Receptor(BaseHTTPRequestHandler):
    arquivo = None
    protocol_version = "HTTP/1.1"  # answers "Expect: 100-continue" at once

    def do_POST(self):
        corpo = self.ler_corpo()
        registro = {"path": self.path}
        registro.update(campos_multipart(self.headers.get("Content-Type", ""), corpo))
        with open(self.arquivo, "a", encoding="utf-8") as f:
            f.write(json.dumps(registro, ensure_ascii=False) + "\n")
        resposta = b"OK"
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(resposta)))
        self.end_headers()
        self.wfile.write(resposta)

    def ler_corpo(self):
        if "chunked" in self.headers.get("Transfer-Encoding", "").lower():
            corpo = b""
            while True:
                tamanho = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if tamanho == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return corpo
                corpo += self.rfile.read(tamanho)
                self.rfile.readline()
        return self.rfile.read(int(self.headers.get("Content-Length") or 0))

    def log_message(self, *args):
        pass  # quiet: the record file is the output


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: report-listener.py RECORD_FILE PORT_FILE")
    Receptor.arquivo = sys.argv[1]
    servidor = ThreadingHTTPServer(("127.0.0.1", 0), Receptor)
    with open(sys.argv[2] + ".tmp", "w") as f:
        f.write(str(servidor.server_address[1]))
    os.replace(sys.argv[2] + ".tmp", sys.argv[2])
    servidor.serve_forever()


if __name__ == "__main__":
    main()
