// One SSH tab's terminal. The widget is made once per view and kept across reconnects; its
// listeners read the latest session and callbacks through a ref, so they never act on a stale
// session id.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { Terminal } from '@xterm/xterm';
import { FitAddon } from '@xterm/addon-fit';
import { SearchAddon } from '@xterm/addon-search';
import { WebLinksAddon } from '@xterm/addon-web-links';
import { WebglAddon } from '@xterm/addon-webgl';
import { clampFontSize, DEFAULT_FONT_SIZE } from '../logic/shortcuts';
import { OutputFlow } from '../logic/outputFlow';

export interface TerminalHandle {
  // Answers with a promise while the widget is far behind with parsing: the channel counts the
  // message as taken only once it settles, which slows the session down to the widget's pace.
  write(bytes: Uint8Array): Promise<void> | undefined;
  clear(): void;
  selection(): string;
  findNext(text: string): void;
  findPrevious(text: string): void;
  // Hands text to the widget as a paste: bracketed when the remote asked for it, line ends
  // normalised, so pasted lines never run as commands behind the user's back.
  paste(text: string): void;
  // Gives the widget the keyboard.
  focus(): void;
}

interface Props {
  tabId: string;
  sessionId: string | undefined;
  active: boolean;
  // Changes whenever the window hands this view the keyboard (null: leave the focus alone).
  focusKey: string | null;
  fontSize: number;
  onData: (sessionId: string, text: string) => void;
  onBinary: (sessionId: string, bytes: Uint8Array) => void;
  onResize: (sessionId: string, cols: number, rows: number) => void;
  onHandle: (tabId: string, handle: TerminalHandle | null) => void;
  readClipboard: () => Promise<string>;
  writeClipboard: (text: string) => Promise<void>;
}

// Links in the output open outside the application: the shell hands a new window's web address
// to the desktop's browser. Only web addresses ever leave.
function openLink(event: MouseEvent, uri: string) {
  event.preventDefault();
  if (/^https?:\/\//i.test(uri)) window.open(uri, '_blank', 'noopener');
}

function binaryBytes(data: string): Uint8Array {
  const bytes = new Uint8Array(data.length);
  for (let i = 0; i < data.length; i++) bytes[i] = data.charCodeAt(i) & 0xff;
  return bytes;
}

export function TerminalView(props: Props) {
  const paneRef = useRef<HTMLDivElement>(null);
  const termRef = useRef<Terminal | null>(null);
  const refitRef = useRef<() => void>(() => undefined);
  const latest = useRef(props);
  const [menu, setMenu] = useState<{ x: number; y: number } | null>(null);

  useLayoutEffect(() => {
    latest.current = props;
  });

  useEffect(() => {
    const pane = paneRef.current;
    if (!pane) return;
    const term = new Terminal({
      // The remote pseudo-terminal translates line ends itself; converting a bare line feed
      // again would garble full-screen programs that move the cursor down with one.
      convertEol: false,
      cursorBlink: true,
      scrollback: 10000,
      fontSize: latest.current.fontSize,
      fontFamily: 'JetBrains Mono, SFMono-Regular, Consolas, monospace',
      theme: { background: '#0f172a', foreground: '#dbeafe', cursor: '#2dd4bf' },
    });
    const fit = new FitAddon();
    const search = new SearchAddon();
    term.loadAddon(fit);
    term.loadAddon(search);
    term.loadAddon(new WebLinksAddon(openLink));
    term.open(pane);
    termRef.current = term;
    // Loaded after open: the add-on creates its context when the widget opens, and a failure
    // there must land in this guard.
    let webgl: WebglAddon | null = null;
    try {
      // A preserved drawing buffer: without it WebKitGTK (seen on its shared-memory path with
      // software GL) shows the canvas one draw behind, so the last output stays invisible
      // until something draws again - the blink of the cursor, or the next key.
      webgl = new WebglAddon(true);
      const addon = webgl;
      // Without its context the add-on draws nothing; disposing it returns xterm to its DOM
      // renderer.
      addon.onContextLoss(() => {
        addon.dispose();
        if (webgl === addon) webgl = null;
      });
      term.loadAddon(addon);
    } catch {
      // No WebGL here: the DOM renderer stays.
      try {
        webgl?.dispose();
      } catch {
        // Half-activated; nothing more to release.
      }
      webgl = null;
    }

    // A pane that is not displayed measures nothing; fitting it would shrink the remote to 2x1.
    const refit = () => {
      if (pane.offsetWidth > 0 && pane.offsetHeight > 0) {
        try {
          fit.fit();
        } catch {
          // The renderer is not measured yet; the next size change fits.
        }
      }
    };
    refit();
    refitRef.current = refit;

    const withSession = (run: (sessionId: string) => void) => {
      const sessionId = latest.current.sessionId;
      if (sessionId !== undefined) run(sessionId);
    };
    const subscriptions = [
      term.onData((data) => withSession((id) => latest.current.onData(id, data))),
      term.onBinary((data) => withSession((id) => latest.current.onBinary(id, binaryBytes(data)))),
      term.onResize(({ cols, rows }) => withSession((id) => latest.current.onResize(id, cols, rows))),
    ];
    const observer = new ResizeObserver(refit);
    observer.observe(pane);

    const flow = new OutputFlow();
    const handle: TerminalHandle = {
      write(bytes) {
        const size = bytes.length;
        // Counted first: xterm may parse at once and call back before write() returns.
        flow.written(size);
        try {
          term.write(bytes, () => flow.parsed(size));
        } catch {
          // Above its buffer limit xterm throws "write data discarded"; the block is lost but
          // the channel and later output must go on.
          flow.parsed(size);
        }
        return flow.wait();
      },
      clear: () => term.clear(),
      selection: () => term.getSelection(),
      findNext(text) {
        if (text !== '') search.findNext(text);
      },
      findPrevious(text) {
        if (text !== '') search.findPrevious(text);
      },
      paste: (text) => term.paste(text),
      focus: () => term.focus(),
    };
    const tabId = latest.current.tabId;
    latest.current.onHandle(tabId, handle);

    return () => {
      // A disposed widget calls nothing back; the channel must not wait for it.
      flow.dispose();
      latest.current.onHandle(tabId, null);
      observer.disconnect();
      for (const subscription of subscriptions) subscription.dispose();
      webgl?.dispose();
      term.dispose();
      termRef.current = null;
      refitRef.current = () => undefined;
    };
  }, []);

  // A new font size changes the cells, so the grid is fitted to the pane again at once: the
  // remote side learns the new size through the grid's resize, and nothing spills over the pane.
  const setFontSize = (term: Terminal, size: number) => {
    if (term.options.fontSize === size) return;
    term.options.fontSize = size;
    refitRef.current();
  };

  useEffect(() => {
    const term = termRef.current;
    if (term) setFontSize(term, props.fontSize);
  }, [props.fontSize]);

  useEffect(() => {
    if (props.focusKey !== null) termRef.current?.focus();
  }, [props.focusKey]);

  // A new session takes the grid's size from its start.
  useEffect(() => {
    const term = termRef.current;
    if (term && props.sessionId !== undefined) latest.current.onResize(props.sessionId, term.cols, term.rows);
  }, [props.sessionId]);

  const menuAction = (run: (term: Terminal) => void | Promise<void>) => async () => {
    const term = termRef.current;
    if (!term) return;
    try {
      await run(term);
      setMenu(null);
    } catch {
      // A failed clipboard call leaves the menu open and reports nothing.
    }
  };
  const stepFont = (delta: number) => (term: Terminal) => {
    setFontSize(term, clampFontSize((term.options.fontSize ?? DEFAULT_FONT_SIZE) + delta));
  };

  return (
    <>
      <div
        ref={paneRef}
        className="terminal-pane"
        aria-label="SSH terminal"
        style={{ display: props.active ? undefined : 'none' }}
        onContextMenu={(event) => {
          event.preventDefault();
          setMenu({ x: event.clientX, y: event.clientY });
        }}
      />
      {menu && props.active ? (
        <div className="terminal-menu" role="menu" style={{ left: menu.x, top: menu.y }} onMouseLeave={() => setMenu(null)}>
          <button
            type="button"
            onClick={menuAction(async (term) => {
              const text = term.getSelection();
              if (text !== '') await latest.current.writeClipboard(text);
            })}
          >
            复制
          </button>
          <button
            type="button"
            onClick={menuAction(async (term) => {
              const text = await latest.current.readClipboard();
              if (latest.current.sessionId !== undefined && text !== '') term.paste(text);
            })}
          >
            粘贴
          </button>
          <button type="button" onClick={menuAction((term) => term.clear())}>
            清屏
          </button>
          <button type="button" onClick={menuAction(stepFont(1))}>
            字体放大
          </button>
          <button type="button" onClick={menuAction(stepFont(-1))}>
            字体缩小
          </button>
        </div>
      ) : null}
    </>
  );
}
