#!/usr/bin/env python3
"""A stand-in for the maker's update server, for tests of the update client.

It speaks HTTP/1.1 on 127.0.0.1 only (keep-alive connections, one thread per
connection), answers the release-database script, serves and sizes the files of the
download folder, takes uploads, records every request byte for byte, and misbehaves
on purpose where a fault script says so. It ends by itself after --timeout seconds.

Usage
-----
  fake_update_server.py --releases FILE --files DIR --log FILE
                        [--faults FILE] [--timeout SECONDS] [--port N]
  fake_update_server.py --self-test

  --releases FILE  the release table (format below); may be empty
  --files DIR      the download folder: HEAD and GET of "/clientes/descargas/NAME" serve
                   DIR/NAME; uploads are stored there
  --log FILE       every request as received (format below)
  --faults FILE    the fault script (format below)
  --timeout S      the server exits after S seconds (default 60), whatever is going on
  --port N         listen on port N instead of a free port chosen by the system

The first line on stdout is the port number the server listens on (then it is ready);
nothing else is written to stdout. Exit status 0 after the time-out, 2 on bad
arguments.

Paths served
------------
  POST /clientes/firmware/fwProcBIN.php    the release-database script: a form body
        (application/x-www-form-urlencoded); the reply is status 200 with a text body
        made of text records "{{key}{model}{id}{ver}{subver}{rev}{state}{file}{comment}
        {date}}" each followed by CR LF, then the message (default "Listado OK") and
        CR LF. txtAction and txtMode select what is listed or changed:
          KTF_LR  txtID1, txtID2 (hex): the records with txtID1 <= product id < txtID2
          KTF_LA  without txtMode, or txtMode=LA: every record
                  txtMode=LVF  [txtID] [txtBldModel] (hex): the matching records that are
                               not line entries (a line entry has version, sub-version
                               and revision 0)
                  txtMode=LVCR [txtID] [txtBldModel]: the matching records of state "02"
                  txtMode=LVI  the line entries
                  txtMode=LPI  the line entries, with a NUL byte after each record
                  txtMode=LR   txtRef: the record whose key is txtRef
          KTF_AM, KTF_M, KTF_LV  the record form (txtRef txtID txtBldModel txtVer
                  txtSubVer txtRev txtState txtFile txtComment txtDate): the record of
                  key txtRef is added or replaced; the reply is the message
                  "Registro guardado." (KTF_M of a missing key: "Registro inexistente.")
          KTF_D   txtRef: that record is deleted; "Registro eliminado." (or
                  "Registro inexistente.")
          anything else: "Acción desconocida." (all replies with status 200)
        Changes live in memory only.
  HEAD, GET /clientes/descargas/NAME       the file DIR/NAME (%XX escapes decoded; a
        name with "/", "\\" or a leading "." is refused with 404); 404 when missing.
        HEAD answers the Content-Length of the file and no body.
  POST /clientes/Upload2DescargasBIN.php   multipart/form-data with one part whose
        Content-Disposition names a filename: the part's bytes are stored as DIR/NAME;
        200 "Archivo recibido.".
  Anything else: 404.
Every reply carries "Content-Length" and "Connection: Keep-Alive" unless a fault
changes that; the reason phrases are the usual English ones ("OK", "Not Found"...).

Release table (--releases)
--------------------------
Text, one item a line; blank lines and lines starting with "#" are ignored.
  {{key}{model}{id}{ver}{subver}{rev}{state}{file}{comment}{date}}
      one record, exactly as the server sends it (the comment may hold balanced braces);
      model, id, ver, subver and rev are hexadecimal. An empty key is sent as it stands.
  message TEXT
      the text sent after the records of a list reply (default "Listado OK").

Request log (--log)
-------------------
Binary-safe. For every request, in the order received:
  "=== request SEQ conn CONN METHOD PATH LENGTH\\n", then the LENGTH raw bytes of the
  request (request line, headers and the Content-Length bytes of the body), then "\\n".
Bytes that come outside a request (blank lines before a request line, such as the CR LF
a client sends after a body, or an unfinished request when the peer closes) are logged
as "=== extra conn CONN LENGTH\\n" + bytes + "\\n". SEQ counts requests from 1 over the
whole run; CONN counts connections from 1. The log is flushed after every entry.

Fault script (--faults)
-----------------------
Text, one rule a line; blank lines and "#" lines are ignored:
  METHOD PATH FAULT [ARG...] [times=N]
METHOD is GET, HEAD, POST or "*"; PATH is the path as it appears in the request line
(escapes included), or a prefix ending in "*", or "*". Every rule that matches a
request and has uses left applies to it (so faults combine); times=N limits a rule to
its first N matching requests (default: every one). Faults:
  delay MS          wait MS milliseconds before answering
  slow MS           send the reply in pieces of 64 bytes, MS milliseconds apart
  cut N             announce the full body but send only its first N bytes, then close
  length TEXT       send "Content-Length: TEXT" verbatim (e.g. 12, -1, 0x10, 010,
                    99999999999) in place of the true length; the body is sent as usual
  nolength          send no Content-Length header
  chunked           send the body with "Transfer-Encoding: chunked" (no Content-Length)
  redirect URL      answer "302 Found" with "Location: URL" and an empty body
  status CODE [REASON...]   answer with this status (the body as usual)
  continue N        send N interim "HTTP/1.1 100 Continue" responses first
  headers N         add N header lines "X-Filler-i: ..." (60 characters each)
  longheader N      add one header line of exactly N characters (CR LF not counted)
  http10            status line "HTTP/1.0 ..." instead of "HTTP/1.1 ..."
  body TEXT         the body is TEXT, with \\r \\n \\0 \\\\ and \\xHH escapes
  bodysize N        the body is N bytes of a repeating pattern (huge replies)
  short N           an upload stores only its first N bytes
  close             read the request and close the connection without a reply
  never             read the request and never answer (until the time-out)
"""

import http.server
import os
import re
import socket
import socketserver
import sys
import threading
import time
import urllib.parse

SCRIPT = "/clientes/firmware/fwProcBIN.php"
UPLOAD = "/clientes/Upload2DescargasBIN.php"
FOLDER = "/clientes/descargas/"
REASONS = {100: "Continue", 200: "OK", 302: "Found", 400: "Bad Request",
           403: "Forbidden", 404: "Not Found", 500: "Internal Server Error"}


# ---------------------------------------------------------------------------
# Release records

def split_record(text):
    """The ten fields of a text record "{{f1}...{f10}}", or None."""
    t = text.strip()
    if not (t.startswith("{") and t.endswith("}")):
        return None
    inner = t[1:-1]
    fields = []
    i = 0
    while i < len(inner):
        if inner[i] != "{":
            i += 1
            continue
        depth = 0
        j = i
        while j < len(inner):
            if inner[j] == "{":
                depth += 1
            elif inner[j] == "}":
                depth -= 1
                if depth == 0:
                    break
            j += 1
        if j >= len(inner):
            return None
        fields.append(inner[i + 1:j])
        i = j + 1
    return fields if len(fields) == 10 else None


def hexval(s):
    try:
        return int(s, 16)
    except ValueError:
        return 0


class Release:
    def __init__(self, text):
        self.text = text.strip()
        f = split_record(self.text)
        if f is None:
            raise ValueError("not a release record: %r" % text)
        self.key = f[0]
        self.model, self.pid = hexval(f[1]), hexval(f[2])
        self.ver, self.sub, self.rev = hexval(f[3]), hexval(f[4]), hexval(f[5])
        self.state = f[6]

    def is_line(self):
        return self.ver == 0 and self.sub == 0 and self.rev == 0


class Database:
    def __init__(self, path):
        self.lock = threading.Lock()
        self.records = []
        self.message = "Listado OK"
        if path:
            with open(path, encoding="latin-1") as f:
                for line in f:
                    line = line.rstrip("\r\n")
                    if not line.strip() or line.startswith("#"):
                        continue
                    if line.startswith("message "):
                        self.message = line[len("message "):]
                    else:
                        self.records.append(Release(line))

    def listing(self, recs, nul=False):
        out = b""
        for r in recs:
            out += r.text.encode("latin-1") + (b"\0" if nul else b"") + b"\r\n"
        return out + self.message.encode("latin-1") + b"\r\n"

    def answer(self, form):
        """Body of the script's reply to a decoded form."""
        g = lambda k: form.get(k, "")
        action, mode = g("txtAction"), g("txtMode")
        with self.lock:
            recs = list(self.records)
            if action == "KTF_LR":
                lo, hi = hexval(g("txtID1")), hexval(g("txtID2"))
                return self.listing([r for r in recs if lo <= r.pid < hi])
            if action == "KTF_LA":
                def match(r):
                    return ((not g("txtID") or r.pid == hexval(g("txtID"))) and
                            (not g("txtBldModel") or r.model == hexval(g("txtBldModel"))))
                if mode in ("", "LA"):
                    return self.listing(recs)
                if mode == "LVF":
                    return self.listing([r for r in recs if match(r) and not r.is_line()])
                if mode == "LVCR":
                    return self.listing([r for r in recs if match(r) and r.state == "02"])
                if mode == "LVI":
                    return self.listing([r for r in recs if r.is_line()])
                if mode == "LPI":
                    return self.listing([r for r in recs if r.is_line()], nul=True)
                if mode == "LR":
                    return self.listing([r for r in recs if r.key == g("txtRef")])
            if action in ("KTF_AM", "KTF_M", "KTF_LV"):
                text = "{%s}" % "".join("{%s}" % g(k) for k in (
                    "txtRef", "txtBldModel", "txtID", "txtVer", "txtSubVer", "txtRev",
                    "txtState", "txtFile", "txtComment", "txtDate"))
                try:
                    new = Release(text)
                except ValueError:
                    return "Registro inválido.\r\n".encode("latin-1")
                old = [i for i, r in enumerate(self.records) if r.key == new.key]
                if action == "KTF_M" and not old:
                    return b"Registro inexistente.\r\n"
                if old:
                    self.records[old[0]] = new
                else:
                    self.records.append(new)
                return b"Registro guardado.\r\n"
            if action == "KTF_D":
                n = len(self.records)
                self.records = [r for r in self.records if r.key != g("txtRef")]
                return (b"Registro eliminado.\r\n" if len(self.records) < n
                        else b"Registro inexistente.\r\n")
        return "Acción desconocida.\r\n".encode("latin-1")


# ---------------------------------------------------------------------------
# Fault script

FAULTS = {"delay": 1, "slow": 1, "cut": 1, "length": 1, "nolength": 0, "chunked": 0,
          "redirect": 1, "status": -1, "continue": 1, "headers": 1, "longheader": 1,
          "http10": 0, "body": -1, "bodysize": 1, "short": 1, "close": 0, "never": 0}


def unescape(text):
    out = bytearray()
    i = 0
    while i < len(text):
        c = text[i]
        if c == "\\" and i + 1 < len(text):
            n = text[i + 1]
            if n == "x" and i + 3 < len(text):
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "0": b"\0", "\\": b"\\"}.get(n, n.encode())
            i += 2
            continue
        out += c.encode("latin-1")
        i += 1
    return bytes(out)


class Rule:
    def __init__(self, line):
        words = line.split(" ")
        words = [w for w in words if w != ""]
        self.times = None
        if words and words[-1].startswith("times="):
            self.times = int(words.pop()[6:])
        if len(words) < 3:
            raise ValueError("fault rule too short: %r" % line)
        self.method, self.path, self.fault = words[0], words[1], words[2]
        self.args = words[3:]
        need = FAULTS.get(self.fault)
        if need is None:
            raise ValueError("unknown fault %r" % self.fault)
        if need >= 0 and len(self.args) != need:
            raise ValueError("fault %s takes %d argument(s)" % (self.fault, need))
        if self.fault == "body":
            # keep blanks inside the text
            self.args = [line.split(None, 3)[3].rsplit(" times=", 1)[0]]
        self.used = 0

    def matches(self, method, path):
        if self.method not in ("*", method):
            return False
        if self.path == "*" or self.path == path:
            return True
        return self.path.endswith("*") and path.startswith(self.path[:-1])


class Faults:
    def __init__(self, path):
        self.rules = []
        self.lock = threading.Lock()
        if path:
            with open(path, encoding="latin-1") as f:
                for line in f:
                    line = line.rstrip("\r\n")
                    if line.strip() and not line.lstrip().startswith("#"):
                        self.rules.append(Rule(line))

    def take(self, method, path):
        """The faults that apply to this request: {fault: args}."""
        out = {}
        with self.lock:
            for r in self.rules:
                if r.matches(method, path) and (r.times is None or r.used < r.times):
                    r.used += 1
                    out[r.fault] = r.args
        return out


# ---------------------------------------------------------------------------
# Request log

class Log:
    def __init__(self, path):
        self.f = open(path, "wb")
        self.lock = threading.Lock()
        self.seq = 0
        self.conns = 0

    def new_conn(self):
        with self.lock:
            self.conns += 1
            return self.conns

    def request(self, conn, method, path, raw):
        with self.lock:
            self.seq += 1
            self.f.write(b"=== request %d conn %d %s %s %d\n" % (
                self.seq, conn, method.encode("latin-1"), path.encode("latin-1"),
                len(raw)))
            self.f.write(raw + b"\n")
            self.f.flush()

    def extra(self, conn, raw):
        if not raw:
            return
        with self.lock:
            self.f.write(b"=== extra conn %d %d\n" % (conn, len(raw)))
            self.f.write(raw + b"\n")
            self.f.flush()


# ---------------------------------------------------------------------------
# The server

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 30

    def setup(self):
        super().setup()
        self.conn_id = self.server.log.new_conn()

    def handle(self):
        """Serve requests on this connection until it closes or a fault ends it."""
        try:
            while not self.server.stopping and self.one_request():
                pass
        except (OSError, ValueError):
            pass

    def one_request(self):
        raw = bytearray()
        # blank lines before a request line are logged apart
        while True:
            line = self.rfile.readline(65537)
            if not line:
                return False
            if line in (b"\r\n", b"\n"):
                self.server.log.extra(self.conn_id, line)
                continue
            raw += line
            break
        if not line.endswith(b"\n"):
            self.server.log.extra(self.conn_id, bytes(raw))
            return False
        headers = {}
        while True:
            h = self.rfile.readline(65537)
            raw += h
            if not h:
                self.server.log.extra(self.conn_id, bytes(raw))
                return False
            if h in (b"\r\n", b"\n"):
                break
            name, _, value = h.decode("latin-1").partition(":")
            headers[name.strip().lower()] = value.strip()
        parts = line.decode("latin-1").split()
        method = parts[0] if parts else ""
        path = parts[1] if len(parts) > 1 else ""
        body = b""
        clen = headers.get("content-length")
        if clen is not None:
            try:
                n = int(clen)
            except ValueError:
                n = -1
            if n < 0 or n > 512 * 1024 * 1024:
                self.server.log.request(self.conn_id, method, path, bytes(raw))
                self.reply(400, b"bad length", {})
                return False
            body = self.rfile.read(n)
            raw += body
            if len(body) < n:
                self.server.log.extra(self.conn_id, bytes(raw))
                return False
        self.server.log.request(self.conn_id, method, path, bytes(raw))
        faults = self.server.faults.take(method, path)
        return self.dispatch(method, path, headers, body, faults)

    def dispatch(self, method, path, headers, body, faults):
        if "never" in faults:
            while not self.server.stopping:
                time.sleep(0.05)
            return False
        if "close" in faults:
            return False
        if "delay" in faults:
            self.wait(int(faults["delay"][0]) / 1000.0)
        status, payload, head_only = 404, b"Not Found\r\n", method == "HEAD"
        ctype = "text/html; charset=iso-8859-1"
        if method == "POST" and path == SCRIPT:
            form = dict(urllib.parse.parse_qsl(body.decode("latin-1"),
                                               keep_blank_values=True,
                                               encoding="latin-1"))
            status, payload = 200, self.server.db.answer(form)
        elif method == "POST" and path == UPLOAD:
            status, payload = self.upload(headers, body, faults)
        elif method in ("GET", "HEAD") and path.startswith(FOLDER):
            name = urllib.parse.unquote(path[len(FOLDER):], encoding="latin-1")
            full = os.path.join(self.server.files, name)
            if (name and "/" not in name and "\\" not in name and
                    not name.startswith(".") and os.path.isfile(full)):
                with open(full, "rb") as f:
                    status, payload = 200, f.read()
                ctype = "application/octet-stream"
        return self.send(status, payload, head_only, faults, ctype)

    def upload(self, headers, body, faults):
        m = re.search(r"boundary=(\S+)", headers.get("content-type", ""))
        if not m:
            return 400, b"Sin datos.\r\n"
        boundary = m.group(1).encode("latin-1")
        start = body.find(b"\r\n\r\n")
        disp = re.search(rb'filename="([^"]*)"', body[:start if start >= 0 else 0])
        end = body.rfind(b"\r\n--" + boundary)
        if start < 0 or not disp or end < start:
            return 400, b"Sin datos.\r\n"
        # the name part, as the client's own path helpers take it
        name = re.split(r"[\\:/]", disp.group(1).decode("latin-1"))[-1]
        if not name or name.startswith("."):
            return 400, b"Nombre inv\xe1lido.\r\n"
        data = body[start + 4:end]
        if "short" in faults:
            data = data[:int(faults["short"][0])]
        with open(os.path.join(self.server.files, name), "wb") as f:
            f.write(data)
        return 200, b"Archivo recibido.\r\n"

    def wait(self, seconds):
        end = time.monotonic() + seconds
        while not self.server.stopping and time.monotonic() < end:
            time.sleep(min(0.05, max(0.0, end - time.monotonic())))

    def send(self, status, payload, head_only, faults, ctype):
        if "redirect" in faults:
            status, payload = 302, b""
        if "status" in faults:
            status = int(faults["status"][0])
        reason = (" ".join(faults["status"][1:]) if "status" in faults and
                  len(faults["status"]) > 1 else REASONS.get(status, "Status"))
        if "body" in faults:
            payload = unescape(faults["body"][0])
        if "bodysize" in faults:
            n = int(faults["bodysize"][0])
            pattern = bytes(range(256))
            payload = (pattern * (n // 256 + 1))[:n]
        version = "HTTP/1.0" if "http10" in faults else "HTTP/1.1"
        out = bytearray()
        for _ in range(int(faults.get("continue", ["0"])[0])):
            out += b"HTTP/1.1 100 Continue\r\n\r\n"
        out += ("%s %d %s\r\n" % (version, status, reason)).encode("latin-1")
        lines = []
        if "redirect" in faults:
            lines.append("Location: " + faults["redirect"][0])
        lines.append("Content-Type: " + ctype)
        for i in range(int(faults.get("headers", ["0"])[0])):
            lines.append(("X-Filler-%d: " % i).ljust(60, "x"))
        if "longheader" in faults:
            n = int(faults["longheader"][0])
            lines.append(("X-Long: " + "y" * n)[:n])
        if "chunked" in faults:
            lines.append("Transfer-Encoding: chunked")
        elif "length" in faults:
            lines.append("Content-Length: " + faults["length"][0])
        elif "nolength" not in faults:
            lines.append("Content-Length: %d" % len(payload))
        lines.append("Connection: Keep-Alive")
        for line in lines:
            out += line.encode("latin-1") + b"\r\n"
        out += b"\r\n"
        keep = True
        if not head_only:
            if "chunked" in faults:
                for i in range(0, len(payload), 100):
                    piece = payload[i:i + 100]
                    out += b"%X\r\n" % len(piece) + piece + b"\r\n"
                out += b"0\r\n\r\n"
            elif "cut" in faults:
                out += payload[:int(faults["cut"][0])]
                keep = False
            else:
                out += payload
        if "slow" in faults:
            gap = int(faults["slow"][0]) / 1000.0
            for i in range(0, len(out), 64):
                if self.server.stopping:
                    return False
                self.wfile.write(out[i:i + 64])
                self.wfile.flush()
                self.wait(gap)
        else:
            self.wfile.write(out)
            self.wfile.flush()
        if not keep:
            try:
                self.connection.shutdown(socket.SHUT_WR)
            except OSError:
                pass
        return keep


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, db, files, log, faults):
        self.db, self.files, self.log, self.faults = db, files, log, faults
        self.stopping = False
        super().__init__(("127.0.0.1", port), Handler)

    def server_bind(self):
        # no name look-up of the address (HTTPServer would ask for its FQDN)
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def serve(args):
    opts = {"--releases": None, "--files": None, "--log": None, "--faults": None,
            "--timeout": "60", "--port": "0"}
    i = 0
    while i < len(args):
        if args[i] not in opts or i + 1 >= len(args):
            sys.stderr.write(__doc__)
            return 2
        opts[args[i]] = args[i + 1]
        i += 2
    if not opts["--files"] or not opts["--log"] or opts["--releases"] is None:
        sys.stderr.write(__doc__)
        return 2
    try:
        timeout = float(opts["--timeout"])
        port = int(opts["--port"])
        db = Database(opts["--releases"])
        faults = Faults(opts["--faults"])
    except (ValueError, OSError) as e:
        sys.stderr.write("fake_update_server: %s\n" % e)
        return 2
    server = Server(port, db, opts["--files"], Log(opts["--log"]), faults)
    sys.stdout.write("%d\n" % server.server_address[1])
    sys.stdout.flush()
    t = threading.Thread(target=server.serve_forever, kwargs={"poll_interval": 0.05},
                         daemon=True)
    t.start()
    time.sleep(max(0.0, timeout))
    server.stopping = True
    server.shutdown()
    server.server_close()
    return 0


# ---------------------------------------------------------------------------
# Self-test: a run against a real socket.

def self_test():
    import subprocess
    import tempfile
    fails = []

    def check(cond, what):
        if not cond:
            fails.append(what)

    with tempfile.TemporaryDirectory() as tmp:
        files = os.path.join(tmp, "files")
        os.mkdir(files)
        with open(os.path.join(files, "telrn041201I.exe"), "wb") as f:
            f.write(bytes(range(256)) * 6)
        for name in ("c.exe", "h.exe", "k.exe"):
            with open(os.path.join(files, name), "wb") as f:
                f.write(bytes(range(256)) * 6)
        with open(os.path.join(files, "a b.exe"), "wb") as f:
            f.write(b"blank")
        rel = os.path.join(tmp, "releases.txt")
        with open(rel, "w", encoding="latin-1") as f:
            f.write("# two releases of product 514 and one of 7\n"
                    "{{00202000001040C010}{000001}{0202}{04}{0C}{01}{02}"
                    "{telrn041201I.exe}{hello {x}}{2008-5-3 10:20:30}}\n"
                    "{{K2}{000001}{0202}{04}{0D}{00}{01}{telrn041300I.exe}{c}"
                    "{2009-1-2 3:4:5}}\n"
                    "{{K3}{000002}{0007}{00}{00}{00}{00}{line.exe}{}{2009-1-2 3:4:5}}\n")
        flt = os.path.join(tmp, "faults.txt")
        with open(flt, "w") as f:
            f.write("HEAD /clientes/descargas/telrn041201I.exe length 0x10 times=1\n"
                    "GET /clientes/descargas/c.exe continue 3 times=1\n"
                    "GET /clientes/descargas/h.exe http10 times=1\n"
                    "GET /clientes/descargas/k* cut 10 times=1\n"
                    "* /slow slow 5\n"
                    "* /never never\n"
                    "GET /body body {{A}}\\0x\\r\\n times=1\n")
        log = os.path.join(tmp, "log.bin")
        p = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--releases", rel,
                              "--files", files, "--log", log, "--faults", flt,
                              "--timeout", "20"], stdout=subprocess.PIPE)
        try:
            port = int(p.stdout.readline())

            def exchange(req, keep=False, timeout=5.0):
                s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
                s.sendall(req)
                data = b""
                try:
                    while True:
                        d = s.recv(65536)
                        if not d:
                            break
                        data += d
                        final = data
                        while final.startswith(b"HTTP/1.1 100 Continue\r\n\r\n"):
                            final = final[25:]
                        if keep and b"\r\n\r\n" in final:
                            head, _, rest = final.partition(b"\r\n\r\n")
                            m = re.search(rb"Content-Length: (\d+)", head)
                            if m and (req.startswith(b"HEAD") or
                                      len(rest) >= int(m.group(1))):
                                break
                except socket.timeout:
                    data += b"<timeout>"
                s.close()
                return data

            def head(path):
                return ("HEAD %s HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "Connection: Keep-Alive\r\n\r\n" % path).encode()

            def get(path):
                return head(path).replace(b"HEAD", b"GET", 1)

            def post(path, body, ctype="application/x-www-form-urlencoded"):
                return ("POST %s HTTP/1.1\r\nAccept: */*\r\nContent-Type: %s\r\n"
                        "Host: 127.0.0.1\r\nContent-Length: %d\r\n"
                        "Connection: Keep-Alive\r\n\r\n" % (path, ctype, len(body))
                        ).encode() + body + b"\r\n"

            r = exchange(head("/clientes/descargas/telrn041201I.exe"), keep=True)
            check(b"Content-Length: 0x10\r\n" in r, "length fault: %r" % r)
            r = exchange(head("/clientes/descargas/telrn041201I.exe"), keep=True)
            check(r.startswith(b"HTTP/1.1 200 OK") and b"Content-Length: 1536" in r
                  and r.endswith(b"\r\n\r\n"), "HEAD: %r" % r)
            r = exchange(get("/clientes/descargas/c.exe"), keep=True)
            check(r.count(b"HTTP/1.1 100 Continue\r\n\r\n") == 3 and
                  r.endswith(bytes(range(256)) * 6), "continue")
            r = exchange(get("/clientes/descargas/h.exe"), keep=True)
            check(r.startswith(b"HTTP/1.0 200 OK"), "http10")
            r = exchange(get("/clientes/descargas/k.exe"))
            check(r.endswith(b"\r\n\r\n" + bytes(range(10))), "cut: %r" % r[-20:])
            r = exchange(head("/clientes/descargas/a%20b.exe"), keep=True)
            check(b"Content-Length: 5" in r, "escaped blank")
            r = exchange(head("/clientes/descargas/..%2Ffaults.txt"), keep=True)
            check(r.startswith(b"HTTP/1.1 404"), "no way out of the folder")
            r = exchange(post(SCRIPT, b"txtAction=KTF_LR&txtID1=0202&txtID2=0203"),
                         keep=True)
            body = r.partition(b"\r\n\r\n")[2]
            check(body.count(b"}}\r\n") == 2 and body.endswith(b"Listado OK\r\n"),
                  "list: %r" % body)
            r = exchange(post(SCRIPT, b"txtAction=KTF_LA&txtMode=LPI"), keep=True)
            check(b"{line.exe}{}{2009-1-2 3:4:5}}\0\r\n" in r, "LPI")
            data = b"\x00\x01upload\xff" * 10
            bnd = "---------------------------307301822032128"
            mp = ("--%s\r\nContent-Disposition: form-data; name=\"attach1\"; "
                  "filename=\"up.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n"
                  % bnd).encode() + data + ("\r\n--%s--\r\n" % bnd).encode()
            r = exchange(post(UPLOAD, mp, "multipart/form-data; boundary=" + bnd),
                         keep=True)
            check(r.startswith(b"HTTP/1.1 200"), "upload reply")
            with open(os.path.join(files, "up.bin"), "rb") as f:
                check(f.read() == data, "upload stored")
            r = exchange(get("/body"), keep=True)
            check(r.endswith(b"{{A}}\0x\r\n"), "body fault: %r" % r)
            t0 = time.monotonic()
            r = exchange(get("/slow"), keep=True)
            check(time.monotonic() - t0 > 0.005 and r.startswith(b"HTTP/1.1 404"), "slow")
            r = exchange(get("/never"), timeout=0.5)
            check(r == b"<timeout>", "never")
            form = ("txtRef=NEW&txtID=0202&txtBldModel=000001&txtVer=05&txtSubVer=00&"
                    "txtRev=00&txtState=01&txtFile=x.exe&txtComment=a+b&"
                    "txtDate=2026-1-2+3%3A4%3A5&txtAction=KTF_AM").encode()
            exchange(post(SCRIPT, form), keep=True)
            r = exchange(post(SCRIPT, b"txtAction=KTF_LA&txtMode=LR&txtRef=NEW"),
                         keep=True)
            check(b"{{NEW}{000001}{0202}{05}{00}{00}{01}{x.exe}{a b}{2026-1-2 3:4:5}}"
                  in r, "added record: %r" % r)
            time.sleep(0.2)
            with open(log, "rb") as f:
                lg = f.read()
            first = head("/clientes/descargas/telrn041201I.exe")
            check(lg.startswith(b"=== request 1 conn 1 HEAD "
                                b"/clientes/descargas/telrn041201I.exe %d\n" % len(first)
                                + first + b"\n=== request 2 conn 2 "),
                  "log: %r" % lg[:120])
            check(b"=== extra conn" in lg and b"txtAction=KTF_LR&txtID1=0202&txtID2=0203\n"
                  in lg, "log of a post and its trailing CR LF")
        finally:
            p.kill()
            p.wait()
    for f in fails:
        print("FAIL", f)
    print("self-test: %s" % ("ok" if not fails else "%d failures" % len(fails)))
    return 0 if not fails else 1


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    return serve(argv[1:])


if __name__ == "__main__":
    sys.exit(main(sys.argv))
