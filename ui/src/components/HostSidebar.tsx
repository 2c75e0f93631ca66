import { useState, type RefObject } from 'react';
import type { HostProfile } from '../logic/types';
import {
  filterHosts,
  groupHosts,
  groupTitle,
  hostDetail,
  hostMark,
  type ProtocolFilter,
} from '../logic/hostList';
import { parseQuickConnect, quickTargetLabel } from '../logic/quickConnect';

interface Props {
  hosts: readonly HostProfile[];
  query: string;
  setQuery: (text: string) => void;
  collapsed: boolean;
  toggle: () => void;
  open: (profile: HostProfile) => void;
  runQuick: () => void;
  newHost: () => void;
  importConfig: () => void;
  edit: (profile: HostProfile) => void;
  copy: (profile: HostProfile) => void;
  remove: (profile: HostProfile) => void;
  connectedHostIds: ReadonlySet<string>;
  searchRef: RefObject<HTMLInputElement | null>;
}

const FILTERS: [ProtocolFilter, string][] = [
  ['all', '全部'],
  ['ssh', 'SSH'],
  ['rdp', 'RDP'],
];

export function HostSidebar(props: Props) {
  const [folded, setFolded] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [selectedHostId, setSelectedHostId] = useState<string | null>(null);
  const [filter, setFilter] = useState<ProtocolFilter>('all');
  const target = parseQuickConnect(props.query);
  const groups = groupHosts(filterHosts(props.hosts, filter, props.query));

  return (
    <aside className={props.collapsed ? 'sidebar collapsed' : 'sidebar'}>
      <div className="sidebar-head">
        <span>主机</span>
        <button type="button" aria-label="collapse sidebar" onClick={props.toggle}>
          ☰
        </button>
        <button type="button" aria-label="new host" onClick={props.newHost}>
          ＋
        </button>
      </div>
      {props.collapsed ? null : (
        <>
          <div className="protocol-filters" role="tablist">
            {FILTERS.map(([value, label]) => (
              <button
                type="button"
                key={value}
                role="tab"
                aria-selected={filter === value}
                className={filter === value ? 'active' : undefined}
                onClick={() => setFilter(value)}
              >
                {label}
              </button>
            ))}
          </div>
          <label className="search-box">
            <span>⌕</span>
            <input
              ref={props.searchRef}
              value={props.query}
              placeholder="搜索或 user@host:port"
              onChange={(event) => props.setQuery(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter' && parseQuickConnect(event.currentTarget.value)) {
                  event.preventDefault();
                  props.runQuick();
                }
              }}
            />
          </label>
          {target ? (
            <button type="button" className="quick-row" onClick={props.runQuick}>
              {`↗ 快速连接 · ${quickTargetLabel(target)}`}
            </button>
          ) : null}
          <div className="host-list">
            {groups.length === 0 ? <div className="empty-list">暂无主机</div> : null}
            {groups.map((group) => {
              const isFolded = folded.get(group.name) === true;
              return (
                <section key={group.name} className="host-group">
                  <button
                    type="button"
                    className="group-title"
                    onClick={() => setFolded((map) => new Map(map).set(group.name, !isFolded))}
                  >
                    {groupTitle(group.name, group.hosts.length, isFolded)}
                  </button>
                  {isFolded
                    ? null
                    : group.hosts.map((host, index) => (
                        <HostRow
                          key={`${host.id}-${index}`}
                          host={host}
                          selected={host.id === selectedHostId}
                          connected={props.connectedHostIds.has(host.id)}
                          select={() => setSelectedHostId(host.id)}
                          open={() => props.open(host)}
                          edit={() => props.edit(host)}
                          copy={() => props.copy(host)}
                          remove={() => props.remove(host)}
                        />
                      ))}
                </section>
              );
            })}
          </div>
          <div className="sidebar-foot">
            <button type="button" onClick={props.importConfig}>
              ⇩ 导入 SSH
            </button>
            <button type="button" onClick={props.newHost}>
              ＋ 新建主机
            </button>
          </div>
        </>
      )}
    </aside>
  );
}

interface RowProps {
  host: HostProfile;
  selected: boolean;
  connected: boolean;
  select: () => void;
  open: () => void;
  edit: () => void;
  copy: () => void;
  remove: () => void;
}

function HostRow({ host, selected, connected, select, open, edit, copy, remove }: RowProps) {
  // An action click must neither select the row nor count towards a double click on it.
  const action = (run: () => void) => (event: React.MouseEvent) => {
    event.stopPropagation();
    run();
  };
  return (
    <div
      className={selected ? 'host-row selected' : 'host-row'}
      role="option"
      aria-selected={selected}
      tabIndex={0}
      onClick={select}
      onDoubleClick={open}
      onKeyDown={(event) => {
        if (event.key === 'Enter' && event.target === event.currentTarget) open();
      }}
    >
      <span className={connected ? 'host-icon active' : 'host-icon'}>{hostMark(host)}</span>
      <span className="host-copy">
        <strong>{host.name}</strong>
        <small>{hostDetail(host)}</small>
      </span>
      <span className="host-more" onDoubleClick={(event) => event.stopPropagation()}>
        <button type="button" aria-label={`编辑 ${host.name}`} onClick={action(edit)}>
          ✎
        </button>
        <button type="button" aria-label={`复制 ${host.name}`} onClick={action(copy)}>
          ⧉
        </button>
        <button type="button" aria-label={`删除 ${host.name}`} onClick={action(remove)}>
          ×
        </button>
      </span>
    </div>
  );
}
