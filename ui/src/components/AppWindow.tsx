// The window's shell: top bar, work area with the sidebar and the main pane, status bar. The tab,
// sidebar, dialog and view components are mounted here as they are built.

import { useEffect, useState } from 'react';
import type { Bindings } from '../logic/bindings';
import { statusBarFields } from '../logic/statusBar';
import { DEFAULT_FONT_SIZE } from '../logic/shortcuts';
import type { HostProfile } from '../logic/types';

type Theme = 'dark' | 'light';

export function AppWindow({ bindings }: { bindings: Bindings | null }) {
  const [theme, setTheme] = useState<Theme>('dark');
  const [hosts, setHosts] = useState<HostProfile[]>([]);
  const [toastMessage, setToastMessage] = useState<string | null>(null);
  const fontSize = DEFAULT_FONT_SIZE;

  useEffect(() => {
    document.documentElement.setAttribute('data-theme', theme);
  }, [theme]);

  useEffect(() => {
    if (!bindings) return;
    let live = true;
    bindings.listHosts().then(
      (list) => live && setHosts(list),
      (error: unknown) => live && setToastMessage(String(error)),
    );
    return () => {
      live = false;
    };
  }, [bindings]);

  const fields = statusBarFields(undefined, fontSize);

  return (
    <div className="app-shell">
      <header className="topbar">
        <div className="brand">
          <span className="brand-mark">⌁</span> Talvik
        </div>
        <div className="tabs" />
        <div className="top-actions">
          <span className="update-slot" />
          <button
            type="button"
            className="theme-toggle"
            aria-label="toggle theme"
            onClick={() => setTheme((t) => (t === 'dark' ? 'light' : 'dark'))}
          >
            {theme === 'dark' ? '☼' : '☾'}
          </button>
        </div>
      </header>
      <div className="workspace">
        <aside className="sidebar">
          <div className="sidebar-head">
            <span>主机</span>
          </div>
          <div className="host-list">
            {hosts.length === 0 ? <div className="empty-list">暂无主机</div> : null}
          </div>
        </aside>
        <main className="main-pane">
          <div className="terminal-wrap">
            <section className="welcome">
              <div className="welcome-orb">⌁</div>
              <h1>准备开始连接</h1>
              <p>
                选择一个主机，或输入 <code>user@host[:port]</code> 快速连接
              </p>
            </section>
          </div>
          <footer className="statusbar">
            <span>{fields[0]}</span>
            <span>{fields[1]}</span>
            <span>{fields[2]}</span>
            <span className="status-spacer" />
            <span>{fields[3]}</span>
            <span>{fields[4]}</span>
          </footer>
        </main>
      </div>
      {toastMessage !== null ? (
        <div className="toast" role="status" onClick={() => setToastMessage(null)}>
          {toastMessage}
        </div>
      ) : null}
    </div>
  );
}
