// The terminal widget's own rules come first in the one style sheet; ours follow.
import '@xterm/xterm/css/xterm.css';
import './styles.css';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppWindow } from './components/AppWindow';
import { createBindings, findPageBridge } from './logic/bindings';

const bridge = findPageBridge();
const root = document.getElementById('root');
if (root) {
  createRoot(root).render(
    <StrictMode>
      <AppWindow bindings={bridge ? createBindings(bridge) : null} />
    </StrictMode>,
  );
}
