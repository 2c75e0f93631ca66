import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

async function rdpTab() {
  const app = await browser.open({ setup: `window.__fake.answer('rdp_connect', 'rdp-1');` });
  const search = app.page.getByPlaceholder('搜索或 user@host:port');
  await search.fill('rdp://admin@10.0.0.9');
  await search.press('Enter');
  const [call] = await app.waitForCall('rdp_connect');
  await app.page.waitForFunction(() => document.querySelector('.statusbar span')?.textContent === 'RDP · NLA+TLS');
  const channel = call.args.channel.__channel__;
  // Frames are built in the page: message number, then the frame's fields.
  const send = (index, ...frame) => app.fake(([c, i, f]) => window.__fake.deliver(c, i, window.__fake.frame(...f)), [channel, index, frame]);
  const pixel = (x, y) =>
    app.page.evaluate(([px, py]) => Array.from(document.querySelector('.rdp-canvas-wrap canvas').getContext('2d').getImageData(px, py, 1, 1).data), [x, y]);
  return { ...app, send, pixel, tabId: call.args.request.tab_id };
}

const RED = [255, 0, 0, 255];
const GREEN = [0, 255, 0, 255];
const BLUE = [0, 0, 255, 255];

test('frames are drawn from the channel, a gap is not', async () => {
  const app = await rdpTab();
  const { page } = app;
  assert.equal(await page.locator('.rdp-toolbar button').first().textContent(), '自适应 自适应');
  await app.send(0, 3, 10, 320, 200, 0, 0, 0, 0, []);
  await page.waitForFunction(() => document.querySelector('.rdp-canvas-wrap canvas').width === 320);
  assert.equal(await page.locator('.rdp-toolbar button').first().textContent(), '自适应 320×200');
  // A delta right after a resize is skipped: a full frame is awaited.
  await app.send(1, 2, 11, 320, 200, 0, 0, 10, 10, RED);
  assert.deepEqual(await app.pixel(5, 5), [0, 0, 0, 0]);
  await app.send(2, 1, 12, 320, 200, 0, 0, 320, 200, GREEN);
  assert.deepEqual(await app.pixel(0, 0), GREEN);
  assert.deepEqual(await app.pixel(319, 199), GREEN);
  // A rectangle exactly at the edge is drawn.
  await app.send(3, 2, 13, 320, 200, 310, 190, 10, 10, BLUE);
  assert.deepEqual(await app.pixel(319, 199), BLUE);
  assert.deepEqual(await app.pixel(309, 189), GREEN);
  // Sequence 15 after 13: a gap, not drawn, and later deltas wait for a full frame.
  await app.send(4, 2, 15, 320, 200, 0, 0, 10, 10, RED);
  await app.send(5, 2, 16, 320, 200, 0, 0, 10, 10, RED);
  assert.deepEqual(await app.pixel(5, 5), GREEN);
  await app.send(6, 1, 17, 320, 200, 0, 0, 320, 200, BLUE);
  assert.deepEqual(await app.pixel(5, 5), BLUE);
  await app.shot('remote-desktop');
  await app.close();
});

test('pointer, wheel and keys go to the session; blur releases held input', async () => {
  const app = await rdpTab();
  const { page } = app;
  await app.send(0, 1, 1, 320, 200, 0, 0, 320, 200, GREEN);
  await page.waitForFunction(() => document.querySelector('.rdp-canvas-wrap canvas').width === 320);
  const box = await page.locator('.rdp-canvas-wrap canvas').boundingBox();
  await page.mouse.move(box.x + 160, box.y + 100);
  await page.mouse.down();
  await page.mouse.up();
  const inputs = () => app.calls('rdp_input').then((calls) => calls.map((c) => c.args.event));
  await app.waitForCall('rdp_input', 4);
  const events = await inputs();
  assert.deepEqual(events.slice(-3), [
    { kind: 'mouse_move', x: 160, y: 100 },
    { kind: 'mouse_button', button: 0, pressed: true },
    { kind: 'mouse_button', button: 0, pressed: false },
  ]);
  assert.ok((await app.calls('rdp_input')).every((c) => c.args.sessionId === 'rdp-1'));

  // A wheel event that moved nothing sends nothing; one notch down sends -1.
  const before = (await inputs()).length;
  await page.locator('.rdp-canvas-wrap canvas').dispatchEvent('wheel', { deltaX: 0, deltaY: 0 });
  await page.mouse.wheel(0, 100);
  await page.waitForFunction((n) => window.__fake.callsOf('rdp_input').some((c, i) => i >= n && c.args.event.kind === 'wheel'), before);
  assert.deepEqual((await inputs()).filter((e) => e.kind === 'wheel'), [{ kind: 'wheel', vertical: true, units: -1 }]);

  // The canvas's keyboard field has the focus: Ctrl+B reaches the remote side.
  await page.keyboard.down('Control');
  await page.keyboard.press('b');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.__fake.callsOf('rdp_input').some((c) => c.args.event.code === 'KeyB' && !c.args.event.pressed));
  const keys = (await inputs()).filter((e) => e.kind === 'key');
  assert.deepEqual(keys.slice(0, 2), [
    { kind: 'key', code: 'ControlLeft', pressed: true },
    { kind: 'key', code: 'KeyB', pressed: true },
  ]);
  assert.equal(await page.locator('aside.sidebar.collapsed').count(), 0);

  await page.evaluate(() => window.dispatchEvent(new Event('blur')));
  await page.waitForFunction(() => window.__fake.callsOf('rdp_input').some((c) => c.args.event.kind === 'release_all'));
  await app.close();
});

test('the toolbar resizes at once and pushes the clipboard', async () => {
  const app = await rdpTab();
  const { page } = app;
  await app.fake(() => window.__fake.answer('clipboard:read_text', 'copied text'));
  await page.getByRole('button', { name: '剪贴板同步' }).click();
  const [push] = await app.waitForCall('rdp_clipboard_write');
  assert.deepEqual(push.args, { sessionId: 'rdp-1', text: 'copied text' });
  await page.locator('.rdp-toolbar button').first().click();
  const [resize] = await app.waitForCall('rdp_resize');
  assert.equal(resize.args.sessionId, 'rdp-1');
  assert.ok(resize.args.width >= 200 && resize.args.height >= 200);
  await page.getByRole('button', { name: 'Ctrl+Alt+Del' }).click();
  await app.waitForCall('rdp_send_cad');
  await app.close();
});

test('a composition in the keyboard field is sent as Unicode text; a cancelled one sends nothing', async () => {
  const app = await rdpTab();
  const { page } = app;
  await app.send(0, 1, 1, 320, 200, 0, 0, 320, 200, GREEN);
  await page.waitForFunction(() => document.querySelector('.rdp-canvas-wrap canvas').width === 320);
  await page.locator('.rdp-canvas-wrap canvas').click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('rdp-ime'));

  const ime = await page.context().newCDPSession(page);
  await ime.send('Input.imeSetComposition', { text: 'zh', selectionStart: 2, selectionEnd: 2 });
  await ime.send('Input.insertText', { text: '中' });
  await ime.send('Input.imeSetComposition', { text: 'x', selectionStart: 1, selectionEnd: 1 });
  await ime.send('Input.imeSetComposition', { text: '', selectionStart: 0, selectionEnd: 0 });
  await ime.send('Input.imeSetComposition', { text: 'wen', selectionStart: 3, selectionEnd: 3 });
  await ime.send('Input.insertText', { text: '文' });

  await page.waitForFunction(() => window.__fake.callsOf('rdp_input').some((c) => c.args.event.text === '文'));
  const texts = (await app.calls('rdp_input')).map((c) => c.args.event).filter((e) => e.kind === 'unicode');
  assert.deepEqual(texts, [
    { kind: 'unicode', text: '中' },
    { kind: 'unicode', text: '文' },
  ]);
  assert.equal(await page.locator('.rdp-ime').inputValue(), '');
  await app.close();
});
