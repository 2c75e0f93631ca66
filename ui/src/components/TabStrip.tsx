import type { TabRecord } from '../logic/tabs';
import { isRdpTab } from '../logic/tabs';

interface Props {
  tabs: readonly TabRecord[];
  activeId: string | null;
  select: (id: string) => void;
  close: (tab: TabRecord) => void;
}

export function TabStrip({ tabs, activeId, select, close }: Props) {
  return (
    <div className="tabs">
      {tabs.map((tab) => (
        <button
          type="button"
          key={tab.id}
          className={tab.id === activeId ? 'tab active' : 'tab'}
          onClick={() => select(tab.id)}
        >
          <span className={`status-dot ${tab.state}`} />
          <span className="tab-title">
            {isRdpTab(tab) ? '▣' : '⌘'} {tab.profile.name}
          </span>
          <span
            className="tab-close"
            role="button"
            aria-label="close tab"
            onClick={(event) => {
              // Closing must not make the tab active first.
              event.stopPropagation();
              close(tab);
            }}
          >
            ×
          </span>
        </button>
      ))}
    </div>
  );
}
