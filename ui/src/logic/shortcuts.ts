// The window's keyboard shortcuts: which key press is one, and what it asks for. The key handler
// describes the event and its target in plain values; this decides.

export const MIN_FONT_SIZE = 10;
export const MAX_FONT_SIZE = 24;
export const DEFAULT_FONT_SIZE = 14;

export interface KeyPress {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  shiftKey: boolean;
}

export interface KeyTarget {
  // A canvas, an input field, a text area, a select box or an editable element: keys typed
  // there belong to it (the terminal's input is a text area, the remote desktop a canvas).
  takesKeys: boolean;
  // Inside a dialog or the sidebar.
  insideModalOrSidebar: boolean;
}

export interface ShortcutContext {
  hasActiveTab: boolean;
  activeTabHasSession: boolean;
  sidebarCollapsed: boolean;
}

export type ShortcutAction =
  | { type: 'toggle-sidebar' }
  | { type: 'focus-search' }
  | { type: 'open-terminal-search' }
  | { type: 'new-host' }
  | { type: 'close-active-tab' }
  | { type: 'font-size'; size: number }
  | { type: 'copy' }
  | { type: 'paste' }
  // The key is a shortcut whose action has nothing to do now; its default is still suppressed.
  | { type: 'nothing' };

// The action for a key press, or null when it is no shortcut and keeps its default action.
export function decideShortcut(
  press: KeyPress,
  target: KeyTarget,
  context: ShortcutContext,
  fontSize: number,
): ShortcutAction | null {
  if (target.takesKeys || target.insideModalOrSidebar) return null;
  if (!press.ctrlKey && !press.metaKey) return null;
  const key = press.key.length === 1 ? press.key.toLowerCase() : press.key;
  const shiftOrMeta = press.shiftKey || press.metaKey;
  switch (key) {
    case 'b':
      return { type: 'toggle-sidebar' };
    case 'k':
      return context.sidebarCollapsed ? { type: 'nothing' } : { type: 'focus-search' };
    case 'f':
      return shiftOrMeta ? { type: 'open-terminal-search' } : null;
    case 't':
      return press.shiftKey ? { type: 'new-host' } : null;
    case 'w':
      return press.shiftKey && context.hasActiveTab ? { type: 'close-active-tab' } : null;
    case '+':
    case '=':
      return { type: 'font-size', size: clampFontSize(fontSize + 1) };
    case '-':
      return { type: 'font-size', size: clampFontSize(fontSize - 1) };
    case '0':
      return { type: 'font-size', size: DEFAULT_FONT_SIZE };
    case 'c':
      return shiftOrMeta && context.hasActiveTab ? { type: 'copy' } : null;
    case 'v':
      return shiftOrMeta && context.activeTabHasSession ? { type: 'paste' } : null;
    default:
      return null;
  }
}

export function clampFontSize(size: number): number {
  return Math.min(MAX_FONT_SIZE, Math.max(MIN_FONT_SIZE, size));
}

// Describes an event target for decideShortcut; the element is read through a narrow shape so
// the rule can be checked without a page.
export interface TargetShape {
  tagName?: string;
  isContentEditable?: boolean;
  closest?: (selector: string) => unknown;
}

const KEY_TAKING_TAGS = new Set(['CANVAS', 'INPUT', 'TEXTAREA', 'SELECT']);

export function describeTarget(target: TargetShape | null | undefined): KeyTarget {
  if (!target) return { takesKeys: false, insideModalOrSidebar: false };
  const tag = (target.tagName ?? '').toUpperCase();
  return {
    takesKeys: KEY_TAKING_TAGS.has(tag) || target.isContentEditable === true,
    insideModalOrSidebar: typeof target.closest === 'function' && target.closest('.modal, .sidebar') != null,
  };
}
