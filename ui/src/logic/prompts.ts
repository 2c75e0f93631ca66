// The window's three prompt slots (one SSH prompt, one RDP certificate question, one RDP
// credential request) and what each dialog's answer sends.
//
// Every answer goes to the session that asked, as named in its slot, never to whichever tab
// happens to be active: a slot can outlive a reconnect or be shown for a tab matched by id.

import type { PromptKind, SessionPrompt } from './types';
import type { TabRecord } from './tabs';

export interface SshPromptSlot {
  tabId: string;
  sessionId: string;
  value: SessionPrompt;
}

export interface RdpCertSlot {
  tabId: string;
  sessionId: string;
  fingerprint: string;
  changedFrom: string | null;
}

export interface RdpAuthSlot {
  tabId: string;
  sessionId: string;
  saveToKeyring: boolean;
}

export interface PromptSlots {
  ssh: SshPromptSlot | null;
  rdpCert: RdpCertSlot | null;
  rdpAuth: RdpAuthSlot | null;
}

export const emptyPromptSlots: PromptSlots = { ssh: null, rdpCert: null, rdpAuth: null };

type Slot = { tabId: string; sessionId: string };

export function slotBelongsTo(slot: Slot | null, tab: TabRecord | undefined): boolean {
  if (!slot || !tab) return false;
  return slot.tabId === tab.id || (tab.sessionId !== undefined && slot.sessionId === tab.sessionId);
}

export type PromptAction =
  | { type: 'ssh-prompt'; slot: SshPromptSlot }
  | { type: 'rdp-certificate'; slot: RdpCertSlot }
  | { type: 'rdp-auth'; slot: RdpAuthSlot }
  // An SSH answer was accepted by the core: the slot empties only if it still holds that prompt,
  // so a keyboard-interactive round that already sent its next question keeps it.
  | { type: 'ssh-answered'; promptId: string }
  | { type: 'ssh-cancelled' }
  | { type: 'rdp-certificate-answered' }
  | { type: 'rdp-auth-answered' }
  | { type: 'tab-closed'; tab: TabRecord }
  | { type: 'session-retired'; sessionId: string };

export function promptsReducer(slots: PromptSlots, action: PromptAction): PromptSlots {
  switch (action.type) {
    case 'ssh-prompt':
      return { ...slots, ssh: action.slot };
    case 'rdp-certificate':
      return { ...slots, rdpCert: action.slot };
    case 'rdp-auth':
      return { ...slots, rdpAuth: action.slot };
    case 'ssh-answered':
      return slots.ssh?.value.prompt_id === action.promptId ? { ...slots, ssh: null } : slots;
    case 'ssh-cancelled':
      return { ...slots, ssh: null };
    case 'rdp-certificate-answered':
      return { ...slots, rdpCert: null };
    case 'rdp-auth-answered':
      return { ...slots, rdpAuth: null };
    case 'tab-closed':
      return dropWhere(slots, (slot) => slotBelongsTo(slot, action.tab));
    case 'session-retired':
      return dropWhere(slots, (slot) => slot.sessionId === action.sessionId);
  }
}

function dropWhere(slots: PromptSlots, drop: (slot: Slot) => boolean): PromptSlots {
  const ssh = slots.ssh && drop(slots.ssh) ? null : slots.ssh;
  const rdpCert = slots.rdpCert && drop(slots.rdpCert) ? null : slots.rdpCert;
  const rdpAuth = slots.rdpAuth && drop(slots.rdpAuth) ? null : slots.rdpAuth;
  if (ssh === slots.ssh && rdpCert === slots.rdpCert && rdpAuth === slots.rdpAuth) return slots;
  return { ssh, rdpCert, rdpAuth };
}

function hasFingerprint(value: string | null | undefined): boolean {
  return value !== null && value !== undefined && value !== '';
}

export function isChangedHostKey(prompt: SessionPrompt): boolean {
  return hasFingerprint(prompt.old_fingerprint_sha256);
}

// A one-time keyboard-interactive answer must never be offered for the keyring: it would
// replace the host's saved password.
export function offersRemember(kind: PromptKind): boolean {
  return kind === 'password' || kind === 'passphrase';
}

export type SshDialog =
  | { dialog: 'host-key'; slot: SshPromptSlot; changed: boolean }
  | { dialog: 'auth'; slot: SshPromptSlot; offerRemember: boolean };

// The SSH dialog to show for the active tab, if any.
export function sshDialogFor(slots: PromptSlots, active: TabRecord | undefined): SshDialog | null {
  const slot = slots.ssh;
  if (!slot || !slotBelongsTo(slot, active)) return null;
  if (slot.value.kind === 'host_key') return { dialog: 'host-key', slot, changed: isChangedHostKey(slot.value) };
  return { dialog: 'auth', slot, offerRemember: offersRemember(slot.value.kind) };
}

export function rdpCertDialogFor(slots: PromptSlots, active: TabRecord | undefined): RdpCertSlot | null {
  return slotBelongsTo(slots.rdpCert, active) ? slots.rdpCert : null;
}

export function rdpAuthDialogFor(slots: PromptSlots, active: TabRecord | undefined): RdpAuthSlot | null {
  return slotBelongsTo(slots.rdpAuth, active) ? slots.rdpAuth : null;
}

export interface HostKeyAnswer {
  sessionId: string;
  promptId: string;
  accept: true;
}

// The interface never refuses a host key by answer: refusing ends the session instead.
export function hostKeyAnswer(slot: SshPromptSlot): HostKeyAnswer {
  return { sessionId: slot.sessionId, promptId: slot.value.prompt_id, accept: true };
}

export interface AuthAnswer {
  sessionId: string;
  promptId: string;
  secret: string;
  remember: boolean;
  kind: PromptKind;
}

export function authAnswer(slot: SshPromptSlot, secret: string, remember: boolean): AuthAnswer {
  return {
    sessionId: slot.sessionId,
    promptId: slot.value.prompt_id,
    secret,
    remember: offersRemember(slot.value.kind) && remember,
    kind: slot.value.kind,
  };
}

// "关闭并断开" ends the session that asked.
export function cancelTarget(slot: SshPromptSlot): string {
  return slot.sessionId;
}

export interface HostKeyView {
  heading: string;
  paragraph: string;
  keys: { label: string; fingerprint: string }[];
  canTrust: boolean;
}

export function hostKeyView(prompt: SessionPrompt): HostKeyView {
  if (isChangedHostKey(prompt)) {
    return {
      heading: '主机指纹已变化',
      paragraph: `known_hosts 冲突行号 ${prompt.line_number ?? ''}。请人工排查主机密钥变更。`,
      keys: [
        { label: `旧 ${prompt.old_algorithm ?? ''}`, fingerprint: prompt.old_fingerprint_sha256 ?? '' },
        { label: `新 ${prompt.new_algorithm ?? ''}`, fingerprint: prompt.new_fingerprint_sha256 ?? '' },
      ],
      canTrust: false,
    };
  }
  return {
    heading: '确认主机指纹',
    paragraph: prompt.text,
    keys: [
      {
        label: prompt.new_algorithm ?? prompt.key_type ?? '',
        fingerprint: prompt.new_fingerprint_sha256 ?? prompt.fingerprint_sha256 ?? '',
      },
    ],
    canTrust: true,
  };
}

export function canSubmitRdpCredentials(password: string): boolean {
  return password !== '';
}
