// The interface's side of the bridge to the core: one thin wrapper per command, the clipboard
// calls, the byte channel of a session's output and the event subscriptions. This is the only
// module that touches the page bridge; everything else is handed the object made here.
//
// No wrapper holds state, retries, times out or catches: a failed command rejects with the
// core's error text and the caller decides.

import type { HostProfile, ImportPreview, PromptKind, RdpEventPayload, RdpInputEvent, SessionEventPayload } from './types';
import { toBytes, utf8Bytes } from './bytes';

export type Unlisten = () => void;

// A per-call channel of the page bridge. It hands on the core's messages exactly once and in
// the order the core sent them, and unregisters itself at the core's end mark. A handler that
// answers with a promise has its message count as taken (for the channel's flow control) only
// once the promise settles; later messages still arrive meanwhile.
export interface BridgeChannel {
  onmessage: ((data: Uint8Array) => void | PromiseLike<void>) | null;
  close?: () => void;
}

export interface PageBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  // Calls the handler with each event's JSON payload.
  listen(event: string, handler: (payload: unknown) => void): Unlisten | Promise<Unlisten>;
  Channel: new () => BridgeChannel;
}

// The frozen global under which the shell's script puts the page bridge at document start.
export const PAGE_BRIDGE_GLOBAL = 'nativeBridge';

export function findPageBridge(scope: object = globalThis): PageBridge | null {
  const bridge = (scope as Record<string, unknown>)[PAGE_BRIDGE_GLOBAL];
  return typeof bridge === 'object' && bridge !== null ? (bridge as PageBridge) : null;
}

// Plugin operations, in the bridge's naming of them ("<plugin>:<operation>").
export const CLIPBOARD_READ_TEXT = 'clipboard:read_text';
export const CLIPBOARD_WRITE_TEXT = 'clipboard:write_text';

export const SESSION_EVENTS = [
  ['session:state', 'state'],
  ['session:host-key-prompt', 'prompt'],
  ['session:host-key-changed', 'prompt'],
  ['session:auth-prompt', 'prompt'],
  ['session:error', 'error'],
] as const;

export const RDP_EVENTS = [
  ['rdp:state', 'state'],
  ['rdp:certificate', 'certificate'],
  ['rdp:auth', 'auth'],
  ['rdp:clipboard', 'clipboard'],
  ['rdp:error', 'error'],
] as const;

// May answer with a promise to hold the channel back until it settles (see BridgeChannel).
export type ByteHandler = (bytes: Uint8Array) => void | PromiseLike<void>;

export interface BindingOptions {
  // Where an error thrown by a channel handler is raised again, after the delivery that hit it.
  reportError?: (error: unknown) => void;
}

function defaultReportError(error: unknown): void {
  setTimeout(() => {
    throw error;
  }, 0);
}

function isThenable(value: unknown): value is PromiseLike<unknown> {
  return (typeof value === 'object' || typeof value === 'function') && value !== null && typeof (value as PromiseLike<unknown>).then === 'function';
}

// Keys of the payload come after the tag, so a payload key named "type" would replace it; none
// of the core's payloads has one.
function tagged(type: string, payload: unknown): Record<string, unknown> {
  const fields = typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? payload : {};
  return { type, ...fields };
}

export function createBindings(bridge: PageBridge, options: BindingOptions = {}) {
  const reportError = options.reportError ?? defaultReportError;
  const invoke = (cmd: string, args: Record<string, unknown> = {}) => bridge.invoke(cmd, args);
  const done = async (call: Promise<unknown>): Promise<void> => {
    await call;
  };

  function openChannel(handler: ByteHandler): BridgeChannel {
    const channel = new bridge.Channel();
    channel.onmessage = (data: unknown) => {
      const bytes = toBytes(data);
      if (!bytes) return undefined;
      // One failing handler must not stop the messages after it, nor hold the channel.
      try {
        const answer: unknown = handler(bytes);
        return isThenable(answer) ? Promise.resolve(answer).then(undefined, reportError) : undefined;
      } catch (error) {
        reportError(error);
        return undefined;
      }
    };
    return channel;
  }

  async function subscribe<P>(
    events: readonly (readonly [string, string])[],
    handler: (event: P) => void,
  ): Promise<Unlisten[]> {
    const pending = events.map(([name, type]) =>
      Promise.resolve().then(() => bridge.listen(name, (payload) => handler(tagged(type, payload) as P))),
    );
    const settled = await Promise.allSettled(pending);
    const failure = settled.find((result) => result.status === 'rejected');
    const unlistens = settled.flatMap((result) => (result.status === 'fulfilled' ? [result.value] : []));
    if (failure) {
      // Listeners that did register would otherwise stay for the page's life with no way to
      // drop them.
      for (const unlisten of unlistens) unlisten();
      throw failure.reason;
    }
    return unlistens;
  }

  return {
    listHosts: async () => (await invoke('list_hosts')) as HostProfile[],
    upsertHost: (profile: HostProfile, secret?: string | null) => done(invoke('upsert_host', { profile, secret: secret ?? null })),
    deleteHost: (id: string) => done(invoke('delete_host', { id })),
    previewSshConfigImport: async (path?: string) =>
      (await invoke('preview_ssh_config_import', path === undefined ? {} : { path })) as ImportPreview,
    confirmSshConfigImport: (profiles: HostProfile[]) => done(invoke('confirm_ssh_config_import', { profiles })),

    sessionConnect: async (profile: HostProfile, tabId: string, handler: ByteHandler) => {
      const channel = openChannel(handler);
      const sessionId = (await invoke('session_connect', { request: { profile, tab_id: tabId }, channel })) as string;
      return { sessionId, channel };
    },
    sessionWrite: (sessionId: string, data: string | Uint8Array) =>
      done(invoke('session_write', { sessionId, data: Array.from(typeof data === 'string' ? utf8Bytes(data) : data) })),
    sessionResize: (sessionId: string, cols: number, rows: number) => done(invoke('session_resize', { sessionId, cols, rows })),
    sessionDisconnect: (sessionId: string) => done(invoke('session_disconnect', { sessionId })),
    sessionRespondHostKey: (sessionId: string, promptId: string, accept: boolean) =>
      done(invoke('session_respond_host_key', { sessionId, promptId, accept })),
    sessionRespondAuth: (sessionId: string, promptId: string, secret: string, remember: boolean | undefined, kind: PromptKind) =>
      done(invoke('session_respond_auth', { sessionId, promptId, secret, remember: remember ?? false, kind })),

    rdpConnect: async (profile: HostProfile, tabId: string, handler: ByteHandler) =>
      (await invoke('rdp_connect', { request: { profile, tab_id: tabId }, channel: openChannel(handler) })) as string,
    rdpDisconnect: (sessionId: string) => done(invoke('rdp_disconnect', { sessionId })),
    rdpInput: (sessionId: string, event: RdpInputEvent) => done(invoke('rdp_input', { sessionId, event })),
    rdpResize: (sessionId: string, width: number, height: number) => done(invoke('rdp_resize', { sessionId, width, height })),
    rdpClipboardWrite: (sessionId: string, text: string) => done(invoke('rdp_clipboard_write', { sessionId, text })),
    rdpSendCad: (sessionId: string) => done(invoke('rdp_send_cad', { sessionId })),
    rdpRespondCert: (sessionId: string, accept: boolean) => done(invoke('rdp_respond_cert', { sessionId, accept })),
    rdpRespondAuth: (sessionId: string, secret: string, remember?: boolean) =>
      done(invoke('rdp_respond_auth', { sessionId, secret, remember: remember ?? false })),
    rdpLaunchMstsc: (profile: HostProfile) => done(invoke('rdp_launch_mstsc', { profile })),

    readClipboardText: async () => {
      const text = await invoke(CLIPBOARD_READ_TEXT);
      return typeof text === 'string' ? text : '';
    },
    writeClipboardText: (text: string) => done(invoke(CLIPBOARD_WRITE_TEXT, { text })),

    subscribeSessionEvents: (handler: (event: SessionEventPayload) => void) => subscribe(SESSION_EVENTS, handler),
    subscribeRdpEvents: (handler: (event: RdpEventPayload) => void) => subscribe(RDP_EVENTS, handler),
  };
}

export type Bindings = ReturnType<typeof createBindings>;
