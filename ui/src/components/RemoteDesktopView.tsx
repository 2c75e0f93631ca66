// One RDP tab's remote screen: frames from the tab's "rdp-frame-<tab id>" events painted on one
// canvas, and the user's input on it turned into input events for the session.

import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { Bindings } from '../logic/bindings';
import type { HostProfile, RdpInputEvent } from '../logic/types';
import { toBytes } from '../logic/bytes';
import { FrameReader, type DesktopSize, type FrameSurface } from '../logic/frameReader';
import {
  adaptiveSizeFor,
  isCompositionKey,
  isWindowsPlatform,
  keyInput,
  mouseButtonInput,
  mouseMoveInput,
  pointerToDesktop,
  remoteSizeFor,
  resizeButtonLabel,
  unicodeInput,
  wheelInput,
} from '../logic/rdpInput';

const ADAPTIVE_DELAY_MS = 300;

interface Props {
  tabId: string;
  profile: HostProfile;
  sessionId: string | undefined;
  active: boolean;
  // Changes whenever the window hands this view the keyboard (null: leave the focus alone).
  focusKey: string | null;
  onReleaseAll: () => void;
  bindings: Bindings | null;
}

function canvasSurface(canvas: HTMLCanvasElement, onSize: (size: DesktopSize) => void): FrameSurface {
  return {
    get width() {
      return canvas.width;
    },
    get height() {
      return canvas.height;
    },
    setSize(width, height) {
      canvas.width = width;
      canvas.height = height;
      onSize({ width, height });
    },
    putPixels(x, y, width, height, pixels) {
      const context = canvas.getContext('2d');
      if (!context) return false;
      context.putImageData(new ImageData(pixels as Uint8ClampedArray<ArrayBuffer>, width, height), x, y);
      return true;
    },
  };
}

export function RemoteDesktopView(props: Props) {
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const imeRef = useRef<HTMLInputElement>(null);
  // Keys pressed here and not yet released. The field takes the keyboard as soon as the tab
  // opens, so the release of the key that opened it (Enter in the search box) arrives here too:
  // a release the remote side never saw pressed is not sent.
  const heldKeys = useRef(new Set<string>());
  const readerRef = useRef(new FrameReader());
  const latest = useRef(props);
  const [desktop, setDesktop] = useState<DesktopSize | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const { tabId, sessionId, active } = props;
  const rdp = props.profile.rdp;
  const adaptive = rdp?.adaptive_resolution === true;

  useLayoutEffect(() => {
    latest.current = props;
  });

  const send = (event: RdpInputEvent) => {
    const { bindings, sessionId: id } = latest.current;
    if (bindings && id !== undefined) bindings.rdpInput(id, event).catch(() => undefined);
  };

  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const surface = canvasSurface(canvas, setDesktop);
    const onFrame = (event: Event) => {
      const bytes = toBytes((event as CustomEvent<unknown>).detail);
      if (bytes) readerRef.current.take(bytes, canvasRef.current ? surface : null);
    };
    const name = `rdp-frame-${tabId}`;
    window.addEventListener(name, onFrame);
    return () => window.removeEventListener(name, onFrame);
  }, [tabId]);

  useEffect(() => {
    const onBlur = () => {
      heldKeys.current.clear();
      latest.current.onReleaseAll();
    };
    window.addEventListener('blur', onBlur);
    return () => window.removeEventListener('blur', onBlur);
  }, []);

  useEffect(() => {
    if (props.focusKey !== null) (imeRef.current ?? canvasRef.current)?.focus();
  }, [props.focusKey]);

  const wasActive = useRef(active);
  useEffect(() => {
    if (wasActive.current && !active) {
      heldKeys.current.clear();
      latest.current.onReleaseAll();
    }
    wasActive.current = active;
  }, [active]);

  // preventDefault in a wheel listener needs a listener that is not passive, which React's
  // own wheel prop does not give.
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return;
    const onWheel = (event: WheelEvent) => {
      event.preventDefault();
      const input = wheelInput(event.deltaX, event.deltaY);
      if (input) send(input);
    };
    canvas.addEventListener('wheel', onWheel, { passive: false });
    return () => canvas.removeEventListener('wheel', onWheel);
  }, []);

  useEffect(() => {
    const wrap = wrapRef.current;
    const bindings = props.bindings;
    if (!wrap || !bindings || sessionId === undefined || !adaptive) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const observer = new ResizeObserver((entries) => {
      const box = entries[entries.length - 1]?.contentRect;
      if (!box) return;
      clearTimeout(timer);
      const size = adaptiveSizeFor(box.width, box.height);
      if (!size) return;
      timer = setTimeout(() => bindings.rdpResize(sessionId, size.width, size.height).catch(() => undefined), ADAPTIVE_DELAY_MS);
    });
    observer.observe(wrap);
    return () => {
      observer.disconnect();
      clearTimeout(timer);
    };
  }, [props.bindings, sessionId, adaptive]);

  const position = (event: React.MouseEvent) => {
    const canvas = canvasRef.current;
    if (!canvas) return null;
    const rect = canvas.getBoundingClientRect();
    return pointerToDesktop(event.clientX, event.clientY, rect, { width: canvas.width, height: canvas.height });
  };

  const onKey = (pressed: boolean) => (event: React.KeyboardEvent) => {
    if (isCompositionKey(event.nativeEvent)) return;
    event.preventDefault();
    const code = event.nativeEvent.code;
    if (pressed) heldKeys.current.add(code);
    else if (!heldKeys.current.delete(code)) return;
    send(keyInput(code, pressed));
  };

  const withSession = (run: (bindings: Bindings, id: string) => Promise<unknown>) => () => {
    const { bindings, sessionId: id } = latest.current;
    if (bindings && id !== undefined) run(bindings, id).catch(() => undefined);
  };

  const resizeNow = withSession((bindings, id) => {
    const wrap = wrapRef.current;
    const size = remoteSizeFor(wrap?.clientWidth ?? 0, wrap?.clientHeight ?? 0);
    return bindings.rdpResize(id, size.width, size.height);
  });

  const pushClipboard = withSession(async (bindings, id) => {
    if (latest.current.profile.rdp?.clipboard_enabled !== true) return;
    const text = await bindings.readClipboardText();
    if (text !== '') await bindings.rdpClipboardWrite(id, text);
  });

  const windows = isWindowsPlatform(navigator.platform, navigator.userAgent);

  return (
    <div className={fullscreen ? 'rdp-pane fullscreen' : 'rdp-pane'} style={{ display: active ? undefined : 'none' }}>
      <div className="rdp-toolbar">
        <button type="button" onClick={resizeNow}>
          {resizeButtonLabel(desktop)}
        </button>
        <button type="button" onClick={withSession((bindings, id) => bindings.rdpSendCad(id))}>
          Ctrl+Alt+Del
        </button>
        <button type="button" onClick={pushClipboard}>
          剪贴板同步
        </button>
        <button type="button" onClick={() => setFullscreen((f) => !f)}>
          全屏
        </button>
        {windows ? (
          <button
            type="button"
            className="windows-only"
            onClick={() => latest.current.bindings?.rdpLaunchMstsc(latest.current.profile).catch(() => undefined)}
          >
            用系统 mstsc 打开
          </button>
        ) : null}
      </div>
      <div className="rdp-canvas-wrap" ref={wrapRef}>
        <canvas
          ref={canvasRef}
          tabIndex={0}
          aria-label="remote desktop"
          onKeyDown={onKey(true)}
          onKeyUp={onKey(false)}
          onMouseMove={(event) => {
            const at = position(event);
            if (at) send(mouseMoveInput(at));
          }}
          onMouseDown={(event) => {
            const at = position(event);
            if (at) send(mouseMoveInput(at));
            // An input method needs an editable element: the hidden field takes the keys and
            // the compositions for the canvas.
            event.preventDefault();
            (imeRef.current ?? canvasRef.current)?.focus();
            send(mouseButtonInput(event.button, true));
          }}
          onMouseUp={(event) => send(mouseButtonInput(event.button, false))}
          onContextMenu={(event) => event.preventDefault()}
        />
        <input
          ref={imeRef}
          className="rdp-ime"
          aria-label="remote desktop keyboard"
          autoComplete="off"
          onKeyDown={onKey(true)}
          onKeyUp={onKey(false)}
          onCompositionEnd={(event) => {
            // A cancelled composition ends with no text: nothing to send.
            if (event.data) send(unicodeInput(event.data));
            event.currentTarget.value = '';
          }}
          onChange={(event) => {
            // Text that arrives without a composition was already sent as key presses.
            if (!(event.nativeEvent as InputEvent).isComposing) event.currentTarget.value = '';
          }}
        />
      </div>
    </div>
  );
}
