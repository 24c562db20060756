#!/usr/bin/env python3
"""The workspace folders measured from outside: the built `dovrik` runs in its own process against a stand-in for
the dovrik server in this one, its workspace folder mounted for real (FUSE). Each figure is the median of
interleaved pairs (the program / the command a user would run against the same server), measured in one run:

- first pull of 10,000 placeholders (from the listing's request to the last placeholder shown) / the listing fetched by
  curl and the same 10,000 files laid in a local folder (<= 1.5x);
- reading the 10,000 small files through the mount (`cat` of each) / one curl fetching them on one connection
  (<= 1.5x);
- push of 1,000 changed files (from the first upload's arrival to the last one's answer) / the same 1,000 PUTs by
  one curl on one connection (<= 1.5x);
- reading a hydrated 256 MiB file through the mount / the backing file, both cached (reported).

Each round runs a fresh program in a throw-away home, so every pull starts from an empty folder.
Debian packages: curl fuse3 coreutils findutils. Run from the project's root after a build:
python3 bench/workspace_speed.py; DOVRIK_BUILD names the build folder (default build/). Runs in about 2-4 minutes.
Exits 1 when a figure with a target is over it."""
import json, os, shutil, signal, statistics, subprocess, sys, tempfile, threading, time, urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "shared", "tools"))
from harness import Server, fail  # noqa: E402

FILES = 10_000
PER_FOLDER = 100
CHANGED = 1_000
BIG = 256 << 20
ROUNDS = int(os.environ.get("WORKSPACE_SPEED_ROUNDS", "5"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from built_program import program_binary  # noqa: E402

T0 = time.time()


def file_path(i):
    return f"part{i // PER_FOLDER:03d}/f{i:05d}.txt"


def content(i, version=0):
    return f"file {i} version {version}\n".encode() * 8


class WorkspaceServer(Server):
    """The harness's server with the workspace routes: the listing (with its tag), each file's data, uploads."""

    def __init__(self):
        super().__init__(hold=1.0)
        self.data = {}       # workspace path -> bytes
        self.bytes_tag = {}  # workspace path -> content tag
        self.tag = "t1"
        self.listing_at = None
        self.puts = []       # (arrived, answered)
        self.big = os.urandom(1 << 20) * (BIG >> 20)
        for i in range(FILES):
            p = file_path(i)
            self.data[p] = content(i)
            self.bytes_tag[p] = f"b{i}-0"
        self.data["big.bin"] = self.big
        self.bytes_tag["big.bin"] = "big-0"
        items = [{"id": f"d{k}", "path": f"part{k:03d}", "folder": True} for k in range(FILES // PER_FOLDER)]
        items += [self._item(p) for p in self.data]
        self.listing = json.dumps({"tag": self.tag, "items": items}).encode()
        r = self.routes
        r[("GET", "/api/executor/workspaces")] = lambda q, h, b: (
            200, {"workspaces": [{"id": "w1", "name": "Bench", "role": "editor"}]}, {})
        r[("GET", "/api/executor/files")] = self._files
        r[("GET", "/api/executor/file")] = self._file
        r[("PUT", "/api/executor/file")] = self._put
        r[("POST", "/api/executor/file")] = lambda q, h, b: (409, {"error": {"message": "taken"}}, {})

    def _item(self, p):
        return {"id": "id-" + p, "path": p, "folder": False, "bytes": self.bytes_tag[p], "size": len(self.data[p]),
                "modified": "2024-03-05T14:30:00Z"}

    def _files(self, q, h, b):
        if self.listing_at is None:
            self.listing_at = time.perf_counter()
        if h.get("If-None-Match") == f'"{self.tag}"':
            return 304, b"", {}
        return 200, self.listing, {}

    def _file(self, q, h, b):
        p = urllib.parse.parse_qs(q).get("path", [""])[0]
        data = self.data.get(p)
        if data is None:
            return 404, {"error": {"message": "no such file"}}, {}
        return 200, data, {"Content-Type": "application/octet-stream"}

    def _put(self, q, h, b):
        arrived = time.perf_counter()
        p = urllib.parse.parse_qs(q).get("path", [""])[0]
        answer = {"item": {"id": "id-" + p, "path": p, "folder": False, "bytes": f"{p}-{len(self.puts)}",
                           "size": len(b), "modified": "2024-03-05T14:31:00Z"}, "beside": False}
        self.puts.append((arrived, time.perf_counter()))
        return 200, answer, {}


def run(cmd, **kw):
    t0 = time.perf_counter()
    r = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, **kw)
    t = time.perf_counter() - t0
    if r.returncode:
        fail(f"{cmd[0]} failed: {r.stderr.decode(errors='replace').strip()[-200:]}")
    return t


def in_order(ours_first, ours, theirs):
    """Both times, the program's first or the anchor's first, so that the pairs interleave."""
    if ours_first:
        a = ours()
        return a, theirs()
    b = theirs()
    return ours(), b


def wait_for(what, timeout, step=0.01):
    end = time.time() + timeout
    while time.time() < end:
        got = what()
        if got:
            return got
        time.sleep(step)
    return None


class Round:
    """One program with a fresh home, paired with the server, its workspace folder mounted."""

    def __init__(self, binary, srv):
        self.srv = srv
        self.home = tempfile.mkdtemp(prefix="workspace-speed-")
        cfg = os.path.join(self.home, ".config", "com.dovrik.desktop")
        os.makedirs(cfg)
        with open(os.path.join(cfg, "computer.json"), "w") as f:
            json.dump({"schema": 1, "enabled": True, "folders": [], "never_apps": [], "machine":
                       "7d9c2b0e-4a51-4c8e-9f0a-2b6d1e3c5a77",
                       "pairing": {"token": "dk_test", "api": srv.url, "user": "ana"}}, f)
        self.place_file = os.path.join(cfg, "places", "w1.json")
        self.folder = os.path.join(self.home, "dovrik", "Bench")
        env = dict(os.environ, HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                   XDG_DATA_HOME=os.path.join(self.home, ".local/share"), XDG_RUNTIME_DIR=os.path.join(self.home, ".run"),
                   COMPUTERNAME="BENCH-PC")
        for k in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(k, None)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        self.log = open(os.path.join(self.home, "program.log"), "wb")
        srv.listing_at = None
        self.proc = subprocess.Popen([binary], env=env, cwd=self.home, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log)

    def output(self):
        self.log.flush()
        return open(os.path.join(self.home, "program.log"), errors="replace").read()[-600:]

    def pulled(self):
        """Seconds from the listing's request to the last placeholder (in path order) showing in the folder; then
        waits, untimed, for the cycle to end with the place file saved."""
        last = os.path.join(self.folder, max(file_path(i) for i in range(FILES)))
        done = wait_for(lambda: os.path.exists(last) and time.perf_counter(), 180, 0.005)
        if not done or self.srv.listing_at is None:
            fail("the first pull did not end: " + self.output())

        def saved():
            try:
                with open(self.place_file) as f:
                    return '"tag":"t1"' in f.read(64)
            except OSError:
                return False
        if not wait_for(saved, 60):
            fail("the first cycle did not save its place file: " + self.output())
        return done - self.srv.listing_at

    def backing(self):
        for root, _, files in os.walk(self.home):
            if "roots.json" in files:
                roots = json.load(open(os.path.join(root, "roots.json")))["roots"]
                return os.path.join(root, roots[0]["backing"])
        fail("no roots.json in the program's home")

    def close(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        subprocess.run(["umount", "-l", self.folder], stderr=subprocess.DEVNULL)
        shutil.rmtree(self.home, ignore_errors=True)


def curl_config(path, lines):
    with open(path, "w") as f:
        f.write('header = "Authorization: Bearer dk_test"\nheader = "X-Workspace-Id: w1"\nsilent\n')
        f.write("".join(lines))


def main():
    binary = program_binary()
    if not shutil.which("curl"):
        fail("setup: no curl (Debian curl)")
    if not os.access("/dev/fuse", os.R_OK | os.W_OK):
        fail("setup: no /dev/fuse here")
    srv = WorkspaceServer()
    work = tempfile.mkdtemp(prefix="workspace-anchor-")
    base = f"{srv.url}/api/executor"
    names = [file_path(i) for i in range(FILES)]
    fetch_cfg = os.path.join(work, "fetch.cfg")
    curl_config(fetch_cfg, [f'url = "{base}/file?path={urllib.parse.quote(p, safe="")}"\noutput = "/dev/null"\n'
                            for p in names])
    changed = [names[i] for i in range(0, FILES, FILES // CHANGED)]
    up = os.path.join(work, "up")
    for p in changed:
        os.makedirs(os.path.dirname(os.path.join(up, p)), exist_ok=True)
        with open(os.path.join(up, p), "wb") as f:
            f.write(content(0, 1))
    put_cfg = os.path.join(work, "put.cfg")
    curl_config(put_cfg, [f'upload-file = "{os.path.join(up, p)}"\nurl = "{base}/file?path='
                          f'{urllib.parse.quote(p, safe="")}&expected_bytes=x&file_browser=true"\noutput = "/dev/null"\n'
                          for p in changed])
    listing_out = os.path.join(work, "listing.json")
    # The reader of the mount: `cat` over every file, the list handed in by xargs, as a member's program would.
    list_file = os.path.join(work, "names")

    laid = os.path.join(work, "laid")

    def anchor_pull():
        t = run(["curl", "-s", "-o", listing_out, "-H", "Authorization: Bearer dk_test", "-H", "X-Workspace-Id: w1",
                 f"{base}/files"])
        t0 = time.perf_counter()
        items = json.load(open(listing_out))["items"]
        for item in items:
            at = os.path.join(laid, item["path"])
            if item["folder"]:
                os.makedirs(at, exist_ok=True)
            else:
                os.makedirs(os.path.dirname(at), exist_ok=True)
                with open(at, "wb") as f:
                    f.truncate(item["size"])
        t += time.perf_counter() - t0
        shutil.rmtree(laid)
        return t

    figures = {"pull": [], "read": [], "push": [], "big": []}
    for n in range(ROUNDS + 1):
        # 1. the first pull; the program starts after the anchor's files are gone again, so neither disturbs the other
        order = n % 2 == 0
        if not order:
            theirs = anchor_pull()
        r = Round(binary, srv)
        try:
            ours = r.pulled()
            if order:
                theirs = anchor_pull()
            pull = ours / theirs
            times = [f"pull {ours:.3f}/{theirs:.3f}s"]
            # 2. reading every small file through the mount
            with open(list_file, "w") as f:
                f.write("\0".join(os.path.join(r.folder, p) for p in names))

            def ours_read():
                return run(["xargs", "-0", "-a", list_file, "cat"])
            ours, theirs = in_order(order, ours_read, lambda: run(["curl", "-K", fetch_cfg]))
            read = ours / theirs
            times.append(f"read {ours:.3f}/{theirs:.3f}s")
            # 3. a push of 1,000 changed files
            srv.puts.clear()

            def ours_push():
                # Written a minute ago as far as the program can tell, so that one push takes them all rather than
                # holding the last ones back for its settle time.
                past = time.time() - 60
                for p in changed:
                    with open(os.path.join(r.folder, p), "r+b") as f:
                        f.write(content(0, 1))
                    os.utime(os.path.join(r.folder, p), (past, past))
                if not wait_for(lambda: len(srv.puts) >= CHANGED, 180, 0.02):
                    fail(f"the push sent {len(srv.puts)} of {CHANGED} files: " + r.output())
                time.sleep(0.2)
                return srv.puts[-1][1] - srv.puts[0][0]
            ours, theirs = in_order(order, ours_push, lambda: run(["curl", "-K", put_cfg]))
            push = ours / theirs
            times.append(f"push {ours:.3f}/{theirs:.3f}s")
            # 4. the hydrated 256 MiB file, cached, through the mount and from the backing folder
            big = os.path.join(r.folder, "big.bin")
            run(["cat", big])
            backing_big = os.path.join(r.backing(), "big.bin")
            for _ in range(2):
                run(["cat", big])
                run(["cat", backing_big])
            mine = [run(["cat", big]) for _ in range(3)]
            back = [run(["cat", backing_big]) for _ in range(3)]
            cached = statistics.median(mine) / statistics.median(back)
            if n > 0:  # the first round warms the machine up
                figures["pull"].append(pull)
                figures["read"].append(read)
                figures["push"].append(push)
                figures["big"].append(cached)
            times.append(f"big {statistics.median(mine):.3f}/{statistics.median(back):.3f}s")
            print(f"round {n}: pull {pull:.2f}x read {read:.2f}x push {push:.2f}x big {cached:.2f}x | "
                  + " ".join(times), flush=True)
        finally:
            r.close()
    srv.close()
    shutil.rmtree(work, ignore_errors=True)
    results = [("first pull of 10,000 placeholders / curl listing + files laid", figures["pull"], 1.5),
               ("reading 10,000 small files through the mount / one curl on one connection", figures["read"], 1.5),
               ("push of 1,000 changed files / 1,000 PUTs by one curl", figures["push"], 1.5),
               ("FUSE read of a hydrated 256 MiB file / the backing file, cached", figures["big"], None)]
    load = open("/proc/loadavg").read().split()[0]
    over = []
    for label, values, target in results:
        m = statistics.median(values)
        print(f"{label}: {m:.2f}x" + (f" (<= {target})" if target else " (reported)"))
        if target and m > target:
            over.append(label)
    print(f"load {load} | {time.time() - T0:.0f} s | " + ("FAIL over target: " + "; ".join(over) if over else
                                                          "all within targets"))
    sys.exit(1 if over else 0)


if __name__ == "__main__":
    main()
