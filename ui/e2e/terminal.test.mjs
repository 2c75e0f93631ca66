import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { sshTab, startBrowser, writtenText } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

// Opens a quick-connect SSH tab whose connect answers with the given session id.
const connected = (sessionId = 'sess-1', setup = '', webgl = false) => sshTab(browser, { sessionId, setup, webgl });

const rowText = (page, n) => page.locator('.xterm-rows > div').nth(n).evaluate((e) => e.textContent.replace(/\u00a0/g, ' ').trimEnd());

test('output arrives in channel order, split characters join and line feeds are not converted', async () => {
  const app = await connected();
  const { page } = app;
  // The bare line feed of a program that turned output processing off moves down only.
  const bytes = [...Buffer.from('ab\ncd\r\n'), ...Buffer.from('é')];
  const first = bytes.slice(0, -1);
  const last = bytes.slice(-1);
  await app.fake(([c, b]) => window.__fake.deliver(c, 1, b), [app.channel, last]);
  await app.fake(([c, b]) => window.__fake.deliver(c, 0, b), [app.channel, first]);
  await page.waitForFunction(() => document.querySelector('.xterm-rows')?.textContent.includes('é'));
  assert.equal(await rowText(page, 0), 'ab');
  assert.equal(await rowText(page, 1), '  cd');
  assert.equal(await rowText(page, 2), 'é');
  assert.equal(await page.locator('.xterm-rows').evaluate((e) => e.textContent.includes('\ufffd')), false);
  await app.shot('terminal');
  await app.close();
});

test('typing sends UTF-8 bytes to the tab’s session', async () => {
  const app = await connected('sess-7');
  const { page } = app;
  await page.locator('.terminal-pane').click();
  await page.keyboard.type('é');
  const [write] = await app.waitForCall('session_write');
  assert.equal(write.args.sessionId, 'sess-7');
  assert.deepEqual(write.args.data, [0xc3, 0xa9]);
  // The terminal's input has the keys: Ctrl+B goes to the remote, not to the sidebar.
  await page.keyboard.press('Control+B');
  const writes = await app.waitForCall('session_write', 2);
  assert.deepEqual(writes[1].args.data, [2]);
  assert.equal(await page.locator('aside.sidebar.collapsed').count(), 0);
  await app.close();
});

test('the grid size goes to a new session and follows the window', async () => {
  const app = await connected();
  const { page } = app;
  const [first] = await app.calls('session_resize');
  assert.equal(first.args.sessionId, 'sess-1');
  assert.ok(first.args.cols > 20 && first.args.rows > 5, JSON.stringify(first.args));
  await page.setViewportSize({ width: 1000, height: 700 });
  await page.waitForFunction((cols) => window.__fake.callsOf('session_resize').some((c) => c.args.cols < cols), first.args.cols);
  const resizes = await app.calls('session_resize');
  const last = resizes[resizes.length - 1].args;
  assert.ok(last.cols < first.args.cols);
  // A hidden pane reports nothing: switching to the welcome pane sends no 2x1 grid.
  await page.locator('.tab-close').click();
  assert.ok((await app.calls('session_resize')).every((c) => c.args.cols > 2));
  await app.waitForCall('session_disconnect');
  await app.close();
});

test('paste goes through the terminal, bracketed when the remote asked for it', async () => {
  const app = await connected('sess-1', `window.__fake.answer('clipboard:read_text', 'ls\\nrm -rf x\\n');`);
  const { page } = app;
  await app.deliver(0, '\x1b[?2004h$ ');
  await page.waitForFunction(() => document.querySelector('.xterm-rows')?.textContent.includes('$'));
  await page.locator('.context-actions').getByRole('button', { name: '粘贴' }).click();
  const [write] = await app.waitForCall('session_write');
  assert.equal(writtenText(write), '\x1b[200~ls\rrm -rf x\r\x1b[201~');
  await app.close();
});

test('events of a retired session are ignored after a reconnect', async () => {
  const app = await connected('sess-1');
  const { page } = app;
  const state = (session, s, reason = null) =>
    app.fake(([t, ss, st, r]) => window.__fake.emit('session:state', { tab_id: t, session_id: ss, state: st, reason: r }), [app.tabId, session, s, reason]);
  await state('sess-1', 'disconnected', '服务器关闭了连接');
  await page.waitForSelector('.reconnect-bar');
  assert.equal(await page.locator('.reconnect-bar').evaluate((e) => e.firstChild.textContent), '连接已断开 · 服务器关闭了连接');
  await app.shot('disconnected');
  await app.fake(() => window.__fake.answer('session_connect', 'sess-2'));
  await page.getByRole('button', { name: '立即重连' }).click();
  const connects = await app.waitForCall('session_connect', 2);
  assert.equal(connects[1].args.request.tab_id, app.tabId);
  assert.equal((await app.calls('session_disconnect'))[0].args.sessionId, 'sess-1');
  await state('sess-2', 'connected');
  await page.waitForSelector('.tab .status-dot.connected');
  // A late event of the old session must not turn the live tab back to disconnected.
  await state('sess-1', 'disconnected', 'late');
  await state('sess-2', 'connected');
  assert.equal(await page.locator('.reconnect-bar').count(), 0);
  assert.equal(await page.locator('.tab .status-dot.connected').count(), 1);
  await app.close();
});

test('a lost WebGL context hands the terminal back to the DOM renderer', async () => {
  const app = await connected('sess-1', '', true);
  const { page } = app;
  const hasWebgl = await page.evaluate(() => [...document.querySelectorAll('.terminal-pane canvas')].some((c) => c.getContext('webgl2')));
  if (!hasWebgl) {
    // This browser has no WebGL: the guard kept the DOM renderer from the start.
    assert.equal(await page.locator('.xterm-rows').count(), 1);
  } else {
    assert.equal(await page.locator('.xterm-rows').count(), 0);
    await page.evaluate(() => {
      for (const canvas of document.querySelectorAll('.terminal-pane canvas')) canvas.getContext('webgl2')?.getExtension('WEBGL_lose_context')?.loseContext();
    });
    await page.waitForSelector('.xterm-rows', { timeout: 10000 });
  }
  await app.deliver(0, 'still here');
  await page.waitForFunction(() => document.querySelector('.xterm-rows')?.textContent.includes('still here'));
  await app.close();
});

// 256 KiB of full lines, so four blocks are exactly the terminal's high watermark (1 MiB).
const FLOOD_BLOCK = `{ const line = 'x'.repeat(1022) + '\\r\\n'; window.__floodBlock = new TextEncoder().encode(line.repeat(256)); }`;

test('a flood of output holds the channel until the terminal has parsed it', async () => {
  const app = await connected('sess-1', FLOOD_BLOCK);
  const { page } = app;
  const answers = await app.fake(([c]) => {
    window.__floodAnswers = [0, 1, 2, 3, 4, 5].map((i) => window.__fake.deliver(c, i, window.__floodBlock));
    return window.__floodAnswers.map((answer) => (answer === true ? 'taken' : 'pending'));
  }, [app.channel]);
  assert.deepEqual(answers, ['taken', 'taken', 'taken', 'taken', 'pending', 'pending']);
  assert.equal(await app.fake(() => Promise.all(window.__floodAnswers).then((all) => all.every((a) => a === true))), true);
  // Once the widget caught up, output is taken at once again, and none of the flood was lost.
  assert.equal(await app.fake(([c]) => window.__fake.deliver(c, 6, window.__fake.text('flood over')), [app.channel]), true);
  await page.waitForFunction(() => document.querySelector('.xterm-rows')?.textContent.includes('flood over'));
  await app.close();
});

test('closing a tab releases a channel that waits for its terminal', async () => {
  const app = await connected('sess-1', FLOOD_BLOCK);
  const { page } = app;
  const pending = await app.fake(([c]) => {
    const answers = [0, 1, 2, 3, 4].map((i) => window.__fake.deliver(c, i, window.__floodBlock));
    window.__floodLast = answers[4];
    return answers[4] !== true;
  }, [app.channel]);
  assert.equal(pending, true);
  await page.locator('.tab-close').click();
  await app.waitForCall('session_disconnect');
  assert.equal(await app.fake(() => window.__floodLast), true);
  await app.close();
});

// The grid as drawn, and the pane it must stay inside.
const gridInPane = (page) =>
  page.evaluate(() => {
    const pane = document.querySelector('.terminal-pane').getBoundingClientRect();
    const screen = document.querySelector('.terminal-pane .xterm-screen').getBoundingClientRect();
    return { pane: { right: pane.right, bottom: pane.bottom, width: pane.width }, screen: { right: screen.right, bottom: screen.bottom, width: screen.width } };
  });

test('every font change refits the grid at once and tells the session the new size', async () => {
  const app = await connected();
  const { page } = app;
  const lastResize = async () => {
    const all = await app.calls('session_resize');
    return all[all.length - 1].args;
  };
  const start = await lastResize();

  // Ctrl+= from the tab strip (typed in the terminal, the keys go to the remote side), then the
  // action strip's A+ and the context menu: six points up in all.
  await page.locator('.tab').click();
  for (let i = 0; i < 4; i++) await page.keyboard.press('Control+=');
  await page.locator('.context-actions').getByRole('button', { name: 'A+' }).click();
  await page.locator('.terminal-pane').click({ button: 'right' });
  await page.getByRole('menu').getByRole('button', { name: '字体放大' }).click();
  await page.waitForFunction((cols) => {
    const sizes = window.__fake.callsOf('session_resize');
    return sizes[sizes.length - 1].args.cols < cols * 0.8;
  }, start.cols);
  const larger = await lastResize();
  assert.ok(larger.rows < start.rows, `rows ${larger.rows} after ${start.rows}`);
  assert.equal(await page.locator('.statusbar').evaluate((e) => e.textContent.includes('19px')), true);
  let drawn = await gridInPane(page);
  assert.ok(drawn.screen.right <= drawn.pane.right + 0.5 && drawn.screen.bottom <= drawn.pane.bottom + 0.5, JSON.stringify(drawn));
  assert.equal(await page.evaluate(() => document.documentElement.scrollHeight <= window.innerHeight), true, 'the page grew scroll bars');

  // Ctrl+0 returns to 14 and to the grid of the start; steps down fill the pane with more cells
  // than at the start, the grid still filling the pane's width to within one cell (beside the
  // scroll bar's strip that the fit keeps free).
  await page.locator('.tab').click();
  await page.keyboard.press('Control+0');
  await page.waitForFunction((cols) => {
    const sizes = window.__fake.callsOf('session_resize');
    return sizes[sizes.length - 1].args.cols === cols;
  }, start.cols);
  for (let i = 0; i < 6; i++) await page.keyboard.press('Control+-');
  await page.waitForFunction((cols) => {
    const sizes = window.__fake.callsOf('session_resize');
    return sizes[sizes.length - 1].args.cols > cols * 1.2;
  }, start.cols);
  drawn = await gridInPane(page);
  const cell = drawn.screen.width / (await lastResize()).cols;
  const SCROLL_BAR = 15;
  assert.ok(drawn.pane.width - drawn.screen.width < cell + SCROLL_BAR, JSON.stringify({ drawn, cell }));
  assert.ok((await app.calls('session_resize')).every((c) => c.args.sessionId === 'sess-1'));
  await app.close();
});

test('a web link in the output opens the address in a new window without an opener', async () => {
  const app = await connected();
  const { page, context } = app;
  await context.route('https://example.com/**', (route) => route.fulfill({ contentType: 'text/plain', body: 'ok' }));
  await app.deliver(0, 'javascript:alert(1) file:///etc/passwd\r\nhttps://example.com/docs?q=1#top\r\n');
  await page.waitForFunction(() => document.querySelector('.xterm-rows')?.textContent.includes('example.com'));
  const row = page.locator('.xterm-rows > div').nth(1);
  const box = await row.boundingBox();
  const cols = await page.evaluate(() => window.__fake.callsOf('session_resize').at(-1).args.cols);
  const cellWidth = (await page.locator('.terminal-pane .xterm-screen').boundingBox()).width / cols;
  // Plain text that merely looks like a scheme is no link: nothing opens for it.
  const first = await page.locator('.xterm-rows > div').nth(0).boundingBox();
  await page.mouse.move(first.x + cellWidth * 3, first.y + first.height / 2);
  await page.mouse.click(first.x + cellWidth * 3, first.y + first.height / 2);
  await page.mouse.move(first.x + cellWidth * 25, first.y + first.height / 2);
  await page.mouse.click(first.x + cellWidth * 25, first.y + first.height / 2);
  const opened = context.waitForEvent('page');
  await page.mouse.move(box.x + cellWidth * 5, box.y + box.height / 2);
  await page.mouse.click(box.x + cellWidth * 5, box.y + box.height / 2);
  const popup = await opened;
  await popup.waitForURL('https://example.com/docs?q=1#top');
  assert.equal(await popup.evaluate(() => window.opener), null);
  assert.equal(context.pages().length, 2, 'only the link opened a window');
  await popup.close();
  await app.close();
});
