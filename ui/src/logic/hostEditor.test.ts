import { describe, expect, it } from 'vitest';
import {
  canSave,
  defaultRdpConfig,
  duplicateProfile,
  editorReducer,
  newHostProfile,
  openEditor,
  secretToSave,
  visibleControls,
  type EditorAction,
  type EditorState,
} from './hostEditor';
import type { HostProfile } from './types';

function apply(state: EditorState, ...actions: EditorAction[]): EditorState {
  return actions.reduce(editorReducer, state);
}

const filled: EditorAction[] = [
  { type: 'text', field: 'name', text: 'db' },
  { type: 'text', field: 'host', text: 'db.example' },
];

function savedSsh(fields: Partial<HostProfile> = {}): HostProfile {
  return { ...newHostProfile('host-1-a'), name: 'db', host: 'db.example', port: 2200, username: 'ops', ...fields };
}

describe('opening', () => {
  it('a new host starts from the default profile with texts for its numbers', () => {
    const state = openEditor(undefined, 'host-5-f');
    expect(state.editing).toBe(false);
    expect(state.draft).toEqual({
      schema_version: 1,
      id: 'host-5-f',
      name: '',
      host: '',
      port: 22,
      username: 'root',
      group: '未分组',
      notes: '',
      auth: { kind: 'auto' },
      keepalive_secs: 30,
      protocol: 'ssh',
      rdp: null,
    });
    expect(state.texts).toEqual({ port: '22', keepalive: '30', width: '', height: '' });
  });

  it('the draft is a copy: later changes to the initial profile do not reach it', () => {
    const initial = savedSsh({ protocol: 'rdp', auth: { kind: 'password', save_to_keyring: true }, rdp: defaultRdpConfig() });
    const state = openEditor(initial);
    initial.rdp!.width = 1024;
    initial.name = 'changed';
    expect(state.draft.rdp!.width).toBeNull();
    expect(state.draft.name).toBe('db');
    expect(state.editing).toBe(true);
  });
});

describe('number fields keep their raw text', () => {
  it('a cleared port shows empty, reads as 0 and disables saving', () => {
    const state = apply(openEditor(), ...filled, { type: 'port', text: '' });
    expect(state.texts.port).toBe('');
    expect(state.draft.port).toBe(0);
    expect(canSave(state.draft)).toBe(false);
  });

  it('cleared RDP width and height are null in the profile and empty in the fields', () => {
    const state = apply(
      openEditor(),
      { type: 'protocol', protocol: 'rdp' },
      { type: 'rdp', edit: { field: 'width', text: '1920' } },
      { type: 'rdp', edit: { field: 'width', text: '' } },
    );
    expect(state.draft.rdp!.width).toBeNull();
    expect(state.texts.width).toBe('');
  });

  it('a cleared keepalive reads as 0', () => {
    const state = apply(openEditor(), { type: 'keepalive', text: '' });
    expect(state.texts.keepalive).toBe('');
    expect(state.draft.keepalive_secs).toBe(0);
  });
});

describe('switching the protocol', () => {
  it('a new host switched to RDP and back', () => {
    const rdp = apply(openEditor(), { type: 'protocol', protocol: 'rdp' });
    expect(rdp.draft.port).toBe(3389);
    expect(rdp.texts.port).toBe('3389');
    expect(rdp.draft.username).toBe('Administrator');
    expect(rdp.draft.auth).toEqual({ kind: 'password', save_to_keyring: false });
    expect(rdp.draft.rdp).toEqual(defaultRdpConfig());
    expect(visibleControls(rdp.draft)).toEqual({ authChoice: false, rdpBox: true, password: true, keyFields: false });

    const back = apply(rdp, { type: 'protocol', protocol: 'ssh' });
    expect(back.draft.port).toBe(22);
    expect(back.draft.username).toBe('root');
    expect(back.draft.auth).toEqual({ kind: 'password', save_to_keyring: false });
    expect(back.draft.rdp).toBeNull();
    expect(visibleControls(back.draft)).toEqual({ authChoice: true, rdpBox: false, password: true, keyFields: false });
  });

  it.each<[string, EditorAction[], number, string]>([
    ['an edited port stays', [{ type: 'port', text: '2222' }], 2222, 'Administrator'],
    ['a user name edited back to root still counts as edited', [{ type: 'username', text: 'root' }], 3389, 'root'],
  ])('%s', (_name, edits, port, username) => {
    const state = apply(openEditor(), ...edits, { type: 'protocol', protocol: 'rdp' });
    expect(state.draft.port).toBe(port);
    expect(state.draft.username).toBe(username);
  });

  it('an edited saved host keeps its port and user name', () => {
    const state = apply(openEditor(savedSsh()), { type: 'protocol', protocol: 'rdp' });
    expect(state.draft.port).toBe(2200);
    expect(state.draft.username).toBe('ops');
  });

  it('an RDP block dropped by switching to SSH is not remembered', () => {
    const state = apply(
      openEditor(),
      { type: 'protocol', protocol: 'rdp' },
      { type: 'rdp', edit: { field: 'width', text: '1920' } },
      { type: 'protocol', protocol: 'ssh' },
      { type: 'protocol', protocol: 'rdp' },
    );
    expect(state.draft.rdp).toEqual(defaultRdpConfig());
    expect(state.texts.width).toBe('');
  });

  it('choosing the protocol the draft already has changes nothing', () => {
    const state = openEditor(savedSsh({ protocol: undefined }));
    expect(editorReducer(state, { type: 'protocol', protocol: 'ssh' })).toBe(state);
  });
});

describe('RDP options', () => {
  it('a draft without a block gains the defaults at the first edit', () => {
    const state = apply(openEditor(savedSsh({ protocol: 'rdp', rdp: null })), {
      type: 'rdp',
      edit: { field: 'clipboard_enabled', checked: false },
    });
    expect(state.draft.rdp).toEqual({ ...defaultRdpConfig(), clipboard_enabled: false });
  });

  it.each<[EditorAction, Partial<ReturnType<typeof defaultRdpConfig>>]>([
    [{ type: 'rdp', edit: { field: 'domain', text: 'CORP' } }, { domain: 'CORP' }],
    [{ type: 'rdp', edit: { field: 'domain', text: '' } }, { domain: null }],
    [{ type: 'rdp', edit: { field: 'height', text: '1080' } }, { height: 1080 }],
    [{ type: 'rdp', edit: { field: 'security', value: 'tls_only' } }, { security: 'tls_only' }],
    [{ type: 'rdp', edit: { field: 'adaptive_resolution', checked: false } }, { adaptive_resolution: false }],
  ])('%j', (action, expected) => {
    const state = apply(openEditor(), { type: 'protocol', protocol: 'rdp' }, action);
    expect(state.draft.rdp).toEqual({ ...defaultRdpConfig(), ...expected });
  });
});

describe('authentication controls', () => {
  it.each<[string, HostProfile['auth']]>([
    ['password', { kind: 'password', save_to_keyring: false }],
    ['private_key', { kind: 'private_key', path: '', save_passphrase: false }],
    ['agent', { kind: 'agent' }],
    ['auto', { kind: 'auto' }],
    ['something-else', { kind: 'auto' }],
  ])('kind %s', (kind, auth) => {
    const start = openEditor(savedSsh({ auth: { kind: 'private_key', path: '/k', save_passphrase: true } }));
    expect(apply(start, { type: 'auth-kind', kind }).draft.auth).toEqual(auth);
  });

  it('the key path keeps the passphrase flag of a key, and starts it afresh otherwise', () => {
    const fromKey = apply(
      openEditor(),
      { type: 'auth-kind', kind: 'private_key' },
      { type: 'save-passphrase', checked: true },
      { type: 'key-path', text: '~/.ssh/id' },
    );
    expect(fromKey.draft.auth).toEqual({ kind: 'private_key', path: '~/.ssh/id', save_passphrase: true });
    const fromPassword = apply(openEditor(), { type: 'auth-kind', kind: 'password' }, { type: 'key-path', text: '/k' });
    expect(fromPassword.draft.auth).toEqual({ kind: 'private_key', path: '/k', save_passphrase: false });
  });

  it('the passphrase box changes nothing unless the kind is a key', () => {
    const state = openEditor();
    expect(editorReducer(state, { type: 'save-passphrase', checked: true })).toBe(state);
  });

  it('the secret survives a switch of kind', () => {
    const state = apply(
      openEditor(),
      { type: 'auth-kind', kind: 'password' },
      { type: 'secret', text: 'hunter2' },
      { type: 'auth-kind', kind: 'private_key' },
      { type: 'save-passphrase', checked: true },
    );
    expect(state.secret).toBe('hunter2');
    expect(secretToSave(state.draft, state.secret)).toBe('hunter2');
  });
});

describe('canSave', () => {
  const base = apply(openEditor(), ...filled).draft;
  const rdpBase = apply(openEditor(), ...filled, { type: 'protocol', protocol: 'rdp' }).draft;
  const rdpSize = (width: number | null, height: number | null): HostProfile => ({
    ...rdpBase,
    rdp: { ...rdpBase.rdp!, width, height },
  });

  it.each<[string, HostProfile, boolean]>([
    ['a filled new host', base, true],
    ['a name of spaces', { ...base, name: '   ' }, false],
    ['a name with surrounding spaces', { ...base, name: ' db ' }, true],
    ['an empty host', { ...base, host: '' }, false],
    ['a blank user name', { ...base, username: ' \t' }, false],
    ['port 0', { ...base, port: 0 }, false],
    ['port 65535', { ...base, port: 65535 }, true],
    ['port 65536', { ...base, port: 65536 }, false],
    ['port 22.5', { ...base, port: 22.5 }, false],
    ['port from unreadable text', { ...base, port: Number('x') }, false],
    ['keepalive 0', { ...base, keepalive_secs: 0 }, false],
    ['keepalive 3 (the core refuses it)', { ...base, keepalive_secs: 3 }, true],
    ['notes with a line break (the core refuses it)', { ...base, notes: 'a\nb' }, true],
    ['RDP with no size', rdpSize(null, null), true],
    ['RDP with both sizes 0', rdpSize(0, 0), true],
    ['RDP 1920 by nothing', rdpSize(1920, null), false],
    ['RDP 1921 by 1080', rdpSize(1921, 1080), false],
    ['RDP 1920 by 1080', rdpSize(1920, 1080), true],
    ['RDP 200 by 200', rdpSize(200, 200), true],
    ['RDP 198 by 200', rdpSize(198, 200), false],
    ['RDP 8192 by 8193', rdpSize(8192, 8193), false],
    ['an SSH host ignores a stray size', { ...base, rdp: { ...defaultRdpConfig(), width: 1 } }, true],
  ])('%s', (_name, draft, expected) => {
    expect(canSave(draft)).toBe(expected);
  });
});

describe('secretToSave', () => {
  it.each<[string, HostProfile['auth'], string, string | undefined]>([
    ['password with its box ticked', { kind: 'password', save_to_keyring: true }, 'pw', 'pw'],
    ['password with its box clear', { kind: 'password', save_to_keyring: false }, 'pw', undefined],
    ['box ticked but nothing typed', { kind: 'password', save_to_keyring: true }, '', undefined],
    ['passphrase with its box ticked', { kind: 'private_key', path: '/k', save_passphrase: true }, 'pp', 'pp'],
    ['passphrase with its box clear', { kind: 'private_key', path: '/k', save_passphrase: false }, 'pp', undefined],
    ['agent', { kind: 'agent' }, 'pw', undefined],
  ])('%s', (_name, auth, secret, expected) => {
    expect(secretToSave({ ...newHostProfile('h'), auth }, secret)).toBe(expected);
  });
});

describe('duplicateProfile', () => {
  it('copies everything but the id and the name, and shares nothing with the original', () => {
    const original = savedSsh({ auth: { kind: 'password', save_to_keyring: true }, protocol: 'rdp', rdp: defaultRdpConfig() });
    const copy = duplicateProfile(original, 'host-9-c');
    expect(copy).toEqual({ ...original, id: 'host-9-c', name: 'db 副本' });
    copy.rdp!.width = 640;
    expect(original.rdp!.width).toBeNull();
  });
});
