// Rules of the host editor: the draft it edits, how each control changes it, when "保存" is
// enabled and which secret goes out with a save. The dialog only checks what it needs to enable
// its button; the core's validation decides whether the profile is accepted.

import type { AuthConfig, AuthKind, HostProfile, HostProtocol, RdpConfig, RdpSecurityPolicy } from './types';
import { makeUiId } from './ids';

export function defaultRdpConfig(): RdpConfig {
  return {
    domain: null,
    width: null,
    height: null,
    adaptive_resolution: true,
    scale_percent: 100,
    clipboard_enabled: true,
    security: 'nla_tls',
  };
}

export function newHostProfile(id: string = makeUiId('host')): HostProfile {
  return {
    schema_version: 1,
    id,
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
  };
}

export function duplicateProfile(profile: HostProfile, id: string = makeUiId('host')): HostProfile {
  return structuredClone({ ...profile, id, name: `${profile.name} 副本` });
}

export function protocolOf(profile: HostProfile): HostProtocol {
  return profile.protocol === 'rdp' ? 'rdp' : 'ssh';
}

// Number fields keep the text the user typed: a controlled number field bound to the draft's
// number would turn a cleared field back into "0" and could never be emptied.
export interface NumberTexts {
  port: string;
  keepalive: string;
  width: string;
  height: string;
}

export interface EditorState {
  editing: boolean;
  draft: HostProfile;
  secret: string;
  portTouched: boolean;
  usernameTouched: boolean;
  texts: NumberTexts;
}

export function openEditor(initial?: HostProfile, newId?: string): EditorState {
  const draft = initial ? structuredClone(initial) : newHostProfile(newId);
  return {
    editing: initial !== undefined,
    draft,
    secret: '',
    portTouched: false,
    usernameTouched: false,
    texts: {
      port: String(draft.port),
      keepalive: String(draft.keepalive_secs),
      ...rdpSizeTexts(draft.rdp),
    },
  };
}

function rdpSizeTexts(rdp: RdpConfig | null): Pick<NumberTexts, 'width' | 'height'> {
  return { width: optionalNumberText(rdp?.width), height: optionalNumberText(rdp?.height) };
}

function optionalNumberText(value: number | null | undefined): string {
  return value === null || value === undefined ? '' : String(value);
}

// The page's ordinary numeric reading of a field's text: empty text reads as 0.
function numberFromText(text: string): number {
  return Number(text);
}

export type TextField = 'name' | 'host' | 'group' | 'notes';

export type RdpEdit =
  | { field: 'domain'; text: string }
  | { field: 'width' | 'height'; text: string }
  | { field: 'security'; value: RdpSecurityPolicy }
  | { field: 'adaptive_resolution' | 'clipboard_enabled'; checked: boolean };

export type EditorAction =
  | { type: 'text'; field: TextField; text: string }
  | { type: 'port'; text: string }
  | { type: 'username'; text: string }
  | { type: 'keepalive'; text: string }
  | { type: 'rdp'; edit: RdpEdit }
  | { type: 'protocol'; protocol: HostProtocol }
  | { type: 'auth-kind'; kind: string }
  | { type: 'save-to-keyring'; checked: boolean }
  | { type: 'key-path'; text: string }
  | { type: 'save-passphrase'; checked: boolean }
  | { type: 'secret'; text: string };

export function editorReducer(state: EditorState, action: EditorAction): EditorState {
  const draft = state.draft;
  switch (action.type) {
    case 'text':
      return { ...state, draft: { ...draft, [action.field]: action.text } };
    case 'port':
      return {
        ...state,
        draft: { ...draft, port: numberFromText(action.text) },
        portTouched: true,
        texts: { ...state.texts, port: action.text },
      };
    case 'username':
      return { ...state, draft: { ...draft, username: action.text }, usernameTouched: true };
    case 'keepalive':
      return {
        ...state,
        draft: { ...draft, keepalive_secs: numberFromText(action.text) },
        texts: { ...state.texts, keepalive: action.text },
      };
    case 'rdp':
      return applyRdpEdit(state, action.edit);
    case 'protocol':
      return changeProtocol(state, action.protocol);
    case 'auth-kind':
      return { ...state, draft: { ...draft, auth: authForKind(action.kind) } };
    case 'save-to-keyring':
      return { ...state, draft: { ...draft, auth: { kind: 'password', save_to_keyring: action.checked } } };
    case 'key-path': {
      const keep = draft.auth.kind === 'private_key' ? draft.auth.save_passphrase : false;
      return { ...state, draft: { ...draft, auth: { kind: 'private_key', path: action.text, save_passphrase: keep } } };
    }
    case 'save-passphrase':
      if (draft.auth.kind !== 'private_key') return state;
      return { ...state, draft: { ...draft, auth: { ...draft.auth, save_passphrase: action.checked } } };
    case 'secret':
      return { ...state, secret: action.text };
  }
}

function applyRdpEdit(state: EditorState, edit: RdpEdit): EditorState {
  // A draft without a block gains the defaults at its first RDP edit.
  const rdp: RdpConfig = { ...defaultRdpConfig(), ...(state.draft.rdp ?? {}) };
  let texts = state.texts;
  switch (edit.field) {
    case 'domain':
      rdp.domain = edit.text === '' ? null : edit.text;
      break;
    case 'width':
    case 'height':
      rdp[edit.field] = edit.text === '' ? null : numberFromText(edit.text);
      texts = { ...texts, [edit.field]: edit.text };
      break;
    case 'security':
      rdp.security = edit.value;
      break;
    case 'adaptive_resolution':
    case 'clipboard_enabled':
      rdp[edit.field] = edit.checked;
      break;
  }
  return { ...state, draft: { ...state.draft, rdp }, texts };
}

function changeProtocol(state: EditorState, protocol: HostProtocol): EditorState {
  const draft = state.draft;
  if (protocol === protocolOf(draft)) return state;
  const rdp = protocol === 'rdp';
  const next: HostProfile = { ...draft, protocol };
  if (!state.editing && !state.portTouched) next.port = rdp ? 3389 : 22;
  if (!state.editing && !state.usernameTouched) next.username = rdp ? 'Administrator' : 'root';
  if (rdp) {
    next.auth = { kind: 'password', save_to_keyring: false };
    next.rdp = draft.rdp ?? defaultRdpConfig();
  } else {
    // A block dropped here is not remembered: switching back gives the defaults.
    next.rdp = null;
  }
  return {
    ...state,
    draft: next,
    texts: {
      ...state.texts,
      port: next.port === draft.port ? state.texts.port : String(next.port),
      ...(next.rdp === draft.rdp ? {} : rdpSizeTexts(next.rdp)),
    },
  };
}

export function authForKind(kind: string): AuthConfig {
  switch (kind as AuthKind) {
    case 'password':
      return { kind: 'password', save_to_keyring: false };
    case 'private_key':
      return { kind: 'private_key', path: '', save_passphrase: false };
    case 'agent':
      return { kind: 'agent' };
    default:
      return { kind: 'auto' };
  }
}

// Which controls the dialog shows for a draft.
export function visibleControls(draft: HostProfile) {
  const rdp = protocolOf(draft) === 'rdp';
  return {
    authChoice: !rdp,
    rdpBox: rdp,
    password: draft.auth.kind === 'password',
    keyFields: draft.auth.kind === 'private_key',
  };
}

function isUnset(value: number | null | undefined): boolean {
  return value === null || value === undefined || value === 0;
}

function rdpSizeHolds(draft: HostProfile): boolean {
  if (protocolOf(draft) !== 'rdp') return true;
  const width = draft.rdp?.width;
  const height = draft.rdp?.height;
  if (isUnset(width) && isUnset(height)) return true;
  const inRange = (v: number | null | undefined): v is number =>
    typeof v === 'number' && Number.isInteger(v) && v >= 200 && v <= 8192;
  return inRange(width) && inRange(height) && width % 2 === 0;
}

export function canSave(draft: HostProfile): boolean {
  const filled = (text: string) => text.trim() !== '';
  return (
    filled(draft.name) &&
    filled(draft.host) &&
    filled(draft.username) &&
    Number.isInteger(draft.port) &&
    draft.port >= 1 &&
    draft.port <= 65535 &&
    draft.keepalive_secs > 0 &&
    rdpSizeHolds(draft)
  );
}

// A secret goes out only when its save box is ticked: one typed while the box is clear is
// never sent.
export function secretToSave(draft: HostProfile, secret: string): string | undefined {
  if (secret === '') return undefined;
  const auth = draft.auth;
  if (auth.kind === 'password' && auth.save_to_keyring) return secret;
  if (auth.kind === 'private_key' && auth.save_passphrase) return secret;
  return undefined;
}
