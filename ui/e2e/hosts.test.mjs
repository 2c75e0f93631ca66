import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { host, rdpOptions, startBrowser } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

const HOSTS = [
  host('h1', 'prod-db', '生产'),
  host('h2', 'plain', ''),
  host('h3', 'win', '生产', { protocol: 'rdp', port: 3389, rdp: rdpOptions }),
  host('h4', 'literal', '未分组'),
];

const answerHosts = (list) => `window.__fake.answer('list_hosts', ${JSON.stringify(list)});`;

test('start-up lists the hosts by group, subscribes once and filters', async () => {
  const app = await browser.open({ setup: answerHosts(HOSTS) });
  const { page } = app;
  await page.waitForSelector('.host-row');
  assert.deepEqual(await page.locator('.group-title').allTextContents(), ['▾ 生产 (2)', '▾ 未分组 (2)']);
  assert.deepEqual(await page.locator('.host-copy small').first().textContent(), 'SSH · root@h1.example:22');
  // StrictMode mounts twice; each event still has exactly one listener.
  for (const name of ['session:state', 'session:auth-prompt', 'rdp:certificate', 'rdp:error']) {
    assert.equal(await app.fake((n) => window.__fake.listenerCount(n), name), 1, name);
  }
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.deepEqual(await page.locator('.statusbar span').allTextContents(), ['SSH 2.0', 'UTF-8', '未连接', '', 'Keepalive 30s · 14px', '⌘K 快速连接']);
  await app.shot('startup');

  await page.getByRole('tab', { name: 'RDP' }).click();
  assert.deepEqual(await page.locator('.group-title').allTextContents(), ['▾ 生产 (1)']);
  await page.getByRole('tab', { name: '全部' }).click();
  await page.getByPlaceholder('搜索或 user@host:port').fill('PROD');
  assert.deepEqual(await page.locator('.host-copy strong').allTextContents(), ['prod-db']);
  await page.getByPlaceholder('搜索或 user@host:port').fill('nothing-matches');
  assert.equal(await page.locator('.empty-list').textContent(), '暂无主机');
  await app.close();
});

test('a failing start-up list shows its error in the toast', async () => {
  const app = await browser.open({ setup: `window.__fake.fail('list_hosts', 'hosts.json 读取失败 <b>x</b>');` });
  await app.page.waitForSelector('.toast');
  assert.equal(await app.page.locator('.toast').textContent(), 'hosts.json 读取失败 <b>x</b>');
  assert.equal(await app.page.locator('.toast b').count(), 0);
  await app.close();
});

test('quick connect opens a tab for a bracketed IPv6 target', async () => {
  const app = await browser.open({ setup: `window.__fake.hold('session_connect');` });
  const { page } = app;
  const search = page.getByPlaceholder('搜索或 user@host:port');
  await search.fill('root@[fe80::1]:2222');
  assert.equal(await page.locator('.quick-row').textContent(), '↗ 快速连接 · root@fe80::1:2222');
  await search.press('Enter');
  const [call] = await app.waitForCall('session_connect');
  const { profile, tab_id } = call.args.request;
  assert.match(tab_id, /^tab-\d+-[0-9a-f]+$/);
  assert.match(profile.id, /^quick-/);
  assert.equal(profile.name, 'root@fe80::1');
  assert.equal(profile.host, 'fe80::1');
  assert.equal(profile.port, 2222);
  assert.equal(profile.group, '自有测试');
  assert.equal(await page.locator('.tab.active .tab-title').textContent(), '⌘ root@fe80::1');
  assert.equal(await page.locator('.tab .status-dot.connecting').count(), 1);
  // The search text stays; the welcome pane's button only fills it.
  assert.equal(await search.inputValue(), 'root@[fe80::1]:2222');
  await app.close();
});

test('the welcome quick connect only fills the search box; a failed connect marks the tab', async () => {
  const app = await browser.open({ setup: `window.__fake.fail('session_connect', '无法连接到 127.0.0.1:22');` });
  const { page } = app;
  await page.getByRole('button', { name: '↗ 快速连接' }).click();
  assert.equal(await page.getByPlaceholder('搜索或 user@host:port').inputValue(), 'root@127.0.0.1:22');
  assert.equal((await app.calls('session_connect')).length, 0);
  await page.locator('.quick-row').click();
  await page.waitForSelector('.reconnect-bar');
  assert.equal(await page.locator('.reconnect-bar').evaluate((e) => e.firstChild.textContent), '连接已断开 · 连接失败');
  assert.equal(await page.locator('.toast').textContent(), '无法连接到 127.0.0.1:22');
  await app.close();
});

test('the host editor switches protocols, checks sizes and sends no unticked secret', async () => {
  const app = await browser.open();
  const { page } = app;
  await page.locator('.sidebar-foot').getByRole('button', { name: '＋ 新建主机' }).click();
  const dialog = page.getByRole('dialog', { name: '新建主机' });
  await dialog.getByLabel('名称', { exact: true }).fill('win-box');
  await dialog.getByLabel('主机地址').fill('10.0.0.5');
  await dialog.getByLabel('协议').selectOption('rdp');
  assert.equal(await dialog.getByLabel('端口').inputValue(), '3389');
  assert.equal(await dialog.getByLabel('用户名').inputValue(), 'Administrator');
  assert.equal(await dialog.getByLabel('认证方式').count(), 0);
  const save = dialog.getByRole('button', { name: '保存' });
  await dialog.getByLabel('宽度').fill('1921');
  await dialog.getByLabel('高度').fill('1080');
  assert.equal(await save.isDisabled(), true);
  await dialog.getByLabel('宽度').fill('1920');
  assert.equal(await save.isDisabled(), false);
  // A cleared number field stays empty instead of snapping back to 0.
  await dialog.getByLabel('Keepalive 秒数').fill('');
  assert.equal(await dialog.getByLabel('Keepalive 秒数').inputValue(), '');
  assert.equal(await save.isDisabled(), true);
  await dialog.getByLabel('Keepalive 秒数').fill('30');
  await dialog.getByLabel('密码', { exact: true }).fill('typed-but-not-kept');
  await app.shot('host-editor');

  await app.fake(() => window.__fake.fail('upsert_host', 'name is too long'));
  await save.click();
  await page.waitForSelector('.toast');
  assert.equal(await page.locator('.toast').textContent(), 'name is too long');
  assert.equal(await dialog.count(), 1);

  await app.fake(() => window.__fake.answer('upsert_host', null));
  await save.click();
  await page.waitForSelector('[role=dialog]', { state: 'detached' });
  const upserts = await app.calls('upsert_host');
  const { profile, secret } = upserts[1].args;
  assert.equal(secret, null);
  assert.equal(profile.protocol, 'rdp');
  assert.equal(profile.port, 3389);
  assert.deepEqual(profile.auth, { kind: 'password', save_to_keyring: false });
  assert.equal(profile.rdp.width, 1920);
  assert.equal(profile.rdp.height, 1080);
  assert.match(profile.id, /^host-\d+-/);
  assert.equal((await app.calls('list_hosts')).length, 2);
  await app.close();
});

test('the import dialog sends the ticked profiles and shows skipped notes as text', async () => {
  const preview = { profiles: [host('a', 'alpha', 'ssh-config'), host('b', 'beta', 'ssh-config')], skipped: ['Host * <i>wild</i>'] };
  const app = await browser.open({ setup: `window.__fake.answer('preview_ssh_config_import', ${JSON.stringify(preview)});` });
  const { page } = app;
  await page.getByRole('button', { name: '⇩ 导入 SSH' }).click();
  const dialog = page.getByRole('dialog', { name: '导入 SSH 配置' });
  await dialog.waitFor();
  assert.deepEqual((await app.calls('preview_ssh_config_import'))[0].args, {});
  assert.deepEqual(await dialog.locator('.check-row').allTextContents(), ['alpha · root@a.example:22', 'beta · root@b.example:22']);
  assert.equal(await dialog.locator('.warning').textContent(), '已跳过 · Host * <i>wild</i>');
  await app.shot('import');
  await dialog.getByRole('checkbox').nth(1).uncheck();
  await dialog.getByRole('button', { name: '导入选中' }).click();
  await dialog.waitFor({ state: 'detached' });
  const [confirm] = await app.calls('confirm_ssh_config_import');
  assert.deepEqual(confirm.args.profiles.map((p) => p.id), ['a']);
  await app.close();
});

test('shortcuts and the theme toggle', async () => {
  const app = await browser.open();
  const { page } = app;
  await page.locator('.welcome').click();
  await page.keyboard.press('Control+B');
  assert.equal(await page.locator('aside.sidebar.collapsed').count(), 1);
  await page.keyboard.press('Control+B');
  await page.locator('.welcome').click();
  await page.keyboard.press('Control+=');
  await page.keyboard.press('Control+=');
  assert.equal(await page.locator('.statusbar span').nth(4).textContent(), 'Keepalive 30s · 16px');
  await page.keyboard.press('Control+0');
  assert.equal(await page.locator('.statusbar span').nth(4).textContent(), 'Keepalive 30s · 14px');
  await page.keyboard.press('Control+k');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('placeholder')), '搜索或 user@host:port');
  await page.locator('.welcome').click();
  await page.keyboard.press('Control+Shift+T');
  await page.getByRole('dialog', { name: '新建主机' }).waitFor();
  await page.getByRole('button', { name: '取消' }).click();

  await page.getByRole('button', { name: 'toggle theme' }).click();
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await page.locator('.theme-toggle').textContent(), '☾');
  const panel = await page.locator('.topbar').evaluate((e) => getComputedStyle(e).backgroundColor);
  assert.equal(panel, 'rgb(255, 255, 255)');
  await app.shot('light-theme');
  await app.close();
});
