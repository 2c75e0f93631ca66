import { describe, expect, it } from 'vitest';
import { statusBarFields, RDP_ENGINE_LABEL } from './statusBar';
import { openNewTab, emptyTabs, type TabRecord } from './tabs';
import { defaultRdpConfig, newHostProfile } from './hostEditor';
import type { HostProfile } from './types';

function tabFor(profile: HostProfile): TabRecord {
  return openNewTab(emptyTabs, 't', profile).tabs[0]!;
}

const sshHost: HostProfile = { ...newHostProfile('h1'), host: 'a.example', port: 2222, keepalive_secs: 60 };
const rdpHost = (rdp: HostProfile['rdp']): HostProfile => ({ ...newHostProfile('h2'), host: 'win', port: 3389, protocol: 'rdp', rdp });

describe('statusBarFields', () => {
  it.each<[string, TabRecord | undefined, string[]]>([
    ['no tab', undefined, ['SSH 2.0', 'UTF-8', '未连接', 'Keepalive 30s · 16px', '⌘K 快速连接']],
    ['an SSH tab', tabFor(sshHost), ['SSH 2.0', 'UTF-8', 'a.example:2222', 'Keepalive 60s · 16px', '⌘K 快速连接']],
    ['an RDP tab with defaults', tabFor(rdpHost(defaultRdpConfig())), ['RDP · NLA+TLS', '自适应', 'win:3389', '剪贴板同步已开', RDP_ENGINE_LABEL]],
    [
      'an RDP tab with a fixed size, TLS only, no clipboard',
      tabFor(rdpHost({ ...defaultRdpConfig(), width: 1280, height: 800, security: 'tls_only', clipboard_enabled: false })),
      ['RDP · 仅 TLS', '1280×800', 'win:3389', '剪贴板同步已关', RDP_ENGINE_LABEL],
    ],
    ['an RDP tab with one side 0', tabFor(rdpHost({ ...defaultRdpConfig(), width: 1280, height: 0 })), ['RDP · NLA+TLS', '自适应', 'win:3389', '剪贴板同步已开', RDP_ENGINE_LABEL]],
    ['an RDP tab without options', tabFor(rdpHost(null)), ['RDP · NLA+TLS', '自适应', 'win:3389', '剪贴板同步已关', RDP_ENGINE_LABEL]],
  ])('%s', (_name, tab, expected) => {
    expect(statusBarFields(tab, 16)).toEqual(expected);
  });
});
