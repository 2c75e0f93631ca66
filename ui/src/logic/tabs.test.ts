import { describe, expect, it } from 'vitest';
import {
  CERTIFICATE_CHANGED_REASON,
  CONNECT_FAILED_REASON,
  activeTab,
  beginReconnect,
  connectFailed,
  connectSucceeded,
  connectedHostIds,
  emptyTabs,
  findTab,
  mapSessionState,
  openNewTab,
  removeTab,
  routeRdpEvent,
  routeSessionEvent,
  selectTab,
  type TabsState,
} from './tabs';
import { newHostProfile } from './hostEditor';
import type { HostProfile, SessionPrompt, SessionState } from './types';

const ssh: HostProfile = { ...newHostProfile('host-a'), name: 'a', host: 'a.example' };
const rdp: HostProfile = { ...newHostProfile('host-r'), name: 'r', protocol: 'rdp' };

function state(tabId: string, sessionId: string, value: SessionState, reason: string | null = null) {
  return { type: 'state' as const, tab_id: tabId, session_id: sessionId, state: value, reason };
}

function prompt(fields: Partial<SessionPrompt> = {}): SessionPrompt {
  return {
    prompt_id: 'prompt-1',
    kind: 'host_key',
    text: '首次连接',
    host: 'a.example',
    port: 22,
    key_type: 'ssh-ed25519',
    fingerprint_sha256: 'SHA256:new',
    line_number: null,
    old_algorithm: null,
    new_algorithm: 'ssh-ed25519',
    old_fingerprint_sha256: null,
    new_fingerprint_sha256: 'SHA256:new',
    ...fields,
  };
}

function connected(tabId = 't1', sessionId = 's1', profile = ssh): TabsState {
  const opened = openNewTab(emptyTabs, tabId, profile);
  return connectSucceeded(opened, tabId, 1, sessionId).state;
}

describe('mapSessionState', () => {
  it.each<[SessionState, string]>([
    ['connecting', 'connecting'],
    ['authenticating', 'connecting'],
    ['connected', 'connected'],
    ['disconnected', 'disconnected'],
  ])('%s', (core, tab) => expect(mapSessionState(core)).toBe(tab));
});

describe('opening, selecting and closing', () => {
  it('a new tab is appended, connecting and active', () => {
    const s = openNewTab(openNewTab(emptyTabs, 't1', ssh), 't2', rdp);
    expect(s.tabs.map((t) => t.id)).toEqual(['t1', 't2']);
    expect(s.activeId).toBe('t2');
    expect(activeTab(s)).toMatchObject({ state: 'connecting', hostKeyChanged: false, attempt: 1 });
    expect(selectTab(s, 't1').activeId).toBe('t1');
    expect(selectTab(s, 'gone')).toBe(s);
  });

  it('closing the active tab leaves no tab active even when others remain', () => {
    const s = removeTab(openNewTab(openNewTab(emptyTabs, 't1', ssh), 't2', ssh), 't2');
    expect(s.activeId).toBeNull();
    expect(s.tabs.map((t) => t.id)).toEqual(['t1']);
  });

  it('closing another tab keeps the active one', () => {
    const s = openNewTab(openNewTab(emptyTabs, 't1', ssh), 't2', ssh);
    expect(removeTab(s, 't1').activeId).toBe('t2');
  });

  it('the connected hosts are those with at least one connected tab', () => {
    let s = connected('t1', 's1');
    s = connectSucceeded(openNewTab(s, 't2', ssh), 't2', 1, 's2').state;
    s = routeSessionEvent(s, state('t1', 's1', 'connected')).state;
    expect(connectedHostIds(s)).toEqual(new Set(['host-a']));
    s = routeSessionEvent(s, state('t1', 's1', 'disconnected')).state;
    expect(connectedHostIds(s)).toEqual(new Set());
  });
});

describe('connect results', () => {
  it('a connect that resolves for its tab gives the tab its session', () => {
    const result = connectSucceeded(openNewTab(emptyTabs, 't1', ssh), 't1', 1, 's1');
    expect(result.disconnect).toBe(false);
    expect(findTab(result.state, 't1')?.sessionId).toBe('s1');
  });

  it('a connect that resolves after its tab was closed is ended at once', () => {
    const closed = removeTab(openNewTab(emptyTabs, 't1', ssh), 't1');
    const result = connectSucceeded(closed, 't1', 1, 's1');
    expect(result.disconnect).toBe(true);
    expect(result.state).toBe(closed);
  });

  it('a connect superseded by a reconnect is ended and its id retired', () => {
    // The first connect is still pending when the user reconnects (its session failed fast).
    let s = openNewTab(emptyTabs, 't1', ssh);
    s = beginReconnect(s, 't1', ssh);
    const late = connectSucceeded(s, 't1', 1, 's-old');
    expect(late.disconnect).toBe(true);
    s = late.state;
    const current = connectSucceeded(s, 't1', 2, 's-new');
    expect(current.disconnect).toBe(false);
    s = current.state;
    expect(findTab(s, 't1')?.sessionId).toBe('s-new');
    expect(routeSessionEvent(s, state('t1', 's-old', 'connected')).accepted).toBe(false);
  });

  it('an id the tab took from a superseded session is retired when the current connect resolves', () => {
    let s = beginReconnect(openNewTab(emptyTabs, 't1', ssh), 't1', ssh);
    s = routeSessionEvent(s, state('t1', 's-old', 'connecting')).state;
    expect(findTab(s, 't1')?.sessionId).toBe('s-old');
    s = connectSucceeded(s, 't1', 2, 's-new').state;
    expect(findTab(s, 't1')).toMatchObject({ sessionId: 's-new', retiredSessionIds: ['s-old'] });
    expect(connectSucceeded(s, 't1', 1, 's-old').disconnect).toBe(true);
  });

  it('a failed connect marks its tab disconnected with the fixed reason, unless superseded', () => {
    const s = openNewTab(emptyTabs, 't1', ssh);
    expect(findTab(connectFailed(s, 't1', 1), 't1')).toMatchObject({ state: 'disconnected', reason: CONNECT_FAILED_REASON });
    const reconnected = beginReconnect(s, 't1', ssh);
    expect(connectFailed(reconnected, 't1', 1)).toBe(reconnected);
  });
});

describe('reconnect and late events', () => {
  function reconnected(): TabsState {
    let s = connected('t1', 's1');
    s = routeSessionEvent(s, state('t1', 's1', 'disconnected', 'remote channel closed')).state;
    s = beginReconnect(s, 't1', ssh);
    return s;
  }

  it('reconnect keeps the tab id, retires the old session and starts afresh', () => {
    const tab = findTab(reconnected(), 't1')!;
    expect(tab).toMatchObject({ id: 't1', state: 'connecting', hostKeyChanged: false, retiredSessionIds: ['s1'], attempt: 2 });
    expect(tab.sessionId).toBeUndefined();
    expect(tab.reason).toBeUndefined();
  });

  it.each<[string, ReturnType<typeof state> | { type: 'error'; tab_id: string; session_id: string; message: string }]>([
    ['a state event', state('t1', 's1', 'disconnected', 'closed by user')],
    ['an error event', { type: 'error', tab_id: 't1', session_id: 's1', message: '连接被重置' }],
  ])('%s of the retired session is ignored', (_name, event) => {
    const s = reconnected();
    const result = routeSessionEvent(s, event);
    expect(result.accepted).toBe(false);
    expect(result.state).toBe(s);
  });

  it('the new session is adopted from its first event, before its connect returns', () => {
    const s = routeSessionEvent(reconnected(), state('t1', 's2', 'authenticating')).state;
    expect(findTab(s, 't1')).toMatchObject({ sessionId: 's2', state: 'connecting' });
  });

  it('a tab never goes back to a retired id, even from its own connect', () => {
    const result = connectSucceeded(reconnected(), 't1', 2, 's1');
    expect(result.disconnect).toBe(true);
    expect(findTab(result.state, 't1')?.sessionId).toBeUndefined();
  });

  it('once running a session, a tab takes no events of another one', () => {
    let s = connectSucceeded(reconnected(), 't1', 2, 's2').state;
    const result = routeSessionEvent(s, state('t1', 's3', 'connected'));
    expect(result.accepted).toBe(false);
    s = routeSessionEvent(s, state('t1', 's2', 'connected')).state;
    expect(findTab(s, 't1')?.state).toBe('connected');
  });
});

describe('SSH event routing', () => {
  it('events before the connect returns reach the tab by its id; later ones by session id too', () => {
    let s = openNewTab(emptyTabs, 't1', ssh);
    s = routeSessionEvent(s, state('t1', 's1', 'connecting')).state;
    expect(findTab(s, 't1')?.sessionId).toBe('s1');
    s = routeSessionEvent(s, state('other', 's1', 'connected')).state;
    expect(findTab(s, 't1')?.state).toBe('connected');
  });

  it('an event for no open tab is not accepted', () => {
    expect(routeSessionEvent(connected(), state('t9', 's9', 'connected')).accepted).toBe(false);
  });

  it.each<[string, Partial<SessionPrompt>, boolean]>([
    ['a first-time key', { old_fingerprint_sha256: null }, false],
    ['an empty old fingerprint', { old_fingerprint_sha256: '' }, false],
    ['a changed key', { old_fingerprint_sha256: 'SHA256:old', old_algorithm: 'ssh-rsa', line_number: 7 }, true],
    ['a password prompt with fingerprint fields', { kind: 'password', old_fingerprint_sha256: 'SHA256:old' }, false],
  ])('%s marks the tab changed: %s', (_name, fields, changed) => {
    const result = routeSessionEvent(openNewTab(emptyTabs, 't1', ssh), {
      type: 'prompt',
      tab_id: 't1',
      session_id: 's1',
      prompt: prompt(fields),
    });
    expect(result.accepted).toBe(true);
    expect(findTab(result.state, 't1')).toMatchObject({ sessionId: 's1', hostKeyChanged: changed });
  });

  it('a changed key stays marked until a state event says connecting', () => {
    let s = routeSessionEvent(connected(), {
      type: 'prompt',
      tab_id: 't1',
      session_id: 's1',
      prompt: prompt({ old_fingerprint_sha256: 'SHA256:old' }),
    }).state;
    s = routeSessionEvent(s, state('t1', 's1', 'disconnected', '主机密钥不匹配')).state;
    expect(findTab(s, 't1')).toMatchObject({ hostKeyChanged: true, state: 'disconnected', reason: '主机密钥不匹配' });
    s = routeSessionEvent(s, state('t1', 's1', 'connecting')).state;
    expect(findTab(s, 't1')).toMatchObject({ hostKeyChanged: false, reason: undefined });
  });
});

describe('RDP event routing', () => {
  it('a changed certificate disconnects the tab with the fixed reason', () => {
    const s = routeRdpEvent(connected('t1', 'rdp-1', rdp), {
      type: 'certificate',
      tab_id: 't1',
      session_id: 'rdp-1',
      fingerprint_sha256: 'AA',
      changed_from: 'BB',
    }).state;
    expect(findTab(s, 't1')).toMatchObject({ hostKeyChanged: true, state: 'disconnected', reason: CERTIFICATE_CHANGED_REASON });
  });

  it('a first-time certificate changes no tab but is accepted', () => {
    const before = connected('t1', 'rdp-1', rdp);
    const result = routeRdpEvent(before, {
      type: 'certificate',
      tab_id: 't1',
      session_id: 'rdp-1',
      fingerprint_sha256: 'AA',
      changed_from: null,
    });
    expect(result.accepted).toBe(true);
    expect(findTab(result.state, 't1')).toEqual(findTab(before, 't1'));
  });

  it('an RDP state event leaves the changed mark as it was', () => {
    let s = routeRdpEvent(connected('t1', 'rdp-1', rdp), {
      type: 'certificate',
      tab_id: 't1',
      session_id: 'rdp-1',
      fingerprint_sha256: 'AA',
      changed_from: 'BB',
    }).state;
    s = routeRdpEvent(s, state('t1', 'rdp-1', 'connecting')).state;
    expect(findTab(s, 't1')).toMatchObject({ hostKeyChanged: true, state: 'connecting' });
  });
});
