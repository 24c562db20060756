#!/usr/bin/env python3
"""Where a 1 MiB ComputerWriteFile's time goes, measured from outside: the built `dovrik` against a small Python
client of the same stand-in server that long-polls, takes the same act, does the same disk work (a new temporary
file, the bytes, its sync, the rename, the folder's sync, the SHA-256) and posts its reply. Both pay the stand-in
server's own cost of handing over a 1 MiB act, which `dd` (the anchor of ../shared/tools/road_speed.py's write
row) does not, so this ratio is the program's own share. A report beside that row, no target of its own.

Each figure the median of interleaved pairs after one warm-up of each. Run from the project's root after a build:
python3 bench/write_delivery.py; DOVRIK_BUILD names the build folder (default build/). About 20 seconds."""
import hashlib, http.client, json, os, statistics, subprocess, sys, tempfile, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from built_program import Drained, harness, program_binary  # noqa: E402
Server, act, fail = harness.Server, harness.act, harness.fail

PAIRS = 15
TEXT = "w" * (1 << 20)


def python_client(srv, folder, stop):
    """Long-polls `srv` and answers each write as the program would, without its checks and records."""
    c = http.client.HTTPConnection("127.0.0.1", srv.port)
    while not stop.is_set():
        c.request("GET", "/api/executor/acts?enabled=true")
        answer = json.loads(c.getresponse().read() or b"{}")
        for a in answer.get("acts", []):
            text = a["arguments"]["text"].encode()
            name = os.path.basename(a["arguments"]["path"])
            temporary = os.path.join(folder, "." + name + ".tmp")
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, text)
            os.fsync(fd)
            os.close(fd)
            os.rename(temporary, os.path.join(folder, name))
            d = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            os.fsync(d)
            os.close(d)
            result = {"success": True, "sha256": hashlib.sha256(text).hexdigest()}
            c.request("POST", f"/api/executor/acts/{a['call_id']}",
                      body=json.dumps({"nonce": a["nonce"], "result": result}),
                      headers={"Content-Type": "application/json"})
            c.getresponse().read()


def timed(srv, cid, name, **args):
    t0 = time.perf_counter()
    srv.hand(act(cid, name, **args))
    reply = srv.wait_reply(cid, timeout=60)
    if reply is None:
        fail(f"{name} {cid} got no answer in 60 s")
    result = reply.get("result", reply)
    if not result.get("success"):
        fail(f"{name} {cid} failed: {str(result)[:200]}")
    return time.perf_counter() - t0


def main():
    work = tempfile.mkdtemp(prefix="write-delivery-")
    ours_srv, their_srv = Server(), Server()
    program = Drained(program_binary())
    stop = threading.Event()
    try:
        docs = os.path.realpath(os.path.join(program.home, "Docs"))
        os.makedirs(docs)
        program.pair(ours_srv, [docs])
        end = time.time() + 20
        while not ours_srv.polls() and time.time() < end:
            time.sleep(0.01)
        time.sleep(0.3)
        threading.Thread(target=python_client, args=(their_srv, work, stop), daemon=True).start()
        n = [0]

        def ours():
            n[0] += 1
            return timed(ours_srv, f"o{n[0]}", "ComputerWriteFile", path=f"~/Docs/w{n[0]}.txt", text=TEXT)

        def theirs():
            n[0] += 1
            return timed(their_srv, f"t{n[0]}", "ComputerWriteFile", path=f"~/Docs/w{n[0]}.txt", text=TEXT)

        ours()
        theirs()
        ratios, a, b = [], [], []
        for i in range(PAIRS):
            x, y = (ours(), theirs()) if i % 2 == 0 else tuple(reversed((theirs(), ours())))
            ratios.append(x / y)
            a.append(x)
            b.append(y)
        load = os.getloadavg()[0]
        print(f"1 MiB ComputerWriteFile / a Python client doing the same work on the same stand-in server: "
              f"{statistics.median(ratios):.2f}x (reported) | program {statistics.median(a) * 1000:.1f} ms, "
              f"client {statistics.median(b) * 1000:.1f} ms | load {load:.1f}")
    finally:
        stop.set()
        their_srv.hand()  # ends the client's open poll
        program.close()
        ours_srv.close()
        their_srv.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
