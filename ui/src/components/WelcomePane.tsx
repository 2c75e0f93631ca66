import type { HostProfile } from '../logic/types';

interface Props {
  quickConnect: () => void;
  newHost: () => void;
  recent?: readonly HostProfile[];
  openRecent: (profile: HostProfile) => void;
  importConfig?: () => void;
}

export function WelcomePane({ quickConnect, newHost, recent = [], openRecent, importConfig }: Props) {
  return (
    <section className="welcome">
      <div className="welcome-orb">⌁</div>
      <h1>准备开始连接</h1>
      <p>
        选择一个主机，或输入 <code>user@host[:port]</code> 快速连接
      </p>
      <div className="welcome-actions">
        <button type="button" className="primary" onClick={newHost}>
          ＋ 新建主机
        </button>
        <button type="button" onClick={quickConnect}>
          ↗ 快速连接
        </button>
        {importConfig ? (
          <button type="button" onClick={importConfig}>
            ⇩ 一键导入 ~/.ssh/config
          </button>
        ) : null}
      </div>
      {recent.length > 0 ? (
        <div className="recent-list">
          <h2>最近连接</h2>
          {recent.slice(0, 5).map((profile) => (
            <button type="button" key={profile.id} onClick={() => openRecent(profile)}>
              <span>{profile.name}</span>
              <small>{`${profile.username}@${profile.host}:${profile.port}`}</small>
            </button>
          ))}
        </div>
      ) : null}
    </section>
  );
}
