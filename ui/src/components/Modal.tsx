// The one modal pattern of the window. Dialogs stack in the order they open: the newest lies on
// top with the backdrop right under it, whichever part of the window opened it (the update
// dialog lives in the top bar, the prompts in the window's root). Each dialog is drawn at the
// end of the page's body, so no stacking context of the part that opened it can bury it.

import { createContext, useCallback, useContext, useEffect, useId, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

// The bottom layer's z-index; each newer dialog lies one above the one before.
const BASE_LAYER = 20;

interface ModalStack {
  // Dialog ids, oldest first.
  open: readonly string[];
  add(id: string): void;
  remove(id: string): void;
}

const ModalStackContext = createContext<ModalStack | null>(null);

export function ModalStackProvider({ children }: { children: ReactNode }) {
  const [open, setOpen] = useState<readonly string[]>([]);
  const add = useCallback((id: string) => setOpen((list) => (list.includes(id) ? list : [...list, id])), []);
  const remove = useCallback((id: string) => setOpen((list) => list.filter((entry) => entry !== id)), []);
  const stack = useMemo(() => ({ open, add, remove }), [open, add, remove]);
  return <ModalStackContext.Provider value={stack}>{children}</ModalStackContext.Provider>;
}

// True while any dialog is open (the window then leaves the keyboard focus where the dialog put it).
export function useAnyModalOpen(): boolean {
  return (useContext(ModalStackContext)?.open.length ?? 0) > 0;
}

function useModalLayer(): { layer: number; top: boolean } {
  const id = useId();
  const stack = useContext(ModalStackContext);
  const add = stack?.add;
  const remove = stack?.remove;
  useLayoutEffect(() => {
    if (!add || !remove) return undefined;
    add(id);
    return () => remove(id);
  }, [id, add, remove]);
  // Outside a window (a dialog drawn on its own) the dialog is the only one.
  const index = stack ? stack.open.indexOf(id) : 0;
  const position = index < 0 ? (stack?.open.length ?? 0) : index;
  return { layer: BASE_LAYER + position, top: !stack || index < 0 || index === stack.open.length - 1 };
}

export interface ModalProps {
  label: string;
  className?: string;
  children: ReactNode;
}

// A dialog: the section with its role, modal flag and accessible name, in a layer of its own.
// Only the newest dialog's layer carries the backdrop; older dialogs stay visible beneath it.
export function Modal({ label, className, children }: ModalProps) {
  const { layer, top } = useModalLayer();
  const sectionRef = useRef<HTMLElement>(null);
  // A new dialog takes the keyboard from whatever had it (a terminal behind it would otherwise
  // go on taking keys), unless one of its own fields already took it.
  useEffect(() => {
    const section = sectionRef.current;
    if (section && !section.contains(document.activeElement)) section.focus();
  }, []);
  return createPortal(
    <div className={top ? 'modal-layer modal-backdrop' : 'modal-layer'} style={{ zIndex: layer }}>
      <section
        ref={sectionRef}
        tabIndex={-1}
        className={className ? `modal ${className}` : 'modal'}
        role="dialog"
        aria-modal="true"
        aria-label={label}
      >
        {children}
      </section>
    </div>,
    document.body,
  );
}
