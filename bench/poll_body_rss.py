#!/usr/bin/env python3
"""The memory a large poll answer takes in the real program: the built `dovrik` is driven through a small stand-in
for the dovrik server in this (other) process, and its peak RSS (VmHWM of /proc/<pid>/status) is read once the
act's answer has come back. Each case runs in a fresh program, so no case inherits another's peak.

Cases: a 100 MiB text in an argument that the act never reads (ComputerFiles), a 200 MB ComputerWriteFile with the
long text before the act's other argument and after it, and a 200 MB text in the argument other act kinds read: a PDF
edit's field value (on a small PDF of the granted folder), a control's value (AppAct), a reload's bytes
(ComputerReload), a details change (ComputerEditFile with `set`) and a coding run's prompt (CodeRun). Each prints the
peak's growth over the RSS before the poll, divided by the poll body's size; the target is 2x.

Run from the project's root after a build: python3 bench/poll_body_rss.py; DOVRIK_BUILD names the build folder
(default build/). Exits 1 when a case fails or is over the target."""
import json, os, re, shutil, signal, subprocess, sys, tempfile, threading, time, urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

BUILD = os.environ.get("DOVRIK_BUILD", "build")
TARGET = 2.0


def program_binary():
    path = os.path.abspath(os.path.join(BUILD, "dovrik"))
    if not os.access(path, os.X_OK):
        sys.exit(f"no built program at {path}: build first (scripts/build)")
    return path


class Server:
    """Long polls hand out the queued answers (bytes, sent as they are); act answers are recorded."""

    def __init__(self):
        self.lock = threading.Condition()
        self.queue = []
        self.polls = 0
        self.replies = {}
        outer = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def send(self, data):
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def do_GET(self):
                if urllib.parse.urlsplit(self.path).path != "/api/executor/acts":
                    self.send_response(404)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                with outer.lock:
                    outer.polls += 1
                    outer.lock.notify_all()
                    end = time.time() + 1.0
                    while not outer.queue and time.time() < end:
                        outer.lock.wait(end - time.time())
                    data = outer.queue.pop(0) if outer.queue else b'{"acts":[]}'
                self.send(data)

            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length") or 0))
                m = re.fullmatch(r"/api/executor/acts/([^/?]+)", urllib.parse.urlsplit(self.path).path)
                with outer.lock:
                    if m:
                        outer.replies[urllib.parse.unquote(m.group(1))] = json.loads(body)
                    outer.lock.notify_all()
                self.send(b"{}")

        class Quiet(ThreadingHTTPServer):
            daemon_threads = True

            def handle_error(self, request, client_address):
                pass

        self.httpd = Quiet(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}"
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def wait(self, test, timeout):
        end = time.time() + timeout
        with self.lock:
            while not test() and time.time() < end:
                self.lock.wait(max(0.0, end - time.time()))
            return test()

    def close(self):
        self.httpd.shutdown()


class Program:
    """The program in a throw-away home, paired with the server and granted ~/Docs."""

    def __init__(self, binary, server):
        self.home = tempfile.mkdtemp(prefix="dovrik-rss-")
        self.env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=f"{self.home}/.config",
                        XDG_DATA_HOME=f"{self.home}/.local/share", XDG_RUNTIME_DIR=f"{self.home}/.run",
                        COMPUTERNAME="BENCH-PC")
        for k in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"):
            self.env.pop(k, None)
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        os.makedirs(f"{self.home}/Docs")
        with open(f"{self.home}/Docs/form.pdf", "wb") as f:
            f.write(small_pdf())
        self.binary, self.proc = binary, None
        self.start()
        settings = f"{self.home}/.config/com.dovrik.desktop/computer.json"
        end = time.time() + 10
        while not os.path.exists(settings) and time.time() < end:
            time.sleep(0.05)
        self.stop()
        conf = json.load(open(settings))
        conf.update(enabled=True, folders=[os.path.realpath(f"{self.home}/Docs")],
                    pairing={"token": "dv_bench", "api": server.url, "user": "00000000-0000-4000-8000-000000000000"})
        json.dump(conf, open(settings, "w"), indent=2)
        self.start()

    def start(self):
        self.log = open(f"{self.home}/.output.log", "ab")
        self.proc = subprocess.Popen([self.binary], env=self.env, cwd=self.home, stdin=subprocess.DEVNULL,
                                     stdout=self.log, stderr=self.log)

    def status(self, field):
        for line in open(f"/proc/{self.proc.pid}/status"):
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
        return 0

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.home, ignore_errors=True)


def small_pdf():
    """One empty page."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>"]
    out = bytearray(b"%PDF-1.4\n")
    offsets = []
    for i, o in enumerate(objs, 1):
        offsets.append(len(out))
        out += f"{i} 0 obj\n{o}\nendobj\n".encode()
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    out += b"".join(f"{o:010d} 00000 n \n".encode() for o in offsets)
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def measure(binary, label, name, arguments):
    server = Server()
    program = Program(binary, server)
    try:
        # A running program has polled a few times before: its client and workers are set up.
        if not server.wait(lambda: server.polls >= 3, 30):
            return label, None, "the program did not poll"
        before = program.status("VmRSS")
        body = json.dumps({"acts": [{"call_id": "big-1", "nonce": "n-1", "name": name, "arguments": arguments}]},
                          separators=(",", ":")).encode()
        with server.lock:
            server.queue.append(body)
            server.lock.notify_all()
        if not server.wait(lambda: "big-1" in server.replies, 300):
            return label, None, "no answer came back"
        result = server.replies["big-1"].get("result", {})
        peak = program.status("VmHWM")
        return label, (peak - before) / len(body), (result.get("receipt") or "")[:70]
    finally:
        program.close()
        server.close()


def main():
    binary = program_binary()
    unread, text = "x" * (100 << 20), "w" * 200_000_000
    results = [
        measure(binary, "100 MiB argument the act never reads, first", "ComputerFiles",
                {"unread": unread, "path": "~/Docs"}),
        measure(binary, "100 MiB argument the act never reads, last", "ComputerFiles",
                {"path": "~/Docs", "unread": unread}),
        measure(binary, "200 MB ComputerWriteFile, text first", "ComputerWriteFile",
                {"text": text, "path": "~/Docs/first.txt"}),
        measure(binary, "200 MB ComputerWriteFile, text last", "ComputerWriteFile",
                {"path": "~/Docs/last.txt", "text": text}),
        measure(binary, "200 MB PDF edit field value", "ComputerEditFile",
                {"path": "~/Docs/form.pdf", "edits": [{"op": "field", "name": "Name", "value": text}]}),
        measure(binary, "200 MB AppAct value", "AppAct",
                {"app": "Text Editor", "ref": "e1", "action": "type", "value": text}),
        measure(binary, "200 MB ComputerReload bytes", "ComputerReload",
                {"path": "~/Docs/form.pdf", "bytes": text, "workspace": "w1"}),
        measure(binary, "200 MB ComputerEditFile set", "ComputerEditFile",
                {"path": "~/Docs/form.pdf", "set": {"title": text}}),
        measure(binary, "200 MB CodeRun prompt", "CodeRun", {"prompt": text, "folder": "~/Docs"}),
    ]
    failed = False
    for label, ratio, receipt in results:
        if ratio is None:
            print(f"{label}: FAILED, {receipt}")
            failed = True
        else:
            over = ratio > TARGET
            failed |= over
            print(f"{label}: peak RSS over body {ratio:.2f}x (target <= {TARGET}x){' OVER' if over else ''}"
                  f" | answer: {receipt}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
