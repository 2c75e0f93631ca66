import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { host, sshTab, startBrowser } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

const focusedClass = (page) => page.evaluate(() => document.activeElement?.className ?? '');
const writes = async (app) => (await app.calls('session_write')).map((c) => Buffer.from(c.args.data).toString('utf8')).join('');

test('after a quick connect the terminal has the keyboard, not the search box', async () => {
  const app = await sshTab(browser);
  const { page } = app;
  await app.state('connected');
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  await page.keyboard.type('ls');
  await page.waitForFunction(() => window.__fake.callsOf('session_write').length >= 2);
  assert.equal(await writes(app), 'ls');
  assert.equal(await page.getByPlaceholder('搜索或 user@host:port').inputValue(), 'root@127.0.0.1');
  await app.close();
});

test('a double-clicked saved host opens one session whose terminal takes the Enter', async () => {
  const saved = host('h1', 'prod-db', 'prod');
  const app = await browser.open({ setup: `window.__fake.answer('list_hosts', ${JSON.stringify([saved])}); window.__fake.answer('session_connect', 'sess-9');` });
  const { page } = app;
  await page.locator('.host-row').dblclick();
  const [call] = await app.waitForCall('session_connect');
  await app.fake(([t]) => window.__fake.emit('session:state', { tab_id: t, session_id: 'sess-9', state: 'connected', reason: null }), [call.args.request.tab_id]);
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  await page.keyboard.press('Enter');
  await app.waitForCall('session_write');
  assert.equal(await writes(app), '\r');
  assert.equal((await app.calls('session_connect')).length, 1, 'a second session was opened');
  await app.close();
});

test('a dialog holds the keyboard while it is open; the terminal takes it back after', async () => {
  const app = await sshTab(browser);
  const { page } = app;
  await app.state('connected');
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  const prompt = { prompt_id: 'p-1', kind: 'host_key', text: 'new key', host: '127.0.0.1', port: 22, key_type: 'ssh-ed25519', fingerprint_sha256: 'SHA256:x', line_number: null, old_algorithm: null, new_algorithm: null, old_fingerprint_sha256: null, new_fingerprint_sha256: null };
  await app.fake(([t, p]) => window.__fake.emit('session:host-key-prompt', { tab_id: t, session_id: 'sess-1', prompt: p }), [app.tabId, prompt]);
  const dialog = page.getByRole('dialog', { name: '确认主机指纹' });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.modal') !== null), true, 'the dialog has the keyboard');
  await page.keyboard.type('y');
  await dialog.getByRole('button', { name: '信任并保存到 known_hosts' }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  assert.equal((await app.calls('session_write')).length, 0, 'keys typed at the dialog reached the session');
  await app.close();
});

test('activating a tab gives its terminal or remote desktop the keyboard', async () => {
  const app = await browser.open({ setup: `window.__fake.answer('session_connect', 'sess-1'); window.__fake.answer('rdp_connect', 'rdp-1');` });
  const { page } = app;
  const search = page.getByPlaceholder('搜索或 user@host:port');
  await search.fill('root@10.0.0.1');
  await search.press('Enter');
  await app.waitForCall('session_connect');
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  await search.fill('rdp://admin@10.0.0.2');
  await search.press('Enter');
  await app.waitForCall('rdp_connect');
  await page.waitForFunction(() => document.activeElement?.classList.contains('rdp-ime'));
  await page.locator('.tab').first().click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('xterm-helper-textarea'));
  await page.locator('.tab').nth(1).click();
  await page.waitForFunction(() => document.activeElement?.classList.contains('rdp-ime'));
  assert.match(await focusedClass(page), /rdp-ime/);
  await app.close();
});

// The stack of open dialogs as drawn: each layer's z-index, whether it dims what lies beneath,
// and which dialog a point at the centre of a given dialog's heading actually hits.
const layers = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('.modal-layer')].map((layer) => {
      const modal = layer.querySelector('.modal');
      const heading = modal.querySelector('h2').getBoundingClientRect();
      const hit = document.elementFromPoint(heading.x + heading.width / 2, heading.y + heading.height / 2);
      return {
        name: modal.getAttribute('aria-label'),
        z: Number(getComputedStyle(layer).zIndex),
        backdrop: layer.classList.contains('modal-backdrop'),
        onTop: hit?.closest('.modal') === modal,
      };
    }),
  );

test('dialogs stack in the order they open, the backdrop under the newest', async () => {
  const app = await browser.open();
  const { page } = app;
  await page.getByRole('button', { name: 'new host' }).click();
  await page.getByRole('dialog', { name: '新建主机' }).waitFor();
  // The top bar lies under the editor's backdrop; the trigger is reached as a keyboard user
  // would, and the update dialog opens over the editor.
  await page.locator('.update-trigger').focus();
  await page.keyboard.press('Enter');
  await page.getByRole('dialog', { name: '软件更新' }).waitFor();
  await page.getByRole('button', { name: '确定' }).waitFor();
  const stacked = await layers(page);
  const byName = Object.fromEntries(stacked.map((l) => [l.name, l]));
  assert.ok(byName['软件更新'].z > byName['新建主机'].z, JSON.stringify(stacked));
  assert.deepEqual(
    stacked.map((l) => [l.name, l.backdrop, l.onTop]).sort(),
    [
      ['新建主机', false, false],
      ['软件更新', true, true],
    ],
  );
  await app.shot('dialogs-stacked');
  await page.getByRole('button', { name: '确定' }).click();
  await page.getByRole('dialog', { name: '软件更新' }).waitFor({ state: 'detached' });
  assert.deepEqual(
    (await layers(page)).map((l) => [l.name, l.backdrop, l.onTop]),
    [['新建主机', true, true]],
  );
  await app.close();
});

// WCAG contrast of every control's text against what lies behind it.
const controlContrasts = (page) =>
  page.evaluate(() => {
    const parse = (text) => {
      const m = text.match(/rgba?\(([\d.]+),\s*([\d.]+),\s*([\d.]+)(?:,\s*([\d.]+))?/);
      return m ? { rgb: [Number(m[1]), Number(m[2]), Number(m[3])], alpha: m[4] === undefined ? 1 : Number(m[4]) } : null;
    };
    const luminance = ([r, g, b]) => {
      const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
      return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
    };
    const behind = (element) => {
      for (let e = element; e; e = e.parentElement) {
        const colour = parse(getComputedStyle(e).backgroundColor);
        if (colour && colour.alpha > 0.5) return colour.rgb;
      }
      return parse(getComputedStyle(document.documentElement).backgroundColor)?.rgb ?? [255, 255, 255];
    };
    // A control drawn at partial opacity shows its text mixed into what lies behind it.
    const opacity = (element) => {
      let value = 1;
      for (let e = element; e; e = e.parentElement) value *= Number(getComputedStyle(e).opacity);
      return value;
    };
    // Disabled controls and the terminal's hidden input field show no text to read.
    const controls = [...document.querySelectorAll('button, input:not([type=checkbox]), select, textarea, select option')];
    return controls
      .filter((e) => !e.disabled && !e.classList.contains('xterm-helper-textarea'))
      .filter((e) => e.tagName === 'OPTION' || e.getClientRects().length > 0)
      .map((e) => {
        const style = getComputedStyle(e);
        const back = e.tagName === 'OPTION' ? parse(style.backgroundColor).rgb : behind(e);
        const seen = opacity(e);
        const text = parse(style.color).rgb.map((c, i) => c * seen + back[i] * (1 - seen));
        const [a, b] = [luminance(text), luminance(back)].sort((x, y) => y - x);
        return { what: `${e.tagName.toLowerCase()} ${e.getAttribute('aria-label') ?? e.textContent.trim().slice(0, 20)}`, ratio: (a + 0.05) / (b + 0.05), scheme: style.colorScheme };
      });
  });

for (const theme of ['dark', 'light']) {
  test(`every control is readable in the ${theme} theme, native parts in the theme's scheme`, async () => {
    // A saved host and an open tab, so that the sidebar's rows, the tab strip and the
    // terminal's action strip are on screen too.
    const saved = host('h1', 'prod-db', 'prod');
    const app = await browser.open({ setup: `window.__fake.answer('list_hosts', ${JSON.stringify([saved])}); window.__fake.answer('session_connect', 'sess-1');` });
    const { page } = app;
    await page.locator('.host-row').dblclick();
    await app.waitForCall('session_connect');
    await page.locator('.context-actions').waitFor();
    if (theme === 'light') await page.getByRole('button', { name: 'toggle theme' }).click();
    await page.waitForFunction((t) => document.documentElement.dataset.theme === t, theme);
    assert.equal(await page.evaluate(() => document.querySelector('meta[name="theme-color"]').content), theme === 'dark' ? '#0b1120' : '#f1f5f9');
    await page.getByRole('button', { name: 'new host' }).click();
    await page.getByRole('dialog', { name: '新建主机' }).waitFor();
    const contrasts = await controlContrasts(page);
    const poor = contrasts.filter((c) => c.ratio < 4.5).map((c) => `${c.what}: ${c.ratio.toFixed(2)}`);
    assert.deepEqual(poor, []);
    assert.ok(contrasts.some((c) => c.what.startsWith('select')), 'the editor has select boxes');
    assert.ok(contrasts.every((c) => c.scheme === theme), JSON.stringify(contrasts.filter((c) => c.scheme !== theme)));
    await app.shot(`editor-${theme}`);
    await app.close();
  });
}
