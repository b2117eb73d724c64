// xterm.js in headless Chromium for play.sh: serves a page holding one xterm.js terminal,
// relays it over a WebSocket on 127.0.0.1 to a pseudo-terminal running the command given, and
// takes play.sh's requests over HTTP: a screenshot or a burst of them, a key, some text, the
// title, the end.
//
//   node driver.js DIR COLUMNS ROWS COMMAND...
//
// It writes its port to DIR/driver.port once the page has connected, and ends at /quit, at
// SIGTERM, or after 10 minutes.
"use strict";
const fs = require("fs");
const http = require("http");
const path = require("path");
const { spawn } = require("child_process");
const { WebSocketServer } = require("ws");
const puppeteer = require("puppeteer-core");

const [dir, columns, rows, ...command] = process.argv.slice(2);
const kChromium = process.env.REALTERM_CHROMIUM || "/usr/bin/chromium";
const kXterm = path.join(__dirname, "node_modules/@xterm/xterm");
const kLifetimeMs = 10 * 60 * 1000;  // whatever hangs, the driver ends itself

// xdotool's key names, as play.sh sends them, to the browser's.
const kKeys = { space: "Space", Escape: "Escape", Down: "ArrowDown", Up: "ArrowUp",
  Return: "Enter" };

// The page: a grey body (so that the terminal's own margin is not mistaken for the program's),
// one terminal with a steady cursor, its title mirrored into the document's.
const kPage = `<!doctype html><html><head><meta charset="utf-8">
<link rel="stylesheet" href="/xterm.css"><script src="/xterm.js"></script>
<style>body { margin: 8px; background: #808080; }</style></head><body><div id="t"></div>
<script>
const term = new Terminal({ cols: ${Number(columns)}, rows: ${Number(rows)}, cursorBlink: false,
  fontFamily: "DejaVu Sans Mono, monospace", fontSize: 15 });
term.open(document.getElementById("t"));
term.focus();
document.title = "realterm-xtermjs";
term.onTitleChange((t) => { document.title = t; });
const socket = new WebSocket("ws://" + location.host + "/pty");
socket.binaryType = "arraybuffer";
socket.onmessage = (e) => term.write(new Uint8Array(e.data));
socket.onopen = () => { window.connected = true; };
term.onData((d) => socket.send(new TextEncoder().encode(d)));
term.onBinary((d) => socket.send(Uint8Array.from(d, (c) => c.charCodeAt(0))));
</script></body></html>`;

let browser = null;
let relay = null;

function finish(code) {
  if (relay) relay.kill("SIGTERM");
  const closing = browser ? browser.close().catch(() => {}) : Promise.resolve();
  closing.finally(() => process.exit(code));
}

async function main() {
  const server = http.createServer();
  const sockets = new WebSocketServer({ server, path: "/pty" });
  sockets.on("connection", (socket) => {
    relay = spawn("python3", [path.join(__dirname, "relay.py"), columns, rows, ...command],
      { stdio: ["pipe", "pipe", "inherit"] });
    relay.stdout.on("data", (data) => socket.send(data));
    relay.on("exit", () => socket.close());
    socket.on("message", (data) => relay.stdin.write(data));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;

  browser = await puppeteer.launch({ executablePath: kChromium, headless: true,
    args: ["--no-sandbox", "--disable-gpu", "--font-render-hinting=none"] });
  const page = await browser.newPage();
  await page.setViewport({ width: 1000, height: 640 });

  server.on("request", async (request, response) => {
    const url = new URL(request.url, origin);
    const reply = (status, text) => { response.writeHead(status); response.end(text); };
    try {
      switch (url.pathname) {
        case "/": return reply(200, kPage);
        case "/xterm.js": return reply(200, fs.readFileSync(path.join(kXterm, "lib/xterm.js")));
        case "/xterm.css": return reply(200, fs.readFileSync(path.join(kXterm, "css/xterm.css")));
        case "/shot":
          // Fast compression: the fades are sampled as quickly as pictures come.
          await page.screenshot(
            { path: path.join(dir, url.searchParams.get("name")), optimizeForSpeed: true });
          return reply(200, "ok");
        case "/burst": {
          // Every frame the page paints for a while, NAME-000.png, ...: the browser's own
          // screencast, which keeps up with a fade where one screenshot after another cannot.
          const name = url.searchParams.get("name");
          const cdp = await page.createCDPSession();
          let i = 0;
          cdp.on("Page.screencastFrame", (frame) => {
            cdp.send("Page.screencastFrameAck", { sessionId: frame.sessionId }).catch(() => {});
            if (i >= 1000) return;
            const file = path.join(dir, `${name}-${String(i++).padStart(3, "0")}.png`);
            fs.writeFileSync(file, Buffer.from(frame.data, "base64"));
          });
          await cdp.send("Page.startScreencast", { format: "png" });
          await new Promise((resolve) => setTimeout(resolve, Number(url.searchParams.get("ms"))));
          await cdp.send("Page.stopScreencast");
          await cdp.detach();
          return reply(200, String(i));
        }
        case "/key":
          await page.keyboard.press(kKeys[url.searchParams.get("name")] ||
            url.searchParams.get("name"));
          return reply(200, "ok");
        case "/type":
          for (const ch of url.searchParams.get("text")) {
            await page.keyboard.press(ch === "\n" ? "Enter" : ch);
          }
          return reply(200, "ok");
        case "/title": return reply(200, await page.title());
        case "/quit": reply(200, "ok"); return finish(0);
        default: return reply(404, "no such request");
      }
    } catch (e) {
      return reply(500, String(e));
    }
  });

  await page.goto(origin + "/");
  await page.waitForFunction("window.connected === true", { timeout: 20000 });
  fs.writeFileSync(path.join(dir, "driver.port"), String(server.address().port));
}

setTimeout(() => finish(3), kLifetimeMs).unref();
process.on("SIGTERM", () => finish(0));
main().catch((e) => { console.error(e); finish(2); });
