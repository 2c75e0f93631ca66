// The update flow's state and its transitions. Pure: each step returns the next state, the one
// update record whose handle is to be released (if any) and the work to start (if any); the
// controller in updateFlow.ts carries them out.

import { FALLBACK_VERSION } from './platform';
import { NO_PROGRESS, type ProgressRecord } from './format';

export type UpdateStatus = 'checking' | 'up_to_date' | 'available' | 'downloading' | 'installing' | 'error';

export interface UpdateFlowState<U> {
  versionText: string;
  // The record of the last answered check that found a release; none after a manual check
  // that found none.
  known: U | null;
  dialogOpen: boolean;
  status: UpdateStatus;
  progress: ProgressRecord;
  errorMessage: string | null;
}

export type UpdateFlowAction<U> =
  | { type: 'version-read'; version: string }
  | { type: 'trigger' }
  | { type: 'retry' }
  | { type: 'hide' }
  | { type: 'confirm' }
  | { type: 'silent-answer'; update: U | null }
  | { type: 'check-answer'; update: U | null }
  | { type: 'check-failed'; message: string }
  | { type: 'progress'; progress: ProgressRecord }
  | { type: 'installed' }
  | { type: 'work-failed'; message: string };

export type UpdateFlowEffect<U> = { type: 'check' } | { type: 'download'; update: U } | null;

export interface UpdateFlowStep<U> {
  state: UpdateFlowState<U>;
  release: U | null;
  effect: UpdateFlowEffect<U>;
}

export function initialUpdateFlowState<U>(): UpdateFlowState<U> {
  return {
    versionText: FALLBACK_VERSION,
    known: null,
    dialogOpen: false,
    status: 'checking',
    progress: NO_PROGRESS,
    errorMessage: null,
  };
}

export function isBusy(status: UpdateStatus): boolean {
  return status === 'downloading' || status === 'installing';
}

// Replacing the known update releases the earlier record's handle, so at most one stays open.
function replaced<U>(state: UpdateFlowState<U>, update: U | null): U | null {
  return state.known !== null && state.known !== update ? state.known : null;
}

export function updateFlowStep<U>(state: UpdateFlowState<U>, action: UpdateFlowAction<U>): UpdateFlowStep<U> {
  const same = (release: U | null = null): UpdateFlowStep<U> => ({ state, release, effect: null });
  const to = (next: Partial<UpdateFlowState<U>>, release: U | null = null, effect: UpdateFlowEffect<U> = null) => ({
    state: { ...state, ...next },
    release,
    effect,
  });
  const startCheck = (next: Partial<UpdateFlowState<U>> = {}) =>
    to({ ...next, status: 'checking', errorMessage: null }, null, { type: 'check' });

  switch (action.type) {
    case 'version-read':
      return to({ versionText: action.version });

    case 'trigger':
      // While busy the dialog only shows the work under way.
      if (isBusy(state.status)) return to({ dialogOpen: true });
      if (state.known !== null) return to({ dialogOpen: true, status: 'available', errorMessage: null });
      return startCheck({ dialogOpen: true });

    case 'retry':
      return isBusy(state.status) ? same() : startCheck();

    case 'hide':
      return to({ dialogOpen: false });

    case 'confirm':
      if (state.known === null || state.status !== 'available') return same();
      return to({ status: 'downloading', errorMessage: null, progress: NO_PROGRESS }, null, {
        type: 'download',
        update: state.known,
      });

    case 'silent-answer':
    case 'check-answer': {
      // An answer that arrives while an update is being installed must not release or replace
      // the record under installation, nor pull the dialog out of its progress: it is dropped,
      // and its own handle released.
      if (isBusy(state.status)) return same(action.update !== state.known ? action.update : null);
      if (action.type === 'silent-answer') {
        // The silent check only ever adds a known update; it never touches the dialog.
        return action.update === null ? same() : to({ known: action.update }, replaced(state, action.update));
      }
      return to(
        { known: action.update, status: action.update === null ? 'up_to_date' : 'available' },
        replaced(state, action.update),
      );
    }

    case 'check-failed':
      return isBusy(state.status) ? same() : to({ status: 'error', errorMessage: action.message });

    case 'progress':
      return state.status === 'downloading' ? to({ progress: action.progress }) : same();

    case 'installed':
      return state.status === 'downloading' ? to({ status: 'installing' }) : same();

    case 'work-failed':
      return isBusy(state.status) ? to({ status: 'error', errorMessage: action.message }) : same();
  }
}
