import { describe, expect, it } from 'vitest';
import { decideShortcut, describeTarget, type KeyPress, type ShortcutAction, type ShortcutContext } from './shortcuts';

const free = { takesKeys: false, insideModalOrSidebar: false };
const noTab: ShortcutContext = { hasActiveTab: false, activeTabHasSession: false, sidebarCollapsed: false };
const withTab: ShortcutContext = { hasActiveTab: true, activeTabHasSession: false, sidebarCollapsed: false };
const withSession: ShortcutContext = { hasActiveTab: true, activeTabHasSession: true, sidebarCollapsed: false };
const collapsed: ShortcutContext = { ...noTab, sidebarCollapsed: true };

function press(key: string, mods: string = 'ctrl'): KeyPress {
  return { key, ctrlKey: mods.includes('ctrl'), metaKey: mods.includes('meta'), shiftKey: mods.includes('shift') };
}

describe('decideShortcut', () => {
  it.each<[string, KeyPress, ShortcutContext, number, ShortcutAction | null]>([
    ['Ctrl+B', press('b'), noTab, 14, { type: 'toggle-sidebar' }],
    ['Ctrl+Shift+B (upper-case key)', press('B', 'ctrl shift'), noTab, 14, { type: 'toggle-sidebar' }],
    ['⌘B', press('b', 'meta'), noTab, 14, { type: 'toggle-sidebar' }],
    ['B alone', press('b', ''), noTab, 14, null],
    ['Shift+B', press('B', 'shift'), noTab, 14, null],
    ['Ctrl+K', press('k'), noTab, 14, { type: 'focus-search' }],
    ['Ctrl+K, sidebar collapsed', press('k'), collapsed, 14, { type: 'nothing' }],
    ['Ctrl+F alone', press('f'), withTab, 14, null],
    ['Ctrl+Shift+F', press('F', 'ctrl shift'), withTab, 14, { type: 'open-terminal-search' }],
    ['⌘F', press('f', 'meta'), withTab, 14, { type: 'open-terminal-search' }],
    ['Ctrl+T', press('t'), noTab, 14, null],
    ['Ctrl+Shift+T', press('T', 'ctrl shift'), noTab, 14, { type: 'new-host' }],
    ['Ctrl+Shift+W, a tab active', press('W', 'ctrl shift'), withTab, 14, { type: 'close-active-tab' }],
    ['Ctrl+Shift+W, no tab', press('W', 'ctrl shift'), noTab, 14, null],
    ['Ctrl+W', press('w'), withTab, 14, null],
    ['Ctrl+=', press('='), noTab, 14, { type: 'font-size', size: 15 }],
    ['Ctrl++', press('+', 'ctrl shift'), noTab, 14, { type: 'font-size', size: 15 }],
    ['Ctrl++ at 24', press('+'), noTab, 24, { type: 'font-size', size: 24 }],
    ['Ctrl+-', press('-'), noTab, 14, { type: 'font-size', size: 13 }],
    ['Ctrl+- at 10', press('-'), noTab, 10, { type: 'font-size', size: 10 }],
    ['Ctrl+0', press('0'), noTab, 22, { type: 'font-size', size: 14 }],
    ['Ctrl+C', press('c'), withTab, 14, null],
    ['Ctrl+Shift+C, a tab active', press('C', 'ctrl shift'), withTab, 14, { type: 'copy' }],
    ['⌘C, no tab', press('c', 'meta'), noTab, 14, null],
    ['Ctrl+Shift+V, no session yet', press('V', 'ctrl shift'), withTab, 14, null],
    ['Ctrl+Shift+V, with a session', press('V', 'ctrl shift'), withSession, 14, { type: 'paste' }],
    ['⌘V, with a session', press('v', 'meta'), withSession, 14, { type: 'paste' }],
    ['Ctrl+Enter', press('Enter'), withSession, 14, null],
    ['Ctrl+X', press('x'), withSession, 14, null],
  ])('%s', (_name, keyPress, context, fontSize, expected) => {
    expect(decideShortcut(keyPress, free, context, fontSize)).toEqual(expected);
  });

  it.each([
    ['a canvas, input, text area, select or editable element', { takesKeys: true, insideModalOrSidebar: false }],
    ['an element inside a dialog or the sidebar', { takesKeys: false, insideModalOrSidebar: true }],
  ])('keys typed into %s are no shortcuts', (_name, target) => {
    expect(decideShortcut(press('b'), target, noTab, 14)).toBeNull();
  });
});

describe('describeTarget', () => {
  const outside = () => null;
  it.each<[string, Parameters<typeof describeTarget>[0], { takesKeys: boolean; insideModalOrSidebar: boolean }]>([
    ['the terminal text area', { tagName: 'TEXTAREA', closest: outside }, { takesKeys: true, insideModalOrSidebar: false }],
    ['the canvas', { tagName: 'canvas', closest: outside }, { takesKeys: true, insideModalOrSidebar: false }],
    ['an input', { tagName: 'INPUT', closest: outside }, { takesKeys: true, insideModalOrSidebar: false }],
    ['a select', { tagName: 'SELECT', closest: outside }, { takesKeys: true, insideModalOrSidebar: false }],
    ['an editable div', { tagName: 'DIV', isContentEditable: true, closest: outside }, { takesKeys: true, insideModalOrSidebar: false }],
    ['a button in the sidebar', { tagName: 'BUTTON', closest: (s: string) => (s.includes('.sidebar') ? {} : null) }, { takesKeys: false, insideModalOrSidebar: true }],
    ['the page body', { tagName: 'BODY', closest: outside }, { takesKeys: false, insideModalOrSidebar: false }],
    ['no target', null, { takesKeys: false, insideModalOrSidebar: false }],
  ])('%s', (_name, target, expected) => {
    expect(describeTarget(target)).toEqual(expected);
  });
});
