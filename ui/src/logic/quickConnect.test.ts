import { describe, expect, it } from 'vitest';
import { parseQuickConnect, quickConnectProfile, quickTargetLabel, type QuickTarget } from './quickConnect';

describe('parseQuickConnect', () => {
  it.each<[string, QuickTarget | null]>([
    ['root@10.0.0.5', { username: 'root', host: '10.0.0.5', port: 22 }],
    ['rdp://root@10.0.0.5', { username: 'root', host: '10.0.0.5', port: 3389, protocol: 'rdp' }],
    ['root@10.0.0.5:3390', { username: 'root', host: '10.0.0.5', port: 3390 }],
    ['rdp://root@10.0.0.5:3390', { username: 'root', host: '10.0.0.5', port: 3390, protocol: 'rdp' }],
    ['root@[fe80::1]:2222', { username: 'root', host: 'fe80::1', port: 2222 }],
    ['root@[fe80::1]', { username: 'root', host: 'fe80::1', port: 22 }],
    ['rdp://admin@[::1]', { username: 'admin', host: '::1', port: 3389, protocol: 'rdp' }],
    ['  \tops@db.example\n ', { username: 'ops', host: 'db.example', port: 22 }],
    ['root@h:65535', { username: 'root', host: 'h', port: 65535 }],
    ['root@h:1', { username: 'root', host: 'h', port: 1 }],
    ['用户@主机', { username: '用户', host: '主机', port: 22 }],
    ['root@fe80::1', null],
    ['root@[fe80::1]x', null],
    ['root@[fe80::1]2222', null],
    ['root@[fe80::1', null],
    ['root@[]:22', null],
    ['ssh://root@h', null],
    ['RDP://root@h', null],
    ['x rdp://root@h', null],
    ['@h', null],
    ['root@', null],
    ['root@:22', null],
    ['a@b@c', null],
    ['roo t@h', null],
    ['ro:ot@h', null],
    ['root@h st', null],
    ['root@h\u0001', null],
    ['ro\u007fot@h', null],
    ['root@h:', null],
    ['root@h:0', null],
    ['root@h:65536', null],
    ['root@h:22.5', null],
    ['root@h:abc', null],
    ['root', null],
    ['', null],
    ['   ', null],
  ])('%j', (text, expected) => {
    expect(parseQuickConnect(text)).toEqual(expected);
  });

  it('an SSH target carries no protocol key at all', () => {
    expect(Object.keys(parseQuickConnect('root@h')!)).toEqual(['username', 'host', 'port']);
  });
});

describe('quickConnectProfile', () => {
  it('an SSH target keeps the template with the target filled in', () => {
    const target = parseQuickConnect('root@[fe80::1]:2222')!;
    expect(quickTargetLabel(target)).toBe('root@fe80::1:2222');
    expect(quickConnectProfile(target, 'quick-1-a')).toEqual({
      schema_version: 1,
      id: 'quick-1-a',
      name: 'root@fe80::1',
      host: 'fe80::1',
      port: 2222,
      username: 'root',
      group: '自有测试',
      notes: '',
      auth: { kind: 'auto' },
      keepalive_secs: 30,
      protocol: 'ssh',
      rdp: null,
    });
  });

  it('an RDP target logs in by password with the default RDP options', () => {
    const profile = quickConnectProfile(parseQuickConnect('rdp://admin@10.0.0.7')!, 'quick-2-b');
    expect(profile.protocol).toBe('rdp');
    expect(profile.port).toBe(3389);
    expect(profile.auth).toEqual({ kind: 'password', save_to_keyring: false });
    expect(profile.rdp).toEqual({
      domain: null,
      width: null,
      height: null,
      adaptive_resolution: true,
      scale_percent: 100,
      clipboard_enabled: true,
      security: 'nla_tls',
    });
  });
});
