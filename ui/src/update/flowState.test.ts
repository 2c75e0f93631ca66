import { describe, expect, it } from 'vitest';
import {
  initialUpdateFlowState,
  updateFlowStep,
  type UpdateFlowAction,
  type UpdateFlowEffect,
  type UpdateFlowState,
} from './flowState';

// Records are compared by identity, as the flow does.
interface Rec {
  name: string;
}
const A: Rec = { name: 'A' };
const B: Rec = { name: 'B' };

const base = initialUpdateFlowState<Rec>();
const at = (next: Partial<UpdateFlowState<Rec>>): UpdateFlowState<Rec> => ({ ...base, ...next });
const halfway = { downloadedBytes: 5, totalBytes: 10 };

type Case = [
  string,
  UpdateFlowState<Rec>,
  UpdateFlowAction<Rec>,
  Partial<UpdateFlowState<Rec>>,
  Rec | null,
  UpdateFlowEffect<Rec>,
];

const cases: Case[] = [
  ['trigger without a known update checks', at({ status: 'error', errorMessage: 'x' }), { type: 'trigger' }, { dialogOpen: true, status: 'checking', errorMessage: null }, null, { type: 'check' }],
  ['trigger with a known update shows it without a check', at({ known: A, status: 'up_to_date', errorMessage: 'x' }), { type: 'trigger' }, { dialogOpen: true, status: 'available', errorMessage: null }, null, null],
  ['trigger while downloading only opens the dialog', at({ known: A, status: 'downloading', progress: halfway }), { type: 'trigger' }, { dialogOpen: true, status: 'downloading', progress: halfway }, null, null],
  ['trigger while installing only opens the dialog', at({ known: A, status: 'installing' }), { type: 'trigger' }, { dialogOpen: true, status: 'installing' }, null, null],
  ['retry checks again', at({ dialogOpen: true, status: 'error', errorMessage: 'x' }), { type: 'retry' }, { status: 'checking', errorMessage: null }, null, { type: 'check' }],
  ['hide keeps everything else', at({ dialogOpen: true, known: A, status: 'available' }), { type: 'hide' }, { dialogOpen: false, known: A, status: 'available' }, null, null],
  ['version read', base, { type: 'version-read', version: '1.4.0' }, { versionText: '1.4.0' }, null, null],

  ['a check finding a release makes it known', at({ status: 'checking' }), { type: 'check-answer', update: A }, { known: A, status: 'available' }, null, null],
  ['a check finding another release releases the earlier one', at({ known: A, status: 'checking' }), { type: 'check-answer', update: B }, { known: B, status: 'available' }, A, null],
  ['a check finding none clears the known update and releases it', at({ known: A, status: 'checking' }), { type: 'check-answer', update: null }, { known: null, status: 'up_to_date' }, A, null],
  ['a check answering the known record releases nothing', at({ known: A, status: 'checking' }), { type: 'check-answer', update: A }, { known: A, status: 'available' }, null, null],
  ['a failed check keeps the known update', at({ known: A, status: 'checking' }), { type: 'check-failed', message: 'm' }, { known: A, status: 'error', errorMessage: 'm' }, null, null],

  ['the silent check adds a known update and nothing else', at({ status: 'checking' }), { type: 'silent-answer', update: A }, { known: A, status: 'checking', dialogOpen: false }, null, null],
  ['the silent check replaces and releases an earlier record', at({ known: A, status: 'up_to_date' }), { type: 'silent-answer', update: B }, { known: B, status: 'up_to_date' }, A, null],
  ['the silent check finding none changes nothing', at({ known: A, status: 'available' }), { type: 'silent-answer', update: null }, { known: A, status: 'available' }, null, null],

  // An answer during the installation is dropped and releases its own handle, never the one
  // being installed.
  ['a silent answer while downloading is dropped', at({ known: A, status: 'downloading', progress: halfway }), { type: 'silent-answer', update: B }, { known: A, status: 'downloading', progress: halfway }, B, null],
  ['a silent answer while installing is dropped', at({ known: A, status: 'installing' }), { type: 'silent-answer', update: B }, { known: A, status: 'installing' }, B, null],
  ['a manual answer while downloading is dropped', at({ known: A, status: 'downloading' }), { type: 'check-answer', update: B }, { known: A, status: 'downloading' }, B, null],
  ['a manual answer of none while downloading keeps the update', at({ known: A, status: 'downloading' }), { type: 'check-answer', update: null }, { known: A, status: 'downloading' }, null, null],
  ['a manual failure while downloading is dropped', at({ known: A, status: 'downloading' }), { type: 'check-failed', message: 'm' }, { status: 'downloading', errorMessage: null }, null, null],

  ['confirm starts the download of the known update', at({ known: A, status: 'available', progress: halfway, errorMessage: 'x' }), { type: 'confirm' }, { status: 'downloading', errorMessage: null, progress: { downloadedBytes: 0, totalBytes: null } }, null, { type: 'download', update: A }],
  ['confirm without a known update does nothing', at({ status: 'available' }), { type: 'confirm' }, { status: 'available' }, null, null],
  ['a second confirm while downloading starts nothing', at({ known: A, status: 'downloading' }), { type: 'confirm' }, { status: 'downloading' }, null, null],
  ['progress while downloading is shown', at({ known: A, status: 'downloading' }), { type: 'progress', progress: halfway }, { progress: halfway }, null, null],
  ['late progress after a failure is ignored', at({ known: A, status: 'error' }), { type: 'progress', progress: halfway }, { status: 'error', progress: base.progress }, null, null],
  ['an installed download moves to installing', at({ known: A, status: 'downloading' }), { type: 'installed' }, { status: 'installing' }, null, null],
  ['a failed download shows its message', at({ known: A, status: 'downloading' }), { type: 'work-failed', message: 'm' }, { status: 'error', errorMessage: 'm', known: A }, null, null],
  ['a failed restart shows its message', at({ known: A, status: 'installing' }), { type: 'work-failed', message: 'm' }, { status: 'error', errorMessage: 'm' }, null, null],
];

describe('update flow steps', () => {
  it.each(cases)('%s', (_name, state, action, expected, release, effect) => {
    const step = updateFlowStep(state, action);
    expect(step.state).toEqual({ ...state, ...expected });
    expect(step.release).toBe(release);
    expect(step.effect).toEqual(effect);
  });

  it('starts with the fallback version, no update, the dialog hidden and no progress', () => {
    expect(base).toEqual({
      versionText: '0.2.0',
      known: null,
      dialogOpen: false,
      status: 'checking',
      progress: { downloadedBytes: 0, totalBytes: null },
      errorMessage: null,
    });
  });
});
