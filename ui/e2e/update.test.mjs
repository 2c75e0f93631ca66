import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

const RELEASE = {
  rid: 5,
  current_version: '0.2.1',
  version: '0.3.0',
  date: '2025-03-01T23:30:00-05:00',
  notes: '修复连接问题\n改进终端',
};

const progress = (message) => Array.from(new TextEncoder().encode(JSON.stringify(message)));

test('a release found at start-up is marked, shown, downloaded with progress and installed', async () => {
  const app = await browser.open({
    setup: `
      window.__fake.answer('app:version', '0.2.1');
      window.__fake.answer('updater:check', ${JSON.stringify(RELEASE)});
      window.__fake.hold('updater:download_and_install');
    `,
  });
  const { page } = app;
  const trigger = page.locator('.update-trigger');
  await page.waitForFunction(() => document.querySelector('.update-trigger')?.textContent === 'v0.2.1');
  assert.equal(await trigger.getAttribute('aria-label'), '检查更新');
  assert.equal(await trigger.getAttribute('title'), '检查更新');

  // The silent check, 3 seconds after start, marks the button and opens nothing.
  await page.waitForSelector('.update-trigger .update-dot', { state: 'attached' });
  assert.equal(await page.locator('.update-dot').getAttribute('aria-hidden'), 'true');
  assert.equal(await trigger.getAttribute('title'), '发现新版本 v0.3.0，点击更新');
  assert.equal(await page.getByRole('button', { name: '发现新版本 v0.3.0' }).count(), 1);
  assert.equal(await page.locator('.update-modal').count(), 0);

  await trigger.click();
  const dialog = page.getByRole('dialog', { name: '软件更新' });
  assert.equal(await dialog.locator('h2').textContent(), '软件更新');
  assert.deepEqual(await dialog.locator('.version-pill').allTextContents(), ['v0.2.1', 'v0.3.0']);
  assert.equal(await dialog.locator('.version-arrow').textContent(), '→');
  assert.equal(await dialog.locator('.update-meta').textContent(), '发布日期：2025-03-02');
  assert.equal(await dialog.locator('.update-notes').textContent(), '修复连接问题\n改进终端');
  assert.deepEqual(await dialog.locator('.modal-actions button').allTextContents(), ['稍后提醒', '立即更新并重启']);
  assert.equal((await app.calls('updater:check')).length, 1, 'the click shows the known release without checking again');
  await app.shot('update-available');

  await dialog.getByRole('button', { name: '立即更新并重启' }).click();
  const [call] = await app.waitForCall('updater:download_and_install');
  assert.equal(call.args.rid, 5);
  const channel = call.args.channel.__channel__;
  await page.waitForSelector('.progress-fill.indeterminate', { state: 'attached' });
  assert.equal(await dialog.locator('.update-state > div').first().textContent(), '正在下载并校验签名 v0.3.0…');
  assert.equal(await dialog.locator('button').count(), 0, 'nothing hides the dialog while downloading');

  await app.fake(
    ([id, messages]) => messages.forEach((m, i) => window.__fake.deliver(id, i, m)),
    [channel, [progress({ event: 'started', content_length: 1048576 }), progress({ event: 'chunk', length: 524288 })]],
  );
  await page.waitForFunction(() => document.querySelector('.progress-meta')?.textContent === '512.0 KB / 1.00 MB50%');
  assert.deepEqual(await dialog.locator('.progress-meta span').allTextContents(), ['512.0 KB / 1.00 MB', '50%']);
  const bar = dialog.getByRole('progressbar');
  assert.equal(await bar.getAttribute('aria-valuenow'), '50');
  assert.equal(await dialog.locator('.progress-fill').getAttribute('style'), 'width: 50%;');
  await app.shot('update-downloading');

  // A click on the backdrop does nothing.
  await page.locator('.modal-backdrop').click({ position: { x: 5, y: 5 } });
  assert.equal(await dialog.count(), 1);

  await app.fake((id) => window.__fake.deliver(id, 2, Array.from(new TextEncoder().encode('{"event":"finished"}'))), channel);
  await app.fake(() => window.__fake.settle('updater:download_and_install', null));
  await page.waitForFunction(() => document.querySelector('.update-state')?.textContent?.startsWith('正在安装并重启，请稍候…'));
  assert.equal(await dialog.locator('.progress-fill').getAttribute('style'), 'width: 100%;');
  await app.waitForCall('process:restart');
  await app.close();
});

test('a check on demand: none found, then a failure with retry', async () => {
  const app = await browser.open({ setup: `window.__fake.answer('updater:check', null);` });
  const { page } = app;
  // Outside the answer of the version call the fallback version stands.
  await page.waitForSelector('.update-trigger');
  assert.equal(await page.locator('.update-trigger').textContent(), 'v0.2.0');
  // Let the silent check answer first, so the held call below is the click's own.
  await app.waitForCall('updater:check');
  await app.fake(() => window.__fake.hold('updater:check'));

  await page.locator('.update-trigger').click();
  const dialog = page.getByRole('dialog', { name: '软件更新' });
  assert.equal(await dialog.locator('.update-state').textContent(), '正在检查新版本…');
  assert.deepEqual(await dialog.locator('.modal-actions button').allTextContents(), ['取消']);
  await app.fake(() => window.__fake.settle('updater:check', null));
  await page.waitForSelector('.update-ok');
  assert.equal(await dialog.locator('.update-ok').textContent(), '已是最新版本 v0.2.0');
  await dialog.getByRole('button', { name: '确定' }).click();
  assert.equal(await page.locator('.update-modal').count(), 0);

  await app.fake(() => window.__fake.fail('updater:check', 'could not fetch the manifest: network unreachable'));
  await page.locator('.update-trigger').click();
  await page.waitForSelector('.update-error');
  assert.equal(await dialog.getByRole('alert').textContent(), '无法连接更新服务器，请检查网络后重试');
  assert.deepEqual(await dialog.locator('.modal-actions button').allTextContents(), ['关闭', '重试']);
  await app.shot('update-error');

  await app.fake((release) => window.__fake.answer('updater:check', release), RELEASE);
  await dialog.getByRole('button', { name: '重试' }).click();
  await page.waitForSelector('.update-versions');
  assert.equal(await page.locator('.update-trigger .update-dot').count(), 1);
  await dialog.getByRole('button', { name: '稍后提醒' }).click();
  assert.equal(await page.locator('.update-modal').count(), 0);
  assert.equal(await page.locator('.update-trigger .update-dot').count(), 1, 'the dot stays after 稍后提醒');
  await app.close();
});
