import { describe, expect, it } from 'vitest';
import {
  authAnswer,
  cancelTarget,
  canSubmitRdpCredentials,
  emptyPromptSlots,
  hostKeyAnswer,
  hostKeyView,
  promptsReducer,
  rdpAuthDialogFor,
  rdpCertDialogFor,
  sshDialogFor,
  type PromptAction,
  type PromptSlots,
  type SshPromptSlot,
} from './prompts';
import type { TabRecord } from './tabs';
import { newHostProfile } from './hostEditor';
import type { PromptKind, SessionPrompt } from './types';

function prompt(fields: Partial<SessionPrompt> = {}): SessionPrompt {
  return {
    prompt_id: 'prompt-1',
    kind: 'host_key',
    text: '服务器 a.example 的主机密钥尚未记录',
    host: 'a.example',
    port: 22,
    key_type: 'ssh-ed25519',
    fingerprint_sha256: 'SHA256:first',
    line_number: null,
    old_algorithm: null,
    new_algorithm: null,
    old_fingerprint_sha256: null,
    new_fingerprint_sha256: null,
    ...fields,
  };
}

function tab(id: string, sessionId?: string): TabRecord {
  return {
    id,
    profile: newHostProfile('h'),
    state: 'connecting',
    hostKeyChanged: false,
    retiredSessionIds: [],
    attempt: 1,
    ...(sessionId === undefined ? {} : { sessionId }),
  };
}

const sshSlot = (tabId: string, sessionId: string, fields: Partial<SessionPrompt> = {}): SshPromptSlot => ({
  tabId,
  sessionId,
  value: prompt(fields),
});

function apply(...actions: PromptAction[]): PromptSlots {
  return actions.reduce(promptsReducer, emptyPromptSlots);
}

describe('which dialog shows', () => {
  it.each<[string, TabRecord | undefined, boolean]>([
    ['the prompt tab by id', tab('t1'), true],
    ['a tab holding the prompt session', tab('other', 's1'), true],
    ['another tab', tab('t2', 's2'), false],
    ['no active tab', undefined, false],
  ])('%s', (_name, active, shown) => {
    const slots = apply({ type: 'ssh-prompt', slot: sshSlot('t1', 's1') });
    expect(sshDialogFor(slots, active) !== null).toBe(shown);
  });

  it.each<[PromptKind, Partial<SessionPrompt>, unknown]>([
    ['host_key', {}, { dialog: 'host-key', changed: false }],
    ['host_key', { old_fingerprint_sha256: '' }, { dialog: 'host-key', changed: false }],
    ['host_key', { old_fingerprint_sha256: 'SHA256:old' }, { dialog: 'host-key', changed: true }],
    ['password', {}, { dialog: 'auth', offerRemember: true }],
    ['passphrase', {}, { dialog: 'auth', offerRemember: true }],
    ['keyboard_interactive', {}, { dialog: 'auth', offerRemember: false }],
  ])('%s %j', (kind, fields, expected) => {
    const slots = apply({ type: 'ssh-prompt', slot: sshSlot('t1', 's1', { kind, ...fields }) });
    expect(sshDialogFor(slots, tab('t1'))).toMatchObject(expected as object);
  });

  it('RDP dialogs show for their own tab only', () => {
    const slots = apply(
      { type: 'rdp-certificate', slot: { tabId: 't1', sessionId: 'rdp-1', fingerprint: 'AA', changedFrom: null } },
      { type: 'rdp-auth', slot: { tabId: 't2', sessionId: 'rdp-2', saveToKeyring: true } },
    );
    expect(rdpCertDialogFor(slots, tab('t1'))?.fingerprint).toBe('AA');
    expect(rdpCertDialogFor(slots, tab('t2'))).toBeNull();
    expect(rdpAuthDialogFor(slots, tab('x', 'rdp-2'))?.saveToKeyring).toBe(true);
  });
});

describe('answers go to the session that asked', () => {
  // The active tab runs another session than the one in the slot (it was matched by tab id
  // after a reconnect, or the slot's session is named by another tab).
  const slot = sshSlot('t1', 's-asking', { kind: 'password', prompt_id: 'prompt-4' });

  it('host key', () => {
    expect(hostKeyAnswer(sshSlot('t1', 's-asking'))).toEqual({ sessionId: 's-asking', promptId: 'prompt-1', accept: true });
  });

  it('authentication', () => {
    expect(authAnswer(slot, 'pw', true)).toEqual({
      sessionId: 's-asking',
      promptId: 'prompt-4',
      secret: 'pw',
      remember: true,
      kind: 'password',
    });
  });

  it('cancel', () => {
    expect(cancelTarget(slot)).toBe('s-asking');
  });

  it.each<[PromptKind, boolean, boolean]>([
    ['password', true, true],
    ['passphrase', true, true],
    ['password', false, false],
    ['keyboard_interactive', true, false],
  ])('%s with remember %s sends remember %s', (kind, remember, sent) => {
    const answer = authAnswer(sshSlot('t1', 's1', { kind }), '123456', remember);
    expect(answer.remember).toBe(sent);
    expect(answer.kind).toBe(kind);
  });
});

describe('slots', () => {
  it('a newer prompt replaces the older one, whatever tab either came from', () => {
    const slots = apply(
      { type: 'ssh-prompt', slot: sshSlot('t1', 's1') },
      { type: 'ssh-prompt', slot: sshSlot('t2', 's2', { prompt_id: 'prompt-9' }) },
    );
    expect(slots.ssh).toMatchObject({ tabId: 't2', sessionId: 's2' });
  });

  it('an answered prompt empties the slot only while the slot still holds it', () => {
    const first = apply({ type: 'ssh-prompt', slot: sshSlot('t1', 's1', { prompt_id: 'prompt-1' }) });
    expect(promptsReducer(first, { type: 'ssh-answered', promptId: 'prompt-1' }).ssh).toBeNull();
    const next = promptsReducer(first, {
      type: 'ssh-prompt',
      slot: sshSlot('t1', 's1', { prompt_id: 'prompt-2', kind: 'keyboard_interactive' }),
    });
    expect(promptsReducer(next, { type: 'ssh-answered', promptId: 'prompt-1' }).ssh?.value.prompt_id).toBe('prompt-2');
  });

  it('closing a tab empties every slot that belongs to it and keeps the others', () => {
    const slots = apply(
      { type: 'ssh-prompt', slot: sshSlot('t1', 's1') },
      { type: 'rdp-certificate', slot: { tabId: 't2', sessionId: 'rdp-2', fingerprint: 'AA', changedFrom: null } },
      { type: 'rdp-auth', slot: { tabId: 'tx', sessionId: 'rdp-1', saveToKeyring: false } },
      { type: 'tab-closed', tab: tab('t1', 'rdp-1') },
    );
    expect(slots.ssh).toBeNull();
    expect(slots.rdpAuth).toBeNull();
    expect(slots.rdpCert?.tabId).toBe('t2');
  });

  it('a retired session takes its questions with it', () => {
    const slots = apply(
      { type: 'ssh-prompt', slot: sshSlot('t1', 's1') },
      { type: 'rdp-auth', slot: { tabId: 't2', sessionId: 'rdp-2', saveToKeyring: false } },
      { type: 'session-retired', sessionId: 's1' },
    );
    expect(slots.ssh).toBeNull();
    expect(slots.rdpAuth).not.toBeNull();
  });

  it('actions that change nothing keep the same object', () => {
    const slots = apply({ type: 'ssh-prompt', slot: sshSlot('t1', 's1') });
    expect(promptsReducer(slots, { type: 'session-retired', sessionId: 'nope' })).toBe(slots);
  });
});

describe('host-key dialog texts', () => {
  it('a first-time key without the new pair shows the key type and fingerprint', () => {
    expect(hostKeyView(prompt())).toEqual({
      heading: '确认主机指纹',
      paragraph: '服务器 a.example 的主机密钥尚未记录',
      keys: [{ label: 'ssh-ed25519', fingerprint: 'SHA256:first' }],
      canTrust: true,
    });
  });

  it('a first-time key with the new pair shows that pair', () => {
    const view = hostKeyView(prompt({ new_algorithm: 'ecdsa-sha2-nistp256', new_fingerprint_sha256: 'SHA256:pair' }));
    expect(view.keys).toEqual([{ label: 'ecdsa-sha2-nistp256', fingerprint: 'SHA256:pair' }]);
  });

  it('a changed key names the line and both keys, and cannot be trusted', () => {
    const view = hostKeyView(
      prompt({
        line_number: 7,
        old_algorithm: 'ssh-rsa',
        old_fingerprint_sha256: 'SHA256:old',
        new_algorithm: 'ssh-ed25519',
        new_fingerprint_sha256: 'SHA256:new',
      }),
    );
    expect(view).toEqual({
      heading: '主机指纹已变化',
      paragraph: 'known_hosts 冲突行号 7。请人工排查主机密钥变更。',
      keys: [
        { label: '旧 ssh-rsa', fingerprint: 'SHA256:old' },
        { label: '新 ssh-ed25519', fingerprint: 'SHA256:new' },
      ],
      canTrust: false,
    });
  });

  it('RDP credentials need a password', () => {
    expect(canSubmitRdpCredentials('')).toBe(false);
    expect(canSubmitRdpCredentials(' ')).toBe(true);
  });
});
