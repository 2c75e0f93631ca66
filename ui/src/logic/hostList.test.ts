import { describe, expect, it } from 'vitest';
import { filterHosts, groupHosts, groupTitle, hostDetail, hostMark, type ProtocolFilter } from './hostList';
import type { HostProfile } from './types';

function host(id: string, fields: Partial<HostProfile> = {}): HostProfile {
  return {
    schema_version: 1,
    id,
    name: id,
    host: `${id}.example`,
    port: 22,
    username: 'root',
    group: '',
    notes: '',
    auth: { kind: 'auto' },
    keepalive_secs: 30,
    protocol: 'ssh',
    rdp: null,
    ...fields,
  };
}

const hosts: HostProfile[] = [
  host('prod-db', { group: 'Prod' }),
  host('win', { protocol: 'rdp', group: 'Office', port: 3389 }),
  host('legacy', { protocol: undefined, group: '未分组' }),
  host('lab', { group: '' }),
  host('prod-web', { group: 'Prod', host: '10.1.1.1' }),
];

const ids = (list: HostProfile[]) => list.map((h) => h.id);

describe('filterHosts', () => {
  it.each<[ProtocolFilter, string, string[]]>([
    ['all', '', ['prod-db', 'win', 'legacy', 'lab', 'prod-web']],
    ['ssh', '', ['prod-db', 'legacy', 'lab', 'prod-web']],
    ['rdp', '', ['win']],
    ['all', 'PROD', ['prod-db', 'prod-web']],
    ['all', '10.1.1', ['prod-web']],
    ['all', 'office', ['win']],
    // Not trimmed: the group ends the searched text, so a trailing space finds nothing.
    ['all', 'office ', []],
    ['all', 'example prod', ['prod-db']],
    ['rdp', 'prod', []],
    ['all', 'root@prod-db', []],
  ])('filter %s, search %j', (filter, query, expected) => {
    expect(ids(filterHosts(hosts, filter, query))).toEqual(expected);
  });
});

describe('groupHosts', () => {
  it('groups by the shown name: an empty group and "未分组" land together, in first-seen order', () => {
    const groups = groupHosts(hosts);
    expect(groups.map((g) => [g.name, ids(g.hosts)])).toEqual([
      ['Prod', ['prod-db', 'prod-web']],
      ['Office', ['win']],
      ['未分组', ['legacy', 'lab']],
    ]);
  });

  it('counts only the hosts kept by the filter and the search', () => {
    const groups = groupHosts(filterHosts(hosts, 'ssh', 'db'));
    expect(groups.map((g) => groupTitle(g.name, g.hosts.length, false))).toEqual(['▾ Prod (1)']);
    expect(groupTitle('Prod', 2, true)).toBe('▸ Prod (2)');
  });

  it('an empty list has no groups', () => {
    expect(groupHosts([])).toEqual([]);
  });
});

describe('host row texts', () => {
  it.each<[HostProfile, string, string]>([
    [hosts[0]!, '⌘', 'SSH · root@prod-db.example:22'],
    [hosts[1]!, '▣', 'RDP · root@win.example:3389'],
    [hosts[2]!, '⌘', 'SSH · root@legacy.example:22'],
  ])('%#', (profile, mark, detail) => {
    expect(hostMark(profile)).toBe(mark);
    expect(hostDetail(profile)).toBe(detail);
  });
});
