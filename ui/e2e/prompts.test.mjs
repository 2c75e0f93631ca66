import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './harness.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser.close());

const PROMPT = {
  prompt_id: 'p-1',
  kind: 'host_key',
  text: 'The server <b>10.0.0.5</b> is not known yet.',
  host: '10.0.0.5',
  port: 22,
  key_type: 'ssh-ed25519',
  fingerprint_sha256: 'SHA256:first',
  line_number: null,
  old_algorithm: null,
  new_algorithm: null,
  old_fingerprint_sha256: null,
  new_fingerprint_sha256: null,
};

// A tab whose connect is still pending: prompts reach it by its tab id.
async function pendingTab(target = 'root@10.0.0.5', command = 'session_connect') {
  const app = await browser.open({ setup: `window.__fake.hold('${command}');` });
  const search = app.page.getByPlaceholder('搜索或 user@host:port');
  await search.fill(target);
  await search.press('Enter');
  const [call] = await app.waitForCall(command);
  return { ...app, tabId: call.args.request.tab_id, emit: (name, payload) => app.fake(([n, p]) => window.__fake.emit(n, p), [name, payload]) };
}

test('first-seen host key: the text is shown as text and trusting answers the prompt’s session', async () => {
  const app = await pendingTab();
  const { page } = app;
  await app.emit('session:host-key-prompt', { tab_id: app.tabId, session_id: 'sess-1', prompt: PROMPT });
  const dialog = page.getByRole('dialog', { name: '确认主机指纹' });
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').textContent(), PROMPT.text);
  assert.equal(await dialog.locator('b').count(), 0);
  assert.deepEqual(await dialog.locator('.fingerprint span').allTextContents(), ['ssh-ed25519']);
  assert.deepEqual(await dialog.locator('.fingerprint code').allTextContents(), ['SHA256:first']);
  await app.shot('host-key-first');
  await dialog.getByRole('button', { name: '信任并保存到 known_hosts' }).click();
  const [answer] = await app.waitForCall('session_respond_host_key');
  assert.deepEqual(answer.args, { sessionId: 'sess-1', promptId: 'p-1', accept: true });
  await dialog.waitFor({ state: 'detached' });
  await app.close();
});

test('changed host key: danger dialog without trust, danger bar, close disconnects', async () => {
  const app = await pendingTab();
  const { page } = app;
  const changed = {
    ...PROMPT,
    prompt_id: 'p-2',
    line_number: 7,
    old_algorithm: 'ssh-rsa',
    new_algorithm: 'ssh-ed25519',
    old_fingerprint_sha256: 'SHA256:old',
    new_fingerprint_sha256: 'SHA256:new',
  };
  await app.emit('session:host-key-changed', { tab_id: app.tabId, session_id: 'sess-1', prompt: changed });
  const dialog = page.getByRole('dialog', { name: '主机指纹已变化' });
  await dialog.waitFor();
  assert.equal(await page.locator('.modal.danger').count(), 1);
  assert.equal(await dialog.locator('p').textContent(), 'known_hosts 冲突行号 7。请人工排查主机密钥变更。');
  assert.deepEqual(await dialog.locator('.fingerprint span').allTextContents(), ['旧 ssh-rsa', '新 ssh-ed25519']);
  assert.equal(await dialog.getByRole('button', { name: '信任并保存到 known_hosts' }).count(), 0);
  assert.equal(await page.locator('.reconnect-bar.danger').textContent(), '主机指纹已变化，请先排查 known_hosts');
  await app.shot('host-key-changed');
  await dialog.getByRole('button', { name: '关闭并断开' }).click();
  const [disconnect] = await app.waitForCall('session_disconnect');
  assert.equal(disconnect.args.sessionId, 'sess-1');
  await dialog.waitFor({ state: 'detached' });
  await app.close();
});

test('password prompt: secret and remember go out; keyboard-interactive offers no keyring', async () => {
  const app = await pendingTab();
  const { page } = app;
  const auth = (id, kind) => ({ ...PROMPT, prompt_id: id, kind, text: `${kind} for root@10.0.0.5` });
  await app.emit('session:auth-prompt', { tab_id: app.tabId, session_id: 'sess-1', prompt: auth('a-1', 'password') });
  const dialog = page.getByRole('dialog', { name: '需要认证' });
  await dialog.waitFor();
  const field = dialog.getByLabel('认证口令');
  assert.equal(await field.evaluate((e) => e === document.activeElement), true);
  assert.equal(await field.getAttribute('type'), 'password');
  await field.fill('s3cret');
  await dialog.getByRole('checkbox').check();
  await app.shot('password-prompt');
  await app.fake(() => window.__fake.fail('session_respond_auth', 'prompt expired'));
  await dialog.getByRole('button', { name: '提交' }).click();
  await app.waitForCall('session_respond_auth');
  assert.equal(await dialog.count(), 1);
  await app.fake(() => window.__fake.answer('session_respond_auth', null));
  await field.press('Enter');
  const answers = await app.waitForCall('session_respond_auth', 2);
  assert.deepEqual(answers[1].args, { sessionId: 'sess-1', promptId: 'a-1', secret: 's3cret', remember: true, kind: 'password' });
  await dialog.waitFor({ state: 'detached' });

  await app.emit('session:auth-prompt', { tab_id: app.tabId, session_id: 'sess-1', prompt: auth('a-2', 'keyboard_interactive') });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('checkbox').count(), 0);
  await dialog.getByLabel('认证口令').fill('123456');
  await dialog.getByRole('button', { name: '提交' }).click();
  const all = await app.waitForCall('session_respond_auth', 3);
  assert.deepEqual(all[2].args, { sessionId: 'sess-1', promptId: 'a-2', secret: '123456', remember: false, kind: 'keyboard_interactive' });
  await app.close();
});

test('RDP certificate: first connection is trusted for the slot’s session', async () => {
  const app = await pendingTab('rdp://admin@10.0.0.9', 'rdp_connect');
  const { page } = app;
  await app.emit('rdp:certificate', { tab_id: app.tabId, session_id: 'rdp-1', fingerprint_sha256: 'AB:CD:EF', changed_from: null });
  const dialog = page.getByRole('dialog', { name: '确认 RDP 服务器证书' });
  await dialog.waitFor();
  assert.equal(await dialog.locator('p').first().textContent(), '首次连接需要确认服务器 TLS 叶证书指纹。');
  assert.equal(await dialog.locator('code').textContent(), 'AB:CD:EF');
  await app.shot('rdp-certificate');
  await dialog.getByRole('button', { name: '信任并继续' }).click();
  const [answer] = await app.waitForCall('rdp_respond_cert');
  assert.deepEqual(answer.args, { sessionId: 'rdp-1', accept: true });
  await dialog.waitFor({ state: 'detached' });

  await app.emit('rdp:certificate', { tab_id: app.tabId, session_id: 'rdp-1', fingerprint_sha256: 'NEW', changed_from: 'OLD' });
  const changed = page.getByRole('dialog', { name: 'RDP 证书已变化' });
  await changed.waitFor();
  assert.equal(await changed.getByRole('button', { name: '信任并继续' }).count(), 0);
  assert.equal(await page.locator('.reconnect-bar.danger').count(), 1);
  await changed.getByRole('button', { name: '断开' }).click();
  const answers = await app.waitForCall('rdp_respond_cert', 2);
  assert.deepEqual(answers[1].args, { sessionId: 'rdp-1', accept: false });
  await app.close();
});

test('RDP credentials: remember starts from the event, continue needs a password', async () => {
  const app = await pendingTab('rdp://admin@10.0.0.9', 'rdp_connect');
  const { page } = app;
  await app.emit('rdp:auth', { tab_id: app.tabId, session_id: 'rdp-1', save_to_keyring: true });
  const dialog = page.getByRole('dialog', { name: 'RDP 凭据' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('checkbox').isChecked(), true);
  const go = dialog.getByRole('button', { name: '继续' });
  assert.equal(await go.isDisabled(), true);
  const field = dialog.getByLabel('密码');
  await field.press('Enter');
  assert.equal((await app.calls('rdp_respond_auth')).length, 0);
  await field.fill('P@ss');
  await app.shot('rdp-credentials');
  await field.press('Enter');
  const [answer] = await app.waitForCall('rdp_respond_auth');
  assert.deepEqual(answer.args, { sessionId: 'rdp-1', secret: 'P@ss', remember: true });
  await dialog.waitFor({ state: 'detached' });
  await app.close();
});

test('a connect that resolves after its tab was closed ends its session', async () => {
  const app = await pendingTab();
  await app.page.locator('.tab-close').click();
  await app.page.waitForSelector('.tab', { state: 'detached' });
  await app.fake(() => window.__fake.settle('session_connect', 'orphan'));
  const [disconnect] = await app.waitForCall('session_disconnect');
  assert.equal(disconnect.args.sessionId, 'orphan');
  await app.close();
});
