// The five fields of the status bar: three before the spacer, two after it.

import type { TabRecord } from './tabs';
import { isRdpTab } from './tabs';

export const RDP_ENGINE_LABEL = 'FreeRDP';

export function statusBarFields(tab: TabRecord | undefined, fontSize: number): [string, string, string, string, string] {
  const address = tab ? `${tab.profile.host}:${tab.profile.port}` : '未连接';
  if (tab && isRdpTab(tab)) {
    const rdp = tab.profile.rdp;
    const sized = rdp?.width && rdp?.height;
    return [
      `RDP · ${rdp?.security === 'tls_only' ? '仅 TLS' : 'NLA+TLS'}`,
      sized ? `${rdp.width}×${rdp.height}` : '自适应',
      address,
      `剪贴板同步${rdp?.clipboard_enabled === true ? '已开' : '已关'}`,
      RDP_ENGINE_LABEL,
    ];
  }
  const keepalive = tab ? tab.profile.keepalive_secs : 30;
  return ['SSH 2.0', 'UTF-8', address, `Keepalive ${keepalive}s · ${fontSize}px`, '⌘K 快速连接'];
}
