// The window's open tabs and the routing of session events to them.
//
// A tab outlives its sessions: "立即重连" gives it a new session under the same tab id, so the
// old session's late events still carry that id. The tab therefore remembers every session id
// it has retired and ignores their events, and it never takes a retired id back. Each connect
// call is numbered per tab, so a connect that resolves after its tab was closed or reconnected
// is recognised and its session ended instead of running with no tab.

import type { HostProfile, RdpEventPayload, SessionEventPayload, SessionState } from './types';
import { protocolOf } from './hostEditor';

export type TabState = 'connecting' | 'connected' | 'disconnected';

export interface TabRecord {
  id: string;
  profile: HostProfile;
  state: TabState;
  sessionId?: string;
  reason?: string;
  hostKeyChanged: boolean;
  retiredSessionIds: readonly string[];
  // Number of the connect call whose session the tab is waiting for or running.
  attempt: number;
}

export interface TabsState {
  tabs: readonly TabRecord[];
  activeId: string | null;
}

export const CONNECT_FAILED_REASON = '连接失败';
export const CERTIFICATE_CHANGED_REASON = 'RDP 证书已变更，连接已硬阻断';

export const emptyTabs: TabsState = { tabs: [], activeId: null };

export function mapSessionState(state: SessionState): TabState {
  if (state === 'connected') return 'connected';
  if (state === 'disconnected') return 'disconnected';
  return 'connecting';
}

export function findTab(state: TabsState, id: string | null | undefined): TabRecord | undefined {
  return id == null ? undefined : state.tabs.find((tab) => tab.id === id);
}

export function activeTab(state: TabsState): TabRecord | undefined {
  return findTab(state, state.activeId);
}

export function isRdpTab(tab: TabRecord): boolean {
  return protocolOf(tab.profile) === 'rdp';
}

export function connectedHostIds(state: TabsState): Set<string> {
  return new Set(state.tabs.filter((tab) => tab.state === 'connected').map((tab) => tab.profile.id));
}

function replaceTab(state: TabsState, id: string, change: (tab: TabRecord) => TabRecord): TabsState {
  let changed = false;
  const tabs = state.tabs.map((tab) => {
    if (tab.id !== id) return tab;
    const next = change(tab);
    if (next !== tab) changed = true;
    return next;
  });
  return changed ? { ...state, tabs } : state;
}

export function openNewTab(state: TabsState, id: string, profile: HostProfile): TabsState {
  const tab: TabRecord = { id, profile, state: 'connecting', hostKeyChanged: false, retiredSessionIds: [], attempt: 1 };
  return { tabs: [...state.tabs, tab], activeId: id };
}

// A reconnect in an existing tab, once the old session's disconnect has been answered: the old
// session id is retired and the tab waits for a new connect.
export function beginReconnect(state: TabsState, id: string, profile: HostProfile): TabsState {
  const next = replaceTab(state, id, (tab) => ({
    id: tab.id,
    profile,
    state: 'connecting',
    hostKeyChanged: false,
    retiredSessionIds: tab.sessionId === undefined ? tab.retiredSessionIds : [...tab.retiredSessionIds, tab.sessionId],
    attempt: tab.attempt + 1,
  }));
  return next === state ? state : { ...next, activeId: id };
}

export function selectTab(state: TabsState, id: string): TabsState {
  return findTab(state, id) ? { ...state, activeId: id } : state;
}

// Closing the active tab leaves no tab active: the welcome pane shows, no neighbour is chosen.
export function removeTab(state: TabsState, id: string): TabsState {
  return {
    tabs: state.tabs.filter((tab) => tab.id !== id),
    activeId: state.activeId === id ? null : state.activeId,
  };
}

export interface ConnectResult {
  state: TabsState;
  // The session has no tab to run in (closed, or reconnected meanwhile): end it at once.
  disconnect: boolean;
}

export function connectSucceeded(state: TabsState, tabId: string, attempt: number, sessionId: string): ConnectResult {
  const tab = findTab(state, tabId);
  if (!tab || tab.attempt !== attempt || tab.retiredSessionIds.includes(sessionId)) {
    return { state: tab ? retire(state, tab, sessionId) : state, disconnect: true };
  }
  // An id the tab adopted from early events but that is not this connect's belongs to a
  // superseded connect: retire it, its own connect result will end it.
  const adopted = tab.sessionId;
  const next = adopted !== undefined && adopted !== sessionId ? retire(state, tab, adopted) : state;
  return { state: replaceTab(next, tabId, (t) => (t.sessionId === sessionId ? t : { ...t, sessionId })), disconnect: false };
}

function retire(state: TabsState, tab: TabRecord, sessionId: string): TabsState {
  return replaceTab(state, tab.id, (t) => ({
    ...t,
    sessionId: t.sessionId === sessionId ? undefined : t.sessionId,
    retiredSessionIds: t.retiredSessionIds.includes(sessionId) ? t.retiredSessionIds : [...t.retiredSessionIds, sessionId],
  }));
}

export function connectFailed(state: TabsState, tabId: string, attempt: number): TabsState {
  return replaceTab(state, tabId, (tab) =>
    tab.attempt !== attempt ? tab : { ...tab, state: 'disconnected', reason: CONNECT_FAILED_REASON },
  );
}

// Whether an event of the given origin is addressed to this tab and is not a late event of a
// session the tab has moved on from. A tab that already runs a session takes no events of
// another one: the only other sessions that can name its tab id are retired or superseded.
export function tabTakesEvent(tab: TabRecord, origin: { tab_id: string; session_id: string }): boolean {
  const matches = tab.id === origin.tab_id || (tab.sessionId !== undefined && tab.sessionId === origin.session_id);
  if (!matches) return false;
  if (tab.retiredSessionIds.includes(origin.session_id)) return false;
  return tab.sessionId === undefined || tab.sessionId === origin.session_id;
}

export interface RouteResult {
  state: TabsState;
  // False when no open tab takes the event: it belongs to a closed tab or a retired session,
  // and must not fill a prompt slot or the toast either.
  accepted: boolean;
}

function route(state: TabsState, origin: { tab_id: string; session_id: string }, change: (tab: TabRecord) => TabRecord): RouteResult {
  let accepted = false;
  const tabs = state.tabs.map((tab) => {
    if (!tabTakesEvent(tab, origin)) return tab;
    accepted = true;
    return change(tab);
  });
  return { state: accepted ? { ...state, tabs } : state, accepted };
}

function hasFingerprint(value: string | null | undefined): boolean {
  return value !== null && value !== undefined && value !== '';
}

export function routeSessionEvent(state: TabsState, event: SessionEventPayload): RouteResult {
  switch (event.type) {
    case 'state':
      return route(state, event, (tab) => ({
        ...tab,
        sessionId: event.session_id,
        state: mapSessionState(event.state),
        reason: event.reason ?? undefined,
        hostKeyChanged: event.state === 'connecting' ? false : tab.hostKeyChanged,
      }));
    case 'prompt': {
      const changedKey = event.prompt.kind === 'host_key' && hasFingerprint(event.prompt.old_fingerprint_sha256);
      return route(state, event, (tab) => ({
        ...tab,
        sessionId: event.session_id,
        hostKeyChanged: changedKey ? true : tab.hostKeyChanged,
      }));
    }
    case 'error':
      return route(state, event, (tab) => tab);
  }
}

export function routeRdpEvent(state: TabsState, event: RdpEventPayload): RouteResult {
  switch (event.type) {
    case 'state':
      return route(state, event, (tab) => ({
        ...tab,
        sessionId: event.session_id,
        state: mapSessionState(event.state),
        reason: event.reason ?? undefined,
      }));
    case 'certificate':
      if (!hasFingerprint(event.changed_from)) return route(state, event, (tab) => tab);
      return route(state, event, (tab) => ({
        ...tab,
        hostKeyChanged: true,
        state: 'disconnected',
        reason: CERTIFICATE_CHANGED_REASON,
      }));
    case 'auth':
    case 'clipboard':
    case 'error':
      return route(state, event, (tab) => tab);
  }
}
