// The window's root: owns every piece of state that more than one part of the window needs,
// starts and ends sessions and routes their events. Event handlers, channel handlers and the key
// handler are made once and read the current state through refs, so they never act on a stale
// tab list.

import { useCallback, useEffect, useLayoutEffect, useReducer, useRef, useState } from 'react';
import type { Bindings, Unlisten } from '../logic/bindings';
import type { HostProfile, ImportPreview, RdpEventPayload, SessionEventPayload } from '../logic/types';
import {
  activeTab,
  beginReconnect,
  connectFailed,
  connectSucceeded,
  connectedHostIds,
  emptyTabs,
  findTab,
  isRdpTab,
  openNewTab,
  removeTab,
  routeRdpEvent,
  routeSessionEvent,
  selectTab,
  type TabRecord,
  type TabsState,
} from '../logic/tabs';
import {
  authAnswer,
  cancelTarget,
  emptyPromptSlots,
  hostKeyAnswer,
  promptsReducer,
  rdpAuthDialogFor,
  rdpCertDialogFor,
  sshDialogFor,
  type PromptAction,
  type PromptSlots,
} from '../logic/prompts';
import { clampFontSize, decideShortcut, describeTarget, DEFAULT_FONT_SIZE, type ShortcutAction } from '../logic/shortcuts';
import { parseQuickConnect, quickConnectProfile } from '../logic/quickConnect';
import { duplicateProfile, protocolOf } from '../logic/hostEditor';
import { makeUiId } from '../logic/ids';
import { utf8Bytes } from '../logic/bytes';
import { TabStrip } from './TabStrip';
import { StatusBar } from './StatusBar';
import { HostSidebar } from './HostSidebar';
import { WelcomePane } from './WelcomePane';
import { HostEditorDialog } from './HostEditorDialog';
import { SshConfigImportDialog } from './SshConfigImportDialog';
import { TerminalView, type TerminalHandle } from './TerminalView';
import { RemoteDesktopView } from './RemoteDesktopView';
import { AuthPromptDialog, HostKeyDialog, RdpCertificateDialog, RdpCredentialsDialog } from './PromptDialogs';
import { UpdateSlot } from '../update/UpdateSlot';
import { ModalStackProvider, useAnyModalOpen } from './Modal';

type Theme = 'dark' | 'light';

const QUICK_EXAMPLE = 'root@127.0.0.1:22';
const RECENT_LIMIT = 5;
const ignore = () => undefined;

// State whose latest value async work must read at once: the ref is updated with the state
// change itself, not after the next render.
function useRefState<T>(initial: T): [T, React.RefObject<T>, (change: (current: T) => T) => T] {
  const [value, setValue] = useState(initial);
  const ref = useRef(initial);
  const update = useCallback((change: (current: T) => T) => {
    const next = change(ref.current);
    if (next !== ref.current) {
      ref.current = next;
      setValue(next);
    }
    return next;
  }, []);
  return [value, ref, update];
}

export function AppWindow({ bindings }: { bindings: Bindings | null }) {
  return (
    <ModalStackProvider>
      <Window bindings={bindings} />
    </ModalStackProvider>
  );
}

function Window({ bindings }: { bindings: Bindings | null }) {
  const [theme, setTheme] = useState<Theme>('dark');
  const [hosts, setHosts] = useState<HostProfile[]>([]);
  const [tabsState, tabsRef, updateTabs] = useRefState<TabsState>(emptyTabs);
  const [prompts, , updatePrompts] = useRefState<PromptSlots>(emptyPromptSlots);
  const [query, setQuery] = useState('');
  const [collapsed, setCollapsed] = useState(false);
  const [fontSize, setFontSize] = useState(DEFAULT_FONT_SIZE);
  const [editor, setEditor] = useState<{ initial?: HostProfile; key: number } | null>(null);
  const [importPreview, setImportPreview] = useState<ImportPreview | null>(null);
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const [searchOpen, setSearchOpen] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [recent, setRecent] = useState<HostProfile[]>([]);
  const [, bumpHandles] = useReducer((n: number) => n + 1, 0);
  const terminalHandles = useRef(new Map<string, TerminalHandle>());
  const searchRef = useRef<HTMLInputElement>(null);
  const terminalSearchRef = useRef<HTMLInputElement>(null);
  const editorKey = useRef(0);

  const prompt = useCallback((action: PromptAction) => updatePrompts((slots) => promptsReducer(slots, action)), [updatePrompts]);
  const toast = useCallback((error: unknown) => setToastMessage(String(error)), []);

  useEffect(() => {
    const root = document.documentElement;
    root.setAttribute('data-theme', theme);
    // The shell draws its native parts (the lists of select boxes) dark or light after the
    // page's theme colour.
    const color = getComputedStyle(root).getPropertyValue('--bg-app').trim();
    document.querySelector('meta[name="theme-color"]')?.setAttribute('content', color);
  }, [theme]);

  const reloadHosts = useCallback(async () => {
    if (bindings) setHosts(await bindings.listHosts());
  }, [bindings]);

  // Start-up: the host list and the two event subscriptions, once. StrictMode runs this twice;
  // a subscription that resolves after its clean-up is dropped at once.
  useEffect(() => {
    if (!bindings) return;
    let live = true;
    const unlistens: Unlisten[] = [];
    const keep = (list: Unlisten[]) => {
      if (live) unlistens.push(...list);
      else for (const unlisten of list) unlisten();
    };
    bindings.listHosts().then(
      (list) => live && setHosts(list),
      (error: unknown) => live && toast(error),
    );
    const onSession = (event: SessionEventPayload) => {
      const routed = routeSessionEvent(tabsRef.current, event);
      updateTabs(() => routed.state);
      if (!routed.accepted) return;
      if (event.type === 'prompt') prompt({ type: 'ssh-prompt', slot: { tabId: event.tab_id, sessionId: event.session_id, value: event.prompt } });
      if (event.type === 'error') toast(event.message);
    };
    const onRdp = (event: RdpEventPayload) => {
      const routed = routeRdpEvent(tabsRef.current, event);
      updateTabs(() => routed.state);
      if (!routed.accepted) return;
      const origin = { tabId: event.tab_id, sessionId: event.session_id };
      if (event.type === 'certificate') prompt({ type: 'rdp-certificate', slot: { ...origin, fingerprint: event.fingerprint_sha256, changedFrom: event.changed_from } });
      if (event.type === 'auth') prompt({ type: 'rdp-auth', slot: { ...origin, saveToKeyring: event.save_to_keyring } });
      if (event.type === 'error') toast(event.message);
    };
    bindings.subscribeSessionEvents(onSession).then(keep, (error: unknown) => live && toast(error));
    bindings.subscribeRdpEvents(onRdp).then(keep, (error: unknown) => live && toast(error));
    return () => {
      live = false;
      for (const unlisten of unlistens.splice(0)) unlisten();
    };
  }, [bindings, prompt, toast, tabsRef, updateTabs]);

  const disconnect = useCallback(
    async (profile: HostProfile, sessionId: string) => {
      if (!bindings) return;
      const call = protocolOf(profile) === 'rdp' ? bindings.rdpDisconnect(sessionId) : bindings.sessionDisconnect(sessionId);
      await call.catch(ignore);
    },
    [bindings],
  );

  const openTab = useCallback(
    async (profile: HostProfile, existingId?: string) => {
      let id = existingId;
      const existing = findTab(tabsRef.current, existingId);
      if (id !== undefined && existing) {
        const old = existing.sessionId;
        if (old !== undefined) await disconnect(existing.profile, old);
        updateTabs((state) => beginReconnect(state, existing.id, profile));
        if (old !== undefined) prompt({ type: 'session-retired', sessionId: old });
      } else {
        id = makeUiId('tab');
        const newId = id;
        updateTabs((state) => openNewTab(state, newId, profile));
      }
      const tabId = id;
      const attempt = findTab(tabsRef.current, tabId)?.attempt;
      if (attempt === undefined) return;
      setRecent((list) => [profile, ...list.filter((p) => p.id !== profile.id)].slice(0, RECENT_LIMIT));
      if (!bindings) return;
      // Output of a superseded connect must not reach the tab's view.
      const current = () => findTab(tabsRef.current, tabId)?.attempt === attempt;
      try {
        let sessionId: string;
        if (protocolOf(profile) === 'rdp') {
          sessionId = await bindings.rdpConnect(profile, tabId, (bytes) => {
            if (current()) window.dispatchEvent(new CustomEvent(`rdp-frame-${tabId}`, { detail: bytes }));
          });
        } else {
          // The view's answer (a promise while its widget is behind) paces the channel.
          const result = await bindings.sessionConnect(profile, tabId, (bytes) =>
            current() ? terminalHandles.current.get(tabId)?.write(bytes) : undefined,
          );
          sessionId = result.sessionId;
        }
        const result = connectSucceeded(tabsRef.current, tabId, attempt, sessionId);
        updateTabs(() => result.state);
        // The tab was closed or reconnected meanwhile: the session has nothing to run in.
        if (result.disconnect) await disconnect(profile, sessionId);
      } catch (error) {
        const tab = findTab(tabsRef.current, tabId);
        if (!tab || tab.attempt !== attempt) return;
        updateTabs((state) => connectFailed(state, tabId, attempt));
        toast(error);
      }
    },
    [bindings, disconnect, prompt, tabsRef, toast, updateTabs],
  );

  const closeTab = useCallback(
    async (tab: TabRecord) => {
      const current = findTab(tabsRef.current, tab.id) ?? tab;
      if (current.sessionId !== undefined) await disconnect(current.profile, current.sessionId);
      terminalHandles.current.delete(tab.id);
      const last = findTab(tabsRef.current, tab.id) ?? current;
      updateTabs((state) => removeTab(state, tab.id));
      prompt({ type: 'tab-closed', tab: last });
    },
    [disconnect, prompt, tabsRef, updateTabs],
  );

  const runQuickConnect = () => {
    const target = parseQuickConnect(query);
    if (target) void openTab(quickConnectProfile(target, makeUiId('quick')));
  };

  const openEditor = (initial?: HostProfile) => {
    editorKey.current += 1;
    setEditor({ initial, key: editorKey.current });
  };

  const importConfig = async () => {
    if (!bindings) return;
    try {
      setImportPreview(await bindings.previewSshConfigImport());
    } catch (error) {
      toast(error);
    }
  };

  const removeHost = async (profile: HostProfile) => {
    if (!bindings) return;
    try {
      await bindings.deleteHost(profile.id);
      await reloadHosts();
    } catch (error) {
      toast(error);
    }
  };

  const saveHost = async (profile: HostProfile, secret: string | undefined) => {
    if (!bindings) return;
    try {
      await bindings.upsertHost(profile, secret ?? null);
      await reloadHosts();
      setEditor(null);
    } catch (error) {
      toast(error);
    }
  };

  const confirmImport = async (profiles: HostProfile[]) => {
    if (!bindings) return;
    try {
      await bindings.confirmSshConfigImport(profiles);
      await reloadHosts();
      setImportPreview(null);
    } catch (error) {
      toast(error);
    }
  };

  const onHandle = useCallback((tabId: string, handle: TerminalHandle | null) => {
    if (handle) terminalHandles.current.set(tabId, handle);
    else terminalHandles.current.delete(tabId);
    bumpHandles();
  }, []);

  const sendText = useCallback(
    (sessionId: string, text: string) => bindings?.sessionWrite(sessionId, utf8Bytes(text)).catch(ignore),
    [bindings],
  );
  const sendBytes = useCallback((sessionId: string, bytes: Uint8Array) => bindings?.sessionWrite(sessionId, bytes).catch(ignore), [bindings]);
  const resizeTerminal = useCallback(
    (sessionId: string, cols: number, rows: number) => bindings?.sessionResize(sessionId, cols, rows).catch(ignore),
    [bindings],
  );
  const readClipboard = useCallback(async () => (bindings ? bindings.readClipboardText() : ''), [bindings]);
  const writeClipboard = useCallback(async (text: string) => {
    if (bindings) await bindings.writeClipboardText(text);
  }, [bindings]);

  const active = activeTab(tabsState);
  const activeHandle = active ? terminalHandles.current.get(active.id) : undefined;

  const copySelection = (handle: TerminalHandle | undefined) => {
    const text = handle?.selection() ?? '';
    if (text !== '') bindings?.writeClipboardText(text).catch(ignore);
  };

  // Paste into an SSH tab goes through the widget, so a remote that asked for bracketed paste
  // gets it; into an RDP tab it goes to the remote clipboard.
  const pasteInto = async (tab: TabRecord | undefined, sendEmpty: boolean) => {
    if (!bindings || !tab || tab.sessionId === undefined) return;
    const sessionId = tab.sessionId;
    let text: string;
    try {
      text = await bindings.readClipboardText();
    } catch {
      return;
    }
    if (isRdpTab(tab)) {
      if (text !== '') bindings.rdpClipboardWrite(sessionId, text).catch(ignore);
      return;
    }
    const handle = terminalHandles.current.get(tab.id);
    if (text !== '' && handle) handle.paste(text);
    else if (text !== '' || sendEmpty) bindings.sessionWrite(sessionId, utf8Bytes(text)).catch(ignore);
  };

  const latest = useRef({ collapsed, fontSize, active, activeHandle, closeTab, copySelection, pasteInto, openEditor });
  useLayoutEffect(() => {
    latest.current = { collapsed, fontSize, active, activeHandle, closeTab, copySelection, pasteInto, openEditor };
  });

  // The key handler is made once and reads the current window through `latest`.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      const action: ShortcutAction | null = decideShortcut(
        event,
        describeTarget(event.target as Element | null),
        { hasActiveTab: now.active !== undefined, activeTabHasSession: now.active?.sessionId !== undefined, sidebarCollapsed: now.collapsed },
        now.fontSize,
      );
      if (!action) return;
      event.preventDefault();
      switch (action.type) {
        case 'toggle-sidebar':
          setCollapsed((c) => !c);
          break;
        case 'focus-search':
          searchRef.current?.focus();
          break;
        case 'open-terminal-search':
          setSearchOpen(true);
          break;
        case 'new-host':
          now.openEditor();
          break;
        case 'close-active-tab':
          if (now.active) void now.closeTab(now.active);
          break;
        case 'font-size':
          setFontSize(action.size);
          break;
        case 'copy':
          now.copySelection(now.activeHandle);
          break;
        case 'paste':
          void now.pasteInto(now.active, false);
          break;
        case 'nothing':
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    if (searchOpen) terminalSearchRef.current?.focus();
  }, [searchOpen]);

  const sshDialog = sshDialogFor(prompts, active);
  const certSlot = rdpCertDialogFor(prompts, active);
  const authSlot = rdpAuthDialogFor(prompts, active);

  const answerHostKey = async () => {
    if (!bindings || !sshDialog) return;
    const answer = hostKeyAnswer(sshDialog.slot);
    try {
      await bindings.sessionRespondHostKey(answer.sessionId, answer.promptId, answer.accept);
      prompt({ type: 'ssh-answered', promptId: answer.promptId });
    } catch {
      // The dialog stays; "关闭并断开" still ends the session.
    }
  };
  const answerAuth = async (secret: string, remember: boolean) => {
    if (!bindings || !sshDialog) return;
    const answer = authAnswer(sshDialog.slot, secret, remember);
    try {
      await bindings.sessionRespondAuth(answer.sessionId, answer.promptId, answer.secret, answer.remember, answer.kind);
      prompt({ type: 'ssh-answered', promptId: answer.promptId });
    } catch {
      // As above: the dialog stays.
    }
  };
  const cancelPrompt = async () => {
    if (!sshDialog) return;
    if (bindings) await bindings.sessionDisconnect(cancelTarget(sshDialog.slot)).catch(ignore);
    prompt({ type: 'ssh-cancelled' });
  };

  const isSshActive = active !== undefined && !isRdpTab(active);
  // The active tab's view takes the keyboard when its tab is activated, when its session
  // changes state (so typing right after a login reaches the session) and when the last dialog
  // closes; an open dialog keeps the focus it took.
  const dialogOpen = useAnyModalOpen();
  const focusKey = active && !dialogOpen ? `${active.id}:${active.state}` : null;
  const focusKeyOf = (tab: TabRecord) => (tab.id === active?.id ? focusKey : null);

  return (
    <div className="app-shell">
      <header className="topbar">
        <div className="brand">
          <span className="brand-mark">⌁</span> Talvik
        </div>
        <TabStrip
          tabs={tabsState.tabs}
          activeId={tabsState.activeId}
          select={(id) => updateTabs((state) => selectTab(state, id))}
          close={(tab) => void closeTab(tab)}
        />
        <div className="top-actions">
          <UpdateSlot />
          <button type="button" className="theme-toggle" aria-label="toggle theme" onClick={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}>
            {theme === 'dark' ? '☼' : '☾'}
          </button>
        </div>
      </header>
      <div className="workspace">
        <HostSidebar
          hosts={hosts}
          query={query}
          setQuery={setQuery}
          collapsed={collapsed}
          toggle={() => setCollapsed((c) => !c)}
          open={(profile) => void openTab(profile)}
          runQuick={runQuickConnect}
          newHost={() => openEditor()}
          importConfig={() => void importConfig()}
          edit={(profile) => openEditor(profile)}
          copy={(profile) => openEditor(duplicateProfile(profile, makeUiId('host')))}
          remove={(profile) => void removeHost(profile)}
          connectedHostIds={connectedHostIds(tabsState)}
          searchRef={searchRef}
        />
        <main className="main-pane">
          {active && active.state === 'disconnected' && !active.hostKeyChanged ? (
            <div className="reconnect-bar">
              {`连接已断开 · ${active.reason ?? '网络错误'}`}
              <button type="button" onClick={() => void openTab(active.profile, active.id)}>
                立即重连
              </button>
            </div>
          ) : null}
          {active?.hostKeyChanged ? <div className="reconnect-bar danger">主机指纹已变化，请先排查 known_hosts</div> : null}
          {searchOpen && active ? (
            <div className="terminal-search">
              <input
                ref={terminalSearchRef}
                aria-label="终端搜索"
                value={searchText}
                onChange={(e) => {
                  setSearchText(e.target.value);
                  activeHandle?.findNext(e.target.value);
                }}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    e.preventDefault();
                    if (e.shiftKey) activeHandle?.findPrevious(searchText);
                    else activeHandle?.findNext(searchText);
                  } else if (e.key === 'Escape') {
                    setSearchOpen(false);
                  }
                }}
              />
              <button type="button" onClick={() => activeHandle?.findPrevious(searchText)}>
                上一个
              </button>
              <button type="button" onClick={() => activeHandle?.findNext(searchText)}>
                下一个
              </button>
              <button type="button" onClick={() => setSearchOpen(false)}>
                关闭
              </button>
            </div>
          ) : null}
          <div className="terminal-wrap">
            {tabsState.tabs.map((tab) =>
              isRdpTab(tab) ? (
                <RemoteDesktopView
                  key={tab.id}
                  tabId={tab.id}
                  profile={tab.profile}
                  sessionId={tab.sessionId}
                  active={tab.id === tabsState.activeId}
                  focusKey={focusKeyOf(tab)}
                  bindings={bindings}
                  onReleaseAll={() => {
                    const id = findTab(tabsRef.current, tab.id)?.sessionId;
                    if (bindings && id !== undefined) bindings.rdpInput(id, { kind: 'release_all' }).catch(ignore);
                  }}
                />
              ) : (
                <TerminalView
                  key={tab.id}
                  tabId={tab.id}
                  sessionId={tab.sessionId}
                  active={tab.id === tabsState.activeId}
                  focusKey={focusKeyOf(tab)}
                  fontSize={fontSize}
                  onData={sendText}
                  onBinary={sendBytes}
                  onResize={resizeTerminal}
                  onHandle={onHandle}
                  readClipboard={readClipboard}
                  writeClipboard={writeClipboard}
                />
              ),
            )}
            {active ? null : (
              <WelcomePane
                quickConnect={() => setQuery(QUICK_EXAMPLE)}
                newHost={() => openEditor()}
                recent={recent}
                openRecent={(profile) => void openTab(profile)}
                importConfig={() => void importConfig()}
              />
            )}
          </div>
          {isSshActive ? (
            <div className="context-actions">
              <button type="button" onClick={() => copySelection(activeHandle)}>
                复制
              </button>
              <button type="button" onClick={() => void pasteInto(active, true)}>
                粘贴
              </button>
              <button type="button" onClick={() => activeHandle?.clear()}>
                清屏
              </button>
              <button type="button" onClick={() => setFontSize((s) => clampFontSize(s + 1))}>
                A+
              </button>
              <button type="button" onClick={() => setFontSize((s) => clampFontSize(s - 1))}>
                A−
              </button>
            </div>
          ) : null}
          <StatusBar tab={active} fontSize={fontSize} />
        </main>
      </div>
      {editor ? <HostEditorDialog key={editor.key} initial={editor.initial} onSave={(p, s) => void saveHost(p, s)} onClose={() => setEditor(null)} /> : null}
      {importPreview ? <SshConfigImportDialog preview={importPreview} onImport={(list) => void confirmImport(list)} onClose={() => setImportPreview(null)} /> : null}
      {certSlot ? (
        <RdpCertificateDialog
          key={`${certSlot.sessionId}-${certSlot.fingerprint}`}
          fingerprint={certSlot.fingerprint}
          changedFrom={certSlot.changedFrom}
          onAccept={() => {
            bindings?.rdpRespondCert(certSlot.sessionId, true).catch(ignore);
            prompt({ type: 'rdp-certificate-answered' });
          }}
          onClose={() => {
            bindings?.rdpRespondCert(certSlot.sessionId, false).catch(ignore);
            prompt({ type: 'rdp-certificate-answered' });
          }}
        />
      ) : null}
      {authSlot ? (
        <RdpCredentialsDialog
          key={authSlot.sessionId}
          saveToKeyring={authSlot.saveToKeyring}
          onSubmit={(secret, remember) => {
            bindings?.rdpRespondAuth(authSlot.sessionId, secret, remember).catch(ignore);
            prompt({ type: 'rdp-auth-answered' });
          }}
          onClose={() => {
            bindings?.rdpDisconnect(authSlot.sessionId).catch(ignore);
            prompt({ type: 'rdp-auth-answered' });
          }}
        />
      ) : null}
      {sshDialog?.dialog === 'host-key' ? (
        <HostKeyDialog prompt={sshDialog.slot.value} changed={sshDialog.changed} accept={() => void answerHostKey()} close={() => void cancelPrompt()} />
      ) : null}
      {sshDialog?.dialog === 'auth' ? (
        <AuthPromptDialog key={sshDialog.slot.value.prompt_id} prompt={sshDialog.slot.value} submit={(s, r) => void answerAuth(s, r)} close={() => void cancelPrompt()} />
      ) : null}
      {toastMessage !== null ? (
        <div className="toast" role="status" onClick={() => setToastMessage(null)}>
          {toastMessage}
        </div>
      ) : null}
    </div>
  );
}
