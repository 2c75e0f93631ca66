// Runs the update flow: holds its state, carries out the steps' releases and work, and owns the
// silent check after start. Plain TypeScript so the whole flow runs under test without a page;
// React reads it through useSyncExternalStore (useUpdateFlow.ts).

import { classifyUpdateError } from './classifyUpdateError';
import {
  checkForUpdate,
  readAppVersion,
  realTimers,
  restartApp,
  type RecordOptions,
  type Timers,
  type UpdatePlatform,
  type UpdateRecord,
} from './platform';
import {
  initialUpdateFlowState,
  updateFlowStep,
  type UpdateFlowAction,
  type UpdateFlowState,
} from './flowState';

export const SILENT_CHECK_DELAY_MS = 3000;

export interface UpdateFlowOptions {
  platform: UpdatePlatform | null;
  isWindows: boolean;
  timers?: Timers;
  stallLimitMs?: number;
}

export type UpdateFlowSnapshot = UpdateFlowState<UpdateRecord>;

export class UpdateFlow {
  private state: UpdateFlowSnapshot = initialUpdateFlowState<UpdateRecord>();
  private readonly listeners = new Set<() => void>();
  private readonly platform: UpdatePlatform | null;
  private readonly isWindows: boolean;
  private readonly timers: Timers;
  private readonly recordOptions: RecordOptions;
  private running = false;
  // Counts starts, so that answers of calls made before a stop are recognised as stale.
  private generation = 0;
  private silentTimer: unknown = undefined;
  // Only the latest download's outcome counts: one abandoned by the stall limit may still settle.
  private downloadAttempt = 0;

  constructor(options: UpdateFlowOptions) {
    this.platform = options.platform;
    this.isWindows = options.isWindows;
    this.timers = options.timers ?? realTimers;
    this.recordOptions = { timers: this.timers, stallLimitMs: options.stallLimitMs };
  }

  getState = (): UpdateFlowSnapshot => this.state;

  subscribe = (listener: () => void): (() => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };

  // Reads the version and schedules the silent check. May follow a stop (React's development
  // mode mounts twice).
  start(): void {
    if (this.running) return;
    this.running = true;
    const generation = ++this.generation;
    readAppVersion(this.platform).then((version) => {
      if (this.isCurrent(generation)) this.dispatch({ type: 'version-read', version });
    });
    this.silentTimer = this.timers.setTimeout(() => this.silentCheck(generation), SILENT_CHECK_DELAY_MS);
  }

  // The window goes away: no more checks, and no handle stays open.
  stop(): void {
    if (!this.running) return;
    this.running = false;
    this.generation++;
    this.downloadAttempt++;
    this.timers.clearTimeout(this.silentTimer);
    this.state.known?.close();
    this.state = { ...this.state, known: null };
  }

  trigger = (): void => this.dispatch({ type: 'trigger' });
  retry = (): void => this.dispatch({ type: 'retry' });
  confirm = (): void => this.dispatch({ type: 'confirm' });
  hide = (): void => this.dispatch({ type: 'hide' });

  private isCurrent(generation: number): boolean {
    return this.running && generation === this.generation;
  }

  private dispatch(action: UpdateFlowAction<UpdateRecord>): void {
    if (!this.running) return;
    const step = updateFlowStep(this.state, action);
    step.release?.close();
    const changed = step.state !== this.state;
    this.state = step.state;
    if (changed) for (const listener of Array.from(this.listeners)) listener();
    if (step.effect?.type === 'check') this.manualCheck(this.generation);
    if (step.effect?.type === 'download') this.download(step.effect.update);
  }

  // Delivers a check's answer, or releases it when the window has gone meanwhile.
  private answer(generation: number, update: UpdateRecord | null, silent: boolean): void {
    if (!this.isCurrent(generation)) {
      update?.close();
      return;
    }
    this.dispatch({ type: silent ? 'silent-answer' : 'check-answer', update });
  }

  private silentCheck(generation: number): void {
    checkForUpdate(this.platform, this.recordOptions).then(
      (update) => this.answer(generation, update, true),
      () => undefined, // nothing is shown for a failed silent check
    );
  }

  private manualCheck(generation: number): void {
    checkForUpdate(this.platform, this.recordOptions).then(
      (update) => this.answer(generation, update, false),
      (error: unknown) => {
        if (this.isCurrent(generation)) this.dispatch({ type: 'check-failed', message: classifyUpdateError(error) });
      },
    );
  }

  private download(update: UpdateRecord): void {
    const attempt = ++this.downloadAttempt;
    const current = () => attempt === this.downloadAttempt && this.running;
    const fail = (error: unknown) => {
      if (current()) this.dispatch({ type: 'work-failed', message: classifyUpdateError(error) });
    };
    update
      .downloadAndInstall((progress) => {
        if (current()) this.dispatch({ type: 'progress', progress });
      })
      .then(() => {
        if (!current()) return;
        this.dispatch({ type: 'installed' });
        // On Windows the updater itself ends the application and runs the installer.
        if (!this.isWindows) restartApp(this.platform).catch(fail);
      }, fail);
  }
}
