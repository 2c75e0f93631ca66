import { describe, expect, it } from 'vitest';
import { CLIPBOARD_READ_TEXT, CLIPBOARD_WRITE_TEXT, createBindings, type BridgeChannel, type PageBridge, type Unlisten } from './bindings';
import { newHostProfile } from './hostEditor';

class FakeChannel implements BridgeChannel {
  onmessage: ((data: Uint8Array) => void | PromiseLike<void>) | null = null;
  push(data: unknown): unknown {
    return (this.onmessage as ((data: unknown) => unknown) | null)?.(data);
  }
}

interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

function fakeBridge(answer: (call: Call) => unknown = () => null) {
  const calls: Call[] = [];
  const listeners = new Map<string, ((payload: unknown) => void)[]>();
  const unlistened: string[] = [];
  const failListen = new Set<string>();
  const bridge: PageBridge = {
    invoke: async (cmd, args = {}) => {
      const call = { cmd, args };
      calls.push(call);
      return answer(call);
    },
    listen: async (event, handler) => {
      if (failListen.has(event)) throw new Error(`cannot listen to ${event}`);
      listeners.set(event, [...(listeners.get(event) ?? []), handler]);
      const unlisten: Unlisten = () => {
        unlistened.push(event);
        listeners.set(event, (listeners.get(event) ?? []).filter((h) => h !== handler));
      };
      return unlisten;
    },
    Channel: FakeChannel,
  };
  const emit = (event: string, payload: unknown) => listeners.get(event)?.forEach((h) => h(payload));
  return { bridge, calls, emit, unlistened, failListen, listeners };
}

const profile = { ...newHostProfile('host-1'), name: 'a', host: 'a.example' };

describe('command arguments', () => {
  it.each<[string, (b: ReturnType<typeof createBindings>) => Promise<unknown>, string, Record<string, unknown>]>([
    ['listHosts', (b) => b.listHosts(), 'list_hosts', {}],
    ['upsertHost without a secret sends null', (b) => b.upsertHost(profile), 'upsert_host', { profile, secret: null }],
    ['upsertHost with a secret', (b) => b.upsertHost(profile, 'pw'), 'upsert_host', { profile, secret: 'pw' }],
    ['deleteHost', (b) => b.deleteHost('host-1'), 'delete_host', { id: 'host-1' }],
    ['previewSshConfigImport leaves path out', (b) => b.previewSshConfigImport(), 'preview_ssh_config_import', {}],
    ['previewSshConfigImport with a path', (b) => b.previewSshConfigImport('/c'), 'preview_ssh_config_import', { path: '/c' }],
    ['confirmSshConfigImport', (b) => b.confirmSshConfigImport([profile]), 'confirm_ssh_config_import', { profiles: [profile] }],
    ['sessionWrite of empty text', (b) => b.sessionWrite('s1', ''), 'session_write', { sessionId: 's1', data: [] }],
    ['sessionWrite of é', (b) => b.sessionWrite('s1', 'é'), 'session_write', { sessionId: 's1', data: [0xc3, 0xa9] }],
    ['sessionWrite of bytes', (b) => b.sessionWrite('s1', new Uint8Array([0, 255])), 'session_write', { sessionId: 's1', data: [0, 255] }],
    ['sessionResize', (b) => b.sessionResize('s1', 80, 24), 'session_resize', { sessionId: 's1', cols: 80, rows: 24 }],
    ['sessionDisconnect', (b) => b.sessionDisconnect('s1'), 'session_disconnect', { sessionId: 's1' }],
    [
      'sessionRespondHostKey',
      (b) => b.sessionRespondHostKey('s1', 'prompt-1', true),
      'session_respond_host_key',
      { sessionId: 's1', promptId: 'prompt-1', accept: true },
    ],
    [
      'sessionRespondAuth without remember sends false',
      (b) => b.sessionRespondAuth('s1', 'prompt-2', '', undefined, 'keyboard_interactive'),
      'session_respond_auth',
      { sessionId: 's1', promptId: 'prompt-2', secret: '', remember: false, kind: 'keyboard_interactive' },
    ],
    ['rdpDisconnect', (b) => b.rdpDisconnect('r1'), 'rdp_disconnect', { sessionId: 'r1' }],
    ['rdpInput', (b) => b.rdpInput('r1', { kind: 'release_all' }), 'rdp_input', { sessionId: 'r1', event: { kind: 'release_all' } }],
    ['rdpResize', (b) => b.rdpResize('r1', 1280, 720), 'rdp_resize', { sessionId: 'r1', width: 1280, height: 720 }],
    ['rdpClipboardWrite', (b) => b.rdpClipboardWrite('r1', 'x'), 'rdp_clipboard_write', { sessionId: 'r1', text: 'x' }],
    ['rdpSendCad', (b) => b.rdpSendCad('r1'), 'rdp_send_cad', { sessionId: 'r1' }],
    ['rdpRespondCert', (b) => b.rdpRespondCert('r1', false), 'rdp_respond_cert', { sessionId: 'r1', accept: false }],
    ['rdpRespondAuth without remember sends false', (b) => b.rdpRespondAuth('r1', 'pw'), 'rdp_respond_auth', { sessionId: 'r1', secret: 'pw', remember: false }],
    ['rdpLaunchMstsc', (b) => b.rdpLaunchMstsc(profile), 'rdp_launch_mstsc', { profile }],
    ['writeClipboardText', (b) => b.writeClipboardText('copied'), CLIPBOARD_WRITE_TEXT, { text: 'copied' }],
  ])('%s', async (_name, call, cmd, args) => {
    const fake = fakeBridge();
    await call(createBindings(fake.bridge));
    expect(fake.calls).toHaveLength(1);
    expect(fake.calls[0]!.cmd).toBe(cmd);
    // Exact keys: an absent value is left out, not sent as undefined.
    expect(Object.keys(fake.calls[0]!.args).sort()).toEqual(Object.keys(args).sort());
    expect(fake.calls[0]!.args).toEqual(args);
  });

  it('a failed command rejects with the core error text, untouched', async () => {
    const fake = fakeBridge(() => {
      throw 'host is empty';
    });
    await expect(createBindings(fake.bridge).upsertHost(profile)).rejects.toBe('host is empty');
  });

  it('readClipboardText resolves to the text', async () => {
    const fake = fakeBridge((call) => (call.cmd === CLIPBOARD_READ_TEXT ? 'clip' : null));
    expect(await createBindings(fake.bridge).readClipboardText()).toBe('clip');
  });
});

describe('connect and channels', () => {
  it('sessionConnect sends the request and a fresh channel, and returns both', async () => {
    const fake = fakeBridge(() => 'session-7');
    const received: number[][] = [];
    const result = await createBindings(fake.bridge).sessionConnect(profile, 'tab-1', (bytes) => {
      received.push(Array.from(bytes));
    });
    const args = fake.calls[0]!.args;
    expect(fake.calls[0]!.cmd).toBe('session_connect');
    expect(args.request).toEqual({ profile, tab_id: 'tab-1' });
    expect(args.channel).toBeInstanceOf(FakeChannel);
    expect(result.sessionId).toBe('session-7');
    expect(result.channel).toBe(args.channel);

    const channel = args.channel as FakeChannel;
    channel.push(new Uint8Array([104, 105]));
    channel.push([0xe4, 0xbd]);
    channel.push(new Uint8Array([0xa0]).buffer);
    expect(received).toEqual([[104, 105], [0xe4, 0xbd], [0xa0]]);
  });

  it('rdpConnect hands back the bare session id', async () => {
    const fake = fakeBridge(() => 'rdp-host-1-123');
    expect(await createBindings(fake.bridge).rdpConnect(profile, 'tab-2', () => {})).toBe('rdp-host-1-123');
    expect(fake.calls[0]!.args.request).toEqual({ profile, tab_id: 'tab-2' });
  });

  it('a handler that throws does not stop later messages; the error is reported apart', async () => {
    const fake = fakeBridge(() => 'session-1');
    const reported: unknown[] = [];
    const received: number[] = [];
    await createBindings(fake.bridge, { reportError: (e) => reported.push(e) }).sessionConnect(profile, 't', (bytes) => {
      if (bytes[0] === 1) throw new Error('boom');
      received.push(bytes[0]!);
    });
    const channel = fake.calls[0]!.args.channel as FakeChannel;
    channel.push([0]);
    channel.push([1]);
    channel.push([2]);
    expect(received).toEqual([0, 2]);
    expect(reported).toHaveLength(1);
  });

  it('a handler’s promise reaches the channel, and a rejection is reported, not passed on', async () => {
    const fake = fakeBridge(() => 'session-1');
    const reported: unknown[] = [];
    const holds: { resolve: () => void; reject: (e: unknown) => void }[] = [];
    await createBindings(fake.bridge, { reportError: (e) => reported.push(e) }).sessionConnect(profile, 't', (bytes) =>
      bytes[0] === 0 ? undefined : new Promise<void>((resolve, reject) => holds.push({ resolve, reject })),
    );
    const channel = fake.calls[0]!.args.channel as FakeChannel;
    expect(channel.push([0])).toBeUndefined();
    const fulfilled = channel.push([1]) as Promise<void>;
    const rejected = channel.push([2]) as Promise<void>;
    expect(fulfilled).toBeInstanceOf(Promise);
    const settled: string[] = [];
    void fulfilled.then(() => settled.push('fulfilled'));
    void rejected.then(() => settled.push('rejected then fulfilled'));
    await Promise.resolve();
    expect(settled).toEqual([]);
    holds[1]!.reject(new Error('late'));
    holds[0]!.resolve();
    await new Promise((r) => setTimeout(r, 0));
    expect(settled.sort()).toEqual(['fulfilled', 'rejected then fulfilled']);
    expect(reported).toEqual([new Error('late')]);
  });

  it('a message that is not bytes is dropped', async () => {
    const fake = fakeBridge(() => 'session-1');
    const received: unknown[] = [];
    await createBindings(fake.bridge).sessionConnect(profile, 't', (bytes) => {
      received.push(bytes);
    });
    const channel = fake.calls[0]!.args.channel as FakeChannel;
    channel.push([1, 256]);
    channel.push('text');
    channel.push([1.5]);
    expect(received).toEqual([]);
  });

  it('a failed connect rejects with the core text', async () => {
    const fake = fakeBridge(() => Promise.reject('invalid host profile'));
    await expect(createBindings(fake.bridge).sessionConnect(profile, 't', () => {})).rejects.toBe('invalid host profile');
  });
});

describe('event subscriptions', () => {
  it('tags each event with its type and keeps every payload key', async () => {
    const fake = fakeBridge();
    const events: unknown[] = [];
    const unlistens = await createBindings(fake.bridge).subscribeSessionEvents((e) => events.push(e));
    expect(unlistens).toHaveLength(5);
    expect([...fake.listeners.keys()]).toEqual([
      'session:state',
      'session:host-key-prompt',
      'session:host-key-changed',
      'session:auth-prompt',
      'session:error',
    ]);
    fake.emit('session:state', { session_id: 's', state: 'connected', reason: null, tab_id: 't' });
    fake.emit('session:host-key-changed', { prompt: { kind: 'host_key' }, session_id: 's', tab_id: 't' });
    fake.emit('session:auth-prompt', { prompt: { kind: 'password' }, session_id: 's', tab_id: 't' });
    fake.emit('session:error', { message: '认证失败', session_id: 's', tab_id: 't' });
    expect(events).toEqual([
      { type: 'state', session_id: 's', state: 'connected', reason: null, tab_id: 't' },
      { type: 'prompt', prompt: { kind: 'host_key' }, session_id: 's', tab_id: 't' },
      { type: 'prompt', prompt: { kind: 'password' }, session_id: 's', tab_id: 't' },
      { type: 'error', message: '认证失败', session_id: 's', tab_id: 't' },
    ]);
    expect(Object.keys(events[0] as object)[0]).toBe('type');
  });

  it('RDP events carry their own types', async () => {
    const fake = fakeBridge();
    const types: string[] = [];
    await createBindings(fake.bridge).subscribeRdpEvents((e) => types.push(e.type));
    for (const name of ['rdp:state', 'rdp:certificate', 'rdp:auth', 'rdp:clipboard', 'rdp:error']) {
      fake.emit(name, { session_id: 'r', tab_id: 't' });
    }
    expect(types).toEqual(['state', 'certificate', 'auth', 'clipboard', 'error']);
  });

  it('a payload key named type replaces the tag', async () => {
    const fake = fakeBridge();
    const events: { type: string }[] = [];
    await createBindings(fake.bridge).subscribeRdpEvents((e) => events.push(e));
    fake.emit('rdp:error', { type: 'odd', message: 'x' });
    expect(events[0]!.type).toBe('odd');
  });

  it('the unsubscribe actions drop their listeners', async () => {
    const fake = fakeBridge();
    const events: unknown[] = [];
    const unlistens = await createBindings(fake.bridge).subscribeRdpEvents((e) => events.push(e));
    unlistens.forEach((u) => u());
    fake.emit('rdp:state', { session_id: 'r', tab_id: 't' });
    expect(events).toEqual([]);
    expect(fake.unlistened).toEqual(['rdp:state', 'rdp:certificate', 'rdp:auth', 'rdp:clipboard', 'rdp:error']);
  });

  it('one failed listen rejects the whole subscription and drops the listeners that did register', async () => {
    const fake = fakeBridge();
    fake.failListen.add('session:auth-prompt');
    await expect(createBindings(fake.bridge).subscribeSessionEvents(() => {})).rejects.toThrow('cannot listen to session:auth-prompt');
    expect(fake.unlistened.sort()).toEqual(['session:error', 'session:host-key-changed', 'session:host-key-prompt', 'session:state']);
  });
});
