// Shared set-up of the page flows: one browser per test file, a fresh page per flow, the fake
// bridge injected before the page's script, and any policy violation or page error failing the
// flow.
import { chromium } from 'playwright-core';
import { mkdirSync, readFileSync } from 'node:fs';
import { startServer } from './server.mjs';

const CHROMIUM = process.env.CHROMIUM_PATH ?? '/usr/bin/chromium';
const FAKE_BRIDGE = readFileSync(new URL('./fakeBridge.js', import.meta.url), 'utf8');
const SHOTS = new URL('../test-results/', import.meta.url).pathname;

const FLAGS = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'];

export async function startBrowser() {
  const server = await startServer();
  const runningAsRoot = typeof process.getuid === 'function' && process.getuid() === 0;
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    chromiumSandbox: false,
    args: runningAsRoot ? ['--no-sandbox', ...FLAGS] : FLAGS,
  });
  return {
    async close() {
      await browser.close();
      await server.close();
    },
    async open({ setup = '', viewport = { width: 1200, height: 760 } } = {}) {
      const context = await browser.newContext({ viewport });
      const page = await context.newPage();
      const problems = [];
      page.on('console', (message) => {
        const text = message.text();
        if (message.type() === 'error' || /Content Security Policy/i.test(text)) problems.push(text);
      });
      page.on('pageerror', (error) => problems.push(String(error)));
      await page.addInitScript(FAKE_BRIDGE);
      // The test's answers must be in place before the page's start-up calls.
      if (setup) await page.addInitScript(setup);
      await page.goto(server.url);
      await page.waitForSelector('.app-shell');
      return {
        page,
        context,
        problems,
        fake: (fn, arg) => page.evaluate(fn, arg),
        calls: (cmd) => page.evaluate((c) => window.__fake.callsOf(c), cmd),
        async waitForCall(cmd, count = 1) {
          await page.waitForFunction(([c, n]) => window.__fake.callsOf(c).length >= n, [cmd, count]);
          return page.evaluate((c) => window.__fake.callsOf(c), cmd);
        },
        async shot(name) {
          mkdirSync(SHOTS, { recursive: true });
          await page.screenshot({ path: `${SHOTS}${name}.png` });
        },
        async close() {
          await context.close();
          if (problems.length > 0) throw new Error(`page problems:\n${problems.join('\n')}`);
        },
      };
    },
  };
}

export function host(id, name, group, extra = {}) {
  return {
    schema_version: 1,
    id,
    name,
    host: `${id}.example`,
    port: 22,
    username: 'root',
    group,
    notes: '',
    auth: { kind: 'auto' },
    keepalive_secs: 30,
    protocol: 'ssh',
    rdp: null,
    ...extra,
  };
}

export const rdpOptions = {
  domain: null,
  width: null,
  height: null,
  adaptive_resolution: false,
  scale_percent: 100,
  clipboard_enabled: true,
  security: 'nla_tls',
};

// Bytes the session wrote, as text.
export function writtenText(call) {
  return Buffer.from(call.args.data).toString('utf8');
}

// Without WebGL the widget draws its rows into the page, where the flows can read them.
export const NO_WEBGL = `{
  const getContext = HTMLCanvasElement.prototype.getContext;
  HTMLCanvasElement.prototype.getContext = function (kind, ...rest) {
    return kind === 'webgl2' ? null : getContext.call(this, kind, ...rest);
  };
}`;

// Opens a quick-connect SSH tab whose connect answers with the given session id, and waits for
// the grid size the new session is told.
export async function sshTab(browser, { sessionId = 'sess-1', setup = '', webgl = false } = {}) {
  const app = await browser.open({ setup: `${webgl ? '' : NO_WEBGL} window.__fake.answer('session_connect', '${sessionId}'); ${setup}` });
  const search = app.page.getByPlaceholder('搜索或 user@host:port');
  await search.fill('root@127.0.0.1');
  await search.press('Enter');
  const [call] = await app.waitForCall('session_connect');
  await app.waitForCall('session_resize');
  const channel = call.args.channel.__channel__;
  const tabId = call.args.request.tab_id;
  return {
    ...app,
    tabId,
    channel,
    deliver: (index, text) => app.fake(([c, i, t]) => window.__fake.deliver(c, i, window.__fake.text(t)), [channel, index, text]),
    state: (state, session = sessionId) =>
      app.fake(([t, s, st]) => window.__fake.emit('session:state', { tab_id: t, session_id: s, state: st, reason: null }), [tabId, session, state]),
  };
}
