#!/usr/bin/env python3
"""The built `dovrik` measured from outside against the command a user would run for the same work, each figure the
median of interleaved pairs (program, anchor, then anchor, program, ...) after one warm-up of each, in one run:

  start -> first poll: from the program's start to its first poll reaching the server / curl's start to its
                       request reaching the same server (<= 1.2x)
  a .docx look:        ComputerSee of a Word document, from its hand-off to its answer reaching the server /
                       `soffice --headless --convert-to pdf` of the same document with a fresh profile (<= 1.1x)

The fake dovrik server runs in this process (the harness of ../shared/tools/harness.py), the program in its own, with
a throw-away home. Each look is of a document the program has not drawn before in its run, so no kept drawing is
reused. Every figure is measured; the last line names the first over its target and gives all ratios.
Debian packages: curl libreoffice-writer-nogui bubblewrap (the look's sandbox).
Run from the project's root after a build: python3 bench/program_speed.py; DOVRIK_BUILD names the build folder
(default build/). Takes about a minute; exits 1 when a figure is over its target or a step fails."""
import json, os, shutil, signal, statistics, subprocess, sys, tempfile, time, zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

BUILD = os.environ.get("DOVRIK_BUILD", os.path.join(ROOT, "build"))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from built_program import Drained, harness, program_binary  # noqa: E402
Server, act, fail = harness.Server, harness.act, harness.fail

T0 = time.time()


def wait_for(srv, test, timeout):
    """Waits on the server's own condition, so the time read after it is the request's arrival, not a poll tick."""
    end = time.perf_counter() + timeout
    with srv.lock:
        while not test():
            left = end - time.perf_counter()
            if left <= 0:
                return None
            srv.lock.wait(left)
    return time.perf_counter()


def pairs(ours, anchor, n):
    """Median of n interleaved pairs ours()/anchor(), after one warm-up of each; also the medians of each side."""
    ours()
    anchor()
    ratios, a_times, b_times = [], [], []
    for i in range(n):
        if i % 2 == 0:
            a, b = ours(), anchor()
        else:
            b, a = anchor(), ours()
        ratios.append(a / b)
        a_times.append(a)
        b_times.append(b)
    return statistics.median(ratios), statistics.median(a_times), statistics.median(b_times)


def docx(path, pages=3):
    """A Word document of a few pages of plain paragraphs and a heading on each."""
    para = ("The quarterly figures were gathered from every office and checked twice before they were laid out "
            "here; each line below carries the total, the share of the year and a short note. ") * 3
    body = []
    for p in range(pages):
        if p:
            body.append('<w:p><w:r><w:br w:type="page"/></w:r></w:p>')
        body.append(f'<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Part {p + 1}</w:t></w:r></w:p>')
        body += [f"<w:p><w:r><w:t>{k + 1}. {para}</w:t></w:r></w:p>" for k in range(8)]
    document = ('<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                '<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>'
                + "".join(body) + "</w:body></w:document>")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">'
                   '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>'
                   '<Default Extension="xml" ContentType="application/xml"/>'
                   '<Override PartName="/word/document.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>')
        z.writestr("_rels/.rels",
                   '<?xml version="1.0" encoding="UTF-8" standalone="yes"?>'
                   '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">'
                   '<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/'
                   'relationships/officeDocument" Target="word/document.xml"/></Relationships>')
        z.writestr("word/document.xml", document)


def main():
    binary = program_binary()
    for tool in ("curl", "soffice", "bwrap"):
        if not shutil.which(tool):
            fail(f"setup: {tool} is not on PATH (scripts/setup installs it)")
    work = tempfile.mkdtemp(prefix="program-speed-")
    srv = Server()
    p = Drained(binary)
    results = []   # (label, ratio, target, ours, anchor)
    try:
        docs = os.path.join(p.home, "Docs")
        os.makedirs(docs)
        p.pair(srv, [os.path.realpath(docs)])
        if wait_for(srv, lambda: srv.polls(), 20) is None:
            fail("the program did not poll after its pairing")

        # 1. start -> first poll vs curl start -> its request
        def polls():
            return len(srv.polls())

        def ours():
            p.stop()
            n0 = polls()
            t0 = time.perf_counter()
            p.start()
            t1 = wait_for(srv, lambda: polls() > n0, 20)
            if t1 is None:
                fail("the program did not poll within 20 s of its start")
            return t1 - t0

        url = f"{srv.url}/api/executor/acts?enabled=true"

        def anchor():
            n0 = polls()
            t0 = time.perf_counter()
            curl = subprocess.Popen(["curl", "-s", "-o", "/dev/null", "-H", "Authorization: Bearer dv_test-token", url],
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            t1 = wait_for(srv, lambda: polls() > n0, 20)
            curl.kill()
            curl.wait()
            if t1 is None:
                fail("curl's request did not reach the server")
            return t1 - t0
        ratio, a, b = pairs(ours, anchor, 11)
        results.append(("start -> first poll / curl start -> its request", ratio, 1.2, a, b))
        # curl's last request is still held by the server, which would hand it the next act: let it lapse
        time.sleep(srv.hold + 0.5)

        # 2. a .docx look vs soffice --convert-to pdf with a fresh profile
        source = os.path.join(work, "report.docx")
        docx(source)
        arrived = {}

        def arrival(q, h, body):
            t = time.perf_counter()
            try:
                nonce = json.loads(body).get("nonce", "")
            except ValueError:
                nonce = ""
            if nonce.startswith("n-"):
                arrived[nonce[2:]] = t
            return 200, {}, {}
        srv.routes[("POST", "/api/executor/acts/*")] = arrival
        count = [0]

        def ours():
            count[0] += 1
            cid = f"look{count[0]}"
            name = f"report-{count[0]}.docx"
            shutil.copyfile(source, os.path.join(docs, name))
            t0 = time.perf_counter()
            srv.hand(act(cid, "ComputerSee", path=f"~/Docs/{name}"))
            reply = srv.wait_reply(cid, timeout=180)
            t1 = time.perf_counter()
            if reply is None:
                fail("the .docx look got no answer in 180 s")
            result = reply.get("result", reply)
            if not result.get("success") or not result.get("image"):
                fail("the .docx look failed: " + repr(result.get("receipt"))[:200])
            # the reply is recorded a moment before its arrival time is noted; the later time stands in then
            return arrived.pop(cid, t1) - t0

        def anchor():
            count[0] += 1
            profile = os.path.join(work, f"profile-{count[0]}")
            out = os.path.join(work, f"out-{count[0]}")
            t0 = time.perf_counter()
            r = subprocess.run(["soffice", f"-env:UserInstallation=file://{profile}", "--headless", "--convert-to",
                                "pdf", "--outdir", out, source], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            t = time.perf_counter() - t0
            if r.returncode or not os.path.exists(os.path.join(out, "report.pdf")):
                fail("anchor soffice --convert-to pdf failed: " + r.stderr.decode(errors="replace").strip()[-150:])
            shutil.rmtree(profile, ignore_errors=True)
            shutil.rmtree(out, ignore_errors=True)
            return t
        ratio, a, b = pairs(ours, anchor, 5)
        results.append((".docx look / soffice --convert-to pdf, fresh profile", ratio, 1.1, a, b))
    finally:
        p.close()
        srv.close()
        shutil.rmtree(work, ignore_errors=True)

    for label, ratio, target, a, b in results:
        print(f"{label}: {ratio:.2f}x (<= {target}) | program {a * 1000:.0f} ms, anchor {b * 1000:.0f} ms")
    over = [(l, r, t) for l, r, t, _, _ in results if r > t]
    summary = "; ".join(f"{l} {r:.2f}x (<= {t})" for l, r, t, _, _ in results)
    load = os.getloadavg()[0]
    if over:
        l, r, t = over[0]
        print(f"FAIL first over target: {l} {r:.2f}x > {t}x | all: {summary} | load {load:.1f} | {time.time() - T0:.0f} s")
        sys.exit(1)
    print(f"all within targets | {summary} | load {load:.1f} | {time.time() - T0:.0f} s")


if __name__ == "__main__":
    main()
