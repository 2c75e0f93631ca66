// The sidebar's search box doubles as a quick-connect entry: user@host[:port], optionally after
// "rdp://". The core validates the profile when the session starts; this only decides whether
// the text names a target at all.

import type { HostProfile, RdpConfig } from './types';
import { defaultRdpConfig } from './hostEditor';

export interface QuickTarget {
  username: string;
  host: string;
  port: number;
  protocol?: 'rdp';
}

const RDP_PREFIX = 'rdp://';
const SSH_DEFAULT_PORT = 22;
const RDP_DEFAULT_PORT = 3389;

// White space or a C0 control character or DEL.
const FORBIDDEN = /[\s\u0000-\u001f\u007f]/u;

export function parseQuickConnect(text: string): QuickTarget | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;

  let rdp = false;
  let rest = trimmed;
  if (trimmed.startsWith(RDP_PREFIX)) {
    rdp = true;
    rest = trimmed.slice(RDP_PREFIX.length);
  } else if (trimmed.includes('://')) {
    return null;
  }

  const at = rest.indexOf('@');
  if (at <= 0 || rest.indexOf('@', at + 1) >= 0) return null;
  const username = rest.slice(0, at);
  if (username.includes(':') || FORBIDDEN.test(username)) return null;

  const address = splitAddress(rest.slice(at + 1));
  if (!address) return null;
  const { host, portText } = address;
  // The page's ordinary numeric conversion: an empty port text reads as 0 and is refused below.
  const port = portText === undefined ? (rdp ? RDP_DEFAULT_PORT : SSH_DEFAULT_PORT) : Number(portText);
  if (host === '' || FORBIDDEN.test(host)) return null;
  if (!Number.isInteger(port) || port < 1 || port > 65535) return null;

  return rdp ? { username, host, port, protocol: 'rdp' } : { username, host, port };
}

function splitAddress(address: string): { host: string; portText?: string } | null {
  if (address.startsWith('[')) {
    const close = address.indexOf(']');
    if (close < 0) return null;
    const host = address.slice(1, close);
    const after = address.slice(close + 1);
    if (after === '') return { host };
    if (!after.startsWith(':')) return null;
    return { host, portText: after.slice(1) };
  }
  const first = address.indexOf(':');
  if (first < 0) return { host: address };
  // An IPv6 address must be written in brackets.
  if (address.indexOf(':', first + 1) >= 0) return null;
  return { host: address.slice(0, first), portText: address.slice(first + 1) };
}

export function quickTargetLabel(target: QuickTarget): string {
  return `${target.username}@${target.host}:${target.port}`;
}

export function quickConnectTemplate(): HostProfile {
  return {
    schema_version: 1,
    id: '',
    name: 'Quick Connect',
    host: '127.0.0.1',
    port: 22,
    username: 'root',
    group: '自有测试',
    notes: '',
    auth: { kind: 'auto' },
    keepalive_secs: 30,
    protocol: 'ssh',
    rdp: null,
  };
}

// The profile of one quick connection; it is used for its tab and the recent list, never saved.
export function quickConnectProfile(target: QuickTarget, id: string): HostProfile {
  const rdp = target.protocol === 'rdp';
  const rdpOptions: RdpConfig | null = rdp ? defaultRdpConfig() : null;
  return {
    ...quickConnectTemplate(),
    id,
    name: `${target.username}@${target.host}`,
    username: target.username,
    host: target.host,
    port: target.port,
    protocol: rdp ? 'rdp' : 'ssh',
    auth: rdp ? { kind: 'password', save_to_keyring: false } : { kind: 'auto' },
    rdp: rdpOptions,
  };
}
