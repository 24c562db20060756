// The start page in Debian's headless Chromium against sites served here on 127.0.0.1.
// DOVRIK_START_PAGE names the page as the build embeds it; DOVRIK_SITE_ADDRESS the built-in site.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import { chromium } from 'playwright-core';

const PAGE = fs.readFileSync(process.env.DOVRIK_START_PAGE ?? assert.fail('DOVRIK_START_PAGE is not set'));
const SITE = process.env.DOVRIK_SITE_ADDRESS ?? assert.fail('DOVRIK_SITE_ADDRESS is not set');

const OFFLINE_EN = "Can't reach dovrik. Check your internet connection.";
const OFFLINE_KO = 'dovrik에 연결할 수 없어요. 인터넷 연결을 확인해 주세요.';

const ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  // No name is ever looked up: only 127.0.0.1 is reached.
  '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
];

function listen(handler) {
  return new Promise((resolve) => {
    const server = http.createServer(handler);
    const sockets = new Set();
    server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
    server.listen(0, '127.0.0.1', () => {
      server.origin = `http://127.0.0.1:${server.address().port}`;
      server.shut = () => new Promise((done) => { for (const s of sockets) s.destroy(); server.close(done); });
      resolve(server);
    });
  });
}

// The program's own page, as the shell serves it.
let assets;
// A site whose behaviour a test switches: 'error' answers 500, 'drop' cuts the connection,
// 'hang' never answers.
let site;
let siteMode = 'error';
const siteRequests = [];
// An address where nothing listens.
let downOrigin;

before(async () => {
  assets = await listen((req, res) => {
    if (req.url !== '/index.html') { res.writeHead(404).end(); return; }
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(PAGE);
  });
  site = await listen((req, res) => {
    siteRequests.push(req.url);
    if (siteMode === 'drop') req.socket.destroy();
    else if (siteMode === 'error') res.writeHead(500, { 'content-type': 'text/html' }).end('<p>down for upkeep</p>');
  });
  const probe = await listen(() => {});
  downOrigin = probe.origin;
  await probe.shut();
});

after(async () => {
  await browser?.close();
  await assets.shut();
  await site.shut();
});

// One browser, started once; each test gets a new context of its own (an empty profile). Every
// request is recorded and anything not for 127.0.0.1 is cut inside the browser.
let browser;
async function withPage({ appUrl, locale = 'en-US', reducedMotion, forcedColors, before: prepare }, body) {
  browser ??= await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ARGS });
  const context = await browser.newContext({ locale, reducedMotion, forcedColors });
  try {
    const requests = [];
    context.on('request', (r) => requests.push(r.url()));
    await context.route('**/*', (route) => {
      const url = new URL(route.request().url());
      if (url.hostname === '127.0.0.1') route.continue();
      else route.abort('internetdisconnected');
    });
    if (appUrl !== undefined)
      await context.addInitScript(`window.__DOVRIK_APP_URL__ = ${JSON.stringify(appUrl)};`);
    if (prepare) await prepare(context);
    const page = await openTab(context, `${assets.origin}/index.html`);
    await body(page, requests);
  } finally {
    await context.close();
  }
}

// The page takes the place of the tab's blank first entry, so that it is the tab's one history
// entry as in the shell's window (page.goto would leave about:blank behind it).
async function openTab(context, url) {
  const page = context.pages()[0] ?? await context.newPage();
  await page.evaluate((u) => location.replace(u), url);
  await page.waitForURL(url, { waitUntil: 'commit' });
  return page;
}

const label = (page) => page.locator('#label');
const retry = (page) => page.locator('#retry');

async function expectOffline(page, text = OFFLINE_EN) {
  await page.waitForFunction((t) => document.getElementById('label').textContent === t, text);
  assert.equal(await retry(page).isVisible(), true);
  assert.equal(await page.locator('#column.waiting').count(), 0);
}

test('a site that answers, even with 500, is opened and leaves no history entry', async () => {
  siteMode = 'error';
  siteRequests.length = 0;
  const target = `${site.origin}/desktop?from=app#top`;
  await withPage({ appUrl: target }, async (page, requests) => {
    await page.waitForURL(target);
    assert.equal(await page.evaluate(() => history.length), 1);
    // The probe goes to the origin's root; the window then goes to the full address.
    assert.deepEqual(siteRequests.slice(0, 2), ['/', '/desktop?from=app']);
    assert.deepEqual(requests.slice(0, 3),
                     [`${assets.origin}/index.html`, `${site.origin}/`, `${site.origin}/desktop?from=app`]);
  });
});

test('a site that is down gives the offline text and the retry button, and nothing else is loaded', async () => {
  await withPage({ appUrl: `${downOrigin}/desktop` }, async (page, requests) => {
    await expectOffline(page);
    assert.equal(await retry(page).textContent(), 'Try again');
    assert.equal(await page.title(), 'dovrik');
    assert.equal(await page.evaluate(() => history.length), 1);
    // The wordmark font comes from the page itself.
    assert.equal(await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].some((f) => f.family.replace(/"/g, '') === 'Pacifico' && f.status === 'loaded');
    }), true);
    assert.deepEqual(requests.filter((u) => !u.startsWith('data:')), [`${assets.origin}/index.html`, `${downOrigin}/`]);
  });
});

test('a site that cuts the connection gives the offline text', async () => {
  siteMode = 'drop';
  await withPage({ appUrl: `${site.origin}/desktop` }, async (page) => {
    await expectOffline(page);
  });
});

test('a site that stays silent for 30 s gives the offline text', async () => {
  siteMode = 'hang';
  // The clock stands still between the steps, so a slow browser start takes none of the 30 s.
  const before = async (context) => {
    await context.clock.install({ time: 0 });
    await context.clock.pauseAt(1_000);
  };
  await withPage({ appUrl: `${site.origin}/desktop`, before }, async (page) => {
    await page.waitForFunction(() => document.getElementById('label').textContent === 'Opening…');
    await page.context().clock.runFor(29_000);
    assert.equal(await label(page).textContent(), 'Opening…');
    assert.equal(await retry(page).isVisible(), false);
    assert.equal(await page.locator('#column.waiting').count(), 1);
    await page.context().clock.runFor(1_000);
    await expectOffline(page);
  });
});

test('a Korean browser gets the Korean texts', async () => {
  siteMode = 'hang';
  await withPage({ appUrl: `${site.origin}/desktop`, locale: 'ko-KR' }, async (page) => {
    await page.waitForFunction(() => document.getElementById('label').textContent === '여는 중…');
    assert.equal(await page.evaluate(() => document.documentElement.lang), 'ko');
  });
  await withPage({ appUrl: `${downOrigin}/desktop`, locale: 'ko-KR' }, async (page) => {
    await expectOffline(page, OFFLINE_KO);
    assert.equal(await retry(page).textContent(), '다시 시도');
  });
});

test('the language is Korean exactly when it begins with "ko"', async () => {
  await withPage({ appUrl: `${downOrigin}/desktop` }, async (page) => {
    for (const [language, offline] of [['ko-KR', OFFLINE_KO], ['KO', OFFLINE_KO], ['en-US', OFFLINE_EN],
                                       ['de', OFFLINE_EN], ['', OFFLINE_EN], ['kr', OFFLINE_EN]]) {
      const fresh = await page.context().newPage();
      await fresh.addInitScript((l) => Object.defineProperty(navigator, 'language', { get: () => l }), language);
      await fresh.goto(`${assets.origin}/index.html`);
      await expectOffline(fresh, offline);
      await fresh.close();
    }
  });
});

test('the retry button and going online open the site once it answers', async () => {
  for (const how of ['click', 'online']) {
    siteMode = 'drop';
    const target = `${site.origin}/desktop`;
    await withPage({ appUrl: target }, async (page) => {
      await expectOffline(page);
      siteMode = 'error';
      if (how === 'click') await retry(page).click();
      else { await page.context().setOffline(true); await page.context().setOffline(false); }
      await page.waitForURL(target);
      assert.equal(await page.evaluate(() => history.length), 1, how);
    });
  }
});

test('without the global the page probes the built-in site and its "/desktop"', async () => {
  await withPage({}, async (page, requests) => {
    await expectOffline(page);
    const origin = new URL(SITE).origin;
    assert.deepEqual(requests.filter((u) => !u.startsWith('data:')), [`${assets.origin}/index.html`, `${origin}/`]);
    const target = await page.evaluate(() => {
      const script = document.querySelector('script').textContent;
      return script.match(/var SITE = (".*?");/)[1];
    });
    assert.equal(JSON.parse(target), SITE);
  });
});

test('the waiting row moves, unless reduced motion is asked for', async () => {
  siteMode = 'hang';
  const look = (page) => page.evaluate(() => {
    const spans = [...document.querySelectorAll('.glyph span')];
    const label = getComputedStyle(document.getElementById('label'));
    return {
      glyphs: spans.map((s) => s.textContent),
      animations: spans.map((s) => getComputedStyle(s).animationName),
      duration: getComputedStyle(spans[0]).animationDuration,
      shown: spans.map((s) => getComputedStyle(s).opacity),
      label: label.animationName,
      labelBackground: label.backgroundImage !== 'none',
      glyphHidden: document.querySelector('.glyph').getAttribute('aria-hidden'),
    };
  });
  await withPage({ appUrl: `${site.origin}/desktop` }, async (page) => {
    await page.waitForFunction(() => document.getElementById('label').textContent === 'Opening…');
    const moving = await look(page);
    assert.deepEqual(moving.glyphs, ['·\uFE0E', '✢\uFE0E', '✳\uFE0E', '✶\uFE0E', '✻\uFE0E', '✽\uFE0E']);
    assert.deepEqual(moving.animations, ['g0', 'g1', 'g2', 'g3', 'g4', 'g5']);
    assert.equal(moving.duration, '1.44s');
    assert.equal(moving.label, 'shimmer');
    assert.equal(moving.labelBackground, true);
    assert.equal(moving.glyphHidden, 'true');
  });
  await withPage({ appUrl: `${site.origin}/desktop`, reducedMotion: 'reduce' }, async (page) => {
    await page.waitForFunction(() => document.getElementById('label').textContent === 'Opening…');
    const still = await look(page);
    assert.deepEqual(still.animations, ['none', 'none', 'none', 'none', 'none', 'none']);
    assert.deepEqual(still.shown, ['1', '0', '0', '0', '0', '0']);
    assert.equal(still.label, 'none');
    assert.equal(still.labelBackground, false);
  });
  await withPage({ appUrl: `${site.origin}/desktop`, forcedColors: 'active' }, async (page) => {
    await page.waitForFunction(() => document.getElementById('label').textContent === 'Opening…');
    const plain = await look(page);
    assert.equal(plain.label, 'none');
    assert.equal(plain.labelBackground, false);
  });
});
