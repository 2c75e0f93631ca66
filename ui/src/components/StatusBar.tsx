import type { TabRecord } from '../logic/tabs';
import { statusBarFields } from '../logic/statusBar';

export function StatusBar({ tab, fontSize }: { tab: TabRecord | undefined; fontSize: number }) {
  const fields = statusBarFields(tab, fontSize);
  return (
    <footer className="statusbar">
      <span>{fields[0]}</span>
      <span>{fields[1]}</span>
      <span>{fields[2]}</span>
      <span className="status-spacer" />
      <span>{fields[3]}</span>
      <span>{fields[4]}</span>
    </footer>
  );
}
