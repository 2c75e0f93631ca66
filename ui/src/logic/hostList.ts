// Filtering and grouping of the sidebar's host list.

import type { HostProfile } from './types';
import { protocolOf } from './hostEditor';

export type ProtocolFilter = 'all' | 'ssh' | 'rdp';

export const UNGROUPED = '未分组';

export interface HostGroup {
  name: string;
  hosts: HostProfile[];
}

export function filterHosts(hosts: readonly HostProfile[], filter: ProtocolFilter, query: string): HostProfile[] {
  // The search text is not trimmed: a trailing space is part of what the user looks for.
  const needle = query.toLowerCase();
  return hosts.filter((host) => {
    if (filter !== 'all' && protocolOf(host) !== filter) return false;
    return `${host.name} ${host.host} ${host.group}`.toLowerCase().includes(needle);
  });
}

// The name a group is shown under. Grouping goes by this name, so a host without a group and a
// host whose group is literally "未分组" share one section instead of two with the same title.
export function displayedGroup(host: HostProfile): string {
  return host.group === '' ? UNGROUPED : host.group;
}

// Groups in the order in which each first occurs; hosts keep their list order.
export function groupHosts(hosts: readonly HostProfile[]): HostGroup[] {
  const groups = new Map<string, HostProfile[]>();
  for (const host of hosts) {
    const name = displayedGroup(host);
    const members = groups.get(name);
    if (members) members.push(host);
    else groups.set(name, [host]);
  }
  return Array.from(groups, ([name, members]) => ({ name, hosts: members }));
}

export function hostMark(host: HostProfile): string {
  return protocolOf(host) === 'rdp' ? '▣' : '⌘';
}

export function hostDetail(host: HostProfile): string {
  return `${protocolOf(host).toUpperCase()} · ${host.username}@${host.host}:${host.port}`;
}

export function groupTitle(name: string, count: number, folded: boolean): string {
  return `${folded ? '▸' : '▾'} ${name} (${count})`;
}
