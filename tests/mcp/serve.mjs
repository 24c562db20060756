// Starts the tool server in its streamable HTTP mode on 127.0.0.1 only, on a free port, and writes that
// port to the file named by the first argument once it listens.
import http from "node:http";
import fs from "node:fs";

const portFile = process.argv[2];
const listen = http.Server.prototype.listen;
http.Server.prototype.listen = function (_port, ...rest) {
  const done = rest.find((a) => typeof a === "function");
  return listen.call(this, 0, "127.0.0.1", () => {
    const written = portFile + ".part";
    fs.writeFileSync(written, String(this.address().port));
    fs.renameSync(written, portFile);
    if (done) done();
  });
};
await import("@modelcontextprotocol/server-everything/dist/transports/streamableHttp.js");
