import { describe, expect, it } from 'vitest';
import { UpdateFlow, SILENT_CHECK_DELAY_MS } from './updateFlow';
import { DOWNLOAD_STALL_LIMIT_MS, type Timers, type UpdateInfo, type UpdatePlatform } from './platform';
import { UPDATE_ERROR_MESSAGES } from './classifyUpdateError';
import type { DownloadMessage } from './progress';

interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(error: unknown): void;
}

function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Timers that run only when the test moves the clock.
class ManualClock implements Timers {
  private now = 0;
  private nextId = 1;
  private readonly pending = new Map<number, { at: number; callback: () => void }>();
  setTimeout = (callback: () => void, ms: number) => {
    const id = this.nextId++;
    this.pending.set(id, { at: this.now + ms, callback });
    return id;
  };
  clearTimeout = (id: unknown) => {
    this.pending.delete(id as number);
  };
  advance(ms: number): void {
    const until = this.now + ms;
    for (;;) {
      const due = [...this.pending.entries()].filter(([, t]) => t.at <= until).sort((a, b) => a[1].at - b[1].at)[0];
      if (!due) break;
      this.pending.delete(due[0]);
      this.now = due[1].at;
      due[1].callback();
    }
    this.now = until;
  }
  get scheduled(): number {
    return this.pending.size;
  }
}

const settle = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

const info = (handle: number, version = '0.3.0'): UpdateInfo => ({
  handle,
  currentVersion: '0.2.1',
  version,
  date: '2025-03-01T23:30:00-05:00',
  notes: 'fixes',
});

// A platform whose every call waits for the test to answer it.
class FakePlatform implements UpdatePlatform {
  version = deferred<string>();
  checks: Deferred<UpdateInfo | null>[] = [];
  downloads: { handle: number; onMessage: (m: DownloadMessage) => void; call: Deferred<void> }[] = [];
  closed: number[] = [];
  restarts: Deferred<void>[] = [];
  readVersion = () => this.version.promise;
  check = () => {
    const call = deferred<UpdateInfo | null>();
    this.checks.push(call);
    return call.promise;
  };
  downloadAndInstall = (handle: number, onMessage: (m: DownloadMessage) => void) => {
    const call = deferred<void>();
    this.downloads.push({ handle, onMessage, call });
    return call.promise;
  };
  closeResource = async (handle: number) => {
    this.closed.push(handle);
  };
  restart = () => {
    const call = deferred<void>();
    this.restarts.push(call);
    return call.promise;
  };
}

function setUp(isWindows = false) {
  const platform = new FakePlatform();
  const clock = new ManualClock();
  const flow = new UpdateFlow({ platform, isWindows, timers: clock });
  flow.start();
  return { platform, clock, flow };
}

// Starts, lets the silent check find `found`, and settles.
async function afterSilentCheck(found: UpdateInfo | null, isWindows = false) {
  const setup = setUp(isWindows);
  setup.platform.version.resolve('0.2.1');
  setup.clock.advance(SILENT_CHECK_DELAY_MS);
  setup.platform.checks[0]!.resolve(found);
  await settle();
  return setup;
}

async function downloading(isWindows = false) {
  const setup = await afterSilentCheck(info(7), isWindows);
  setup.flow.trigger();
  setup.flow.confirm();
  await settle();
  return { ...setup, download: setup.platform.downloads[0]! };
}

describe('start-up', () => {
  it('shows the real version and checks silently only after the delay', async () => {
    const { platform, clock, flow } = setUp();
    platform.version.resolve('0.2.1');
    await settle();
    expect(flow.getState().versionText).toBe('0.2.1');
    clock.advance(SILENT_CHECK_DELAY_MS - 1);
    expect(platform.checks).toHaveLength(0);
    clock.advance(1);
    expect(platform.checks).toHaveLength(1);
  });

  it('keeps the fallback version when the version call fails', async () => {
    const { platform, flow } = setUp();
    platform.version.reject('no such command');
    await settle();
    expect(flow.getState().versionText).toBe('0.2.0');
  });

  it('marks a found release without opening the dialog or touching the status', async () => {
    const { flow, platform } = await afterSilentCheck(info(1));
    const state = flow.getState();
    expect(state.known?.version).toBe('0.3.0');
    expect(state).toMatchObject({ dialogOpen: false, status: 'checking', errorMessage: null });
    // A click shows it at once, without another check.
    flow.trigger();
    expect(flow.getState()).toMatchObject({ dialogOpen: true, status: 'available' });
    expect(platform.checks).toHaveLength(1);
  });

  it('says nothing about a failed silent check', async () => {
    const { flow, platform, clock } = setUp();
    clock.advance(SILENT_CHECK_DELAY_MS);
    platform.checks[0]!.reject('network down');
    await settle();
    expect(flow.getState()).toMatchObject({ known: null, dialogOpen: false, status: 'checking', errorMessage: null });
  });
});

describe('checks', () => {
  it('finds nothing on a click when no release exists', async () => {
    const { flow, platform } = await afterSilentCheck(null);
    expect(flow.getState().known).toBeNull();
    flow.trigger();
    expect(flow.getState()).toMatchObject({ dialogOpen: true, status: 'checking' });
    platform.checks[1]!.resolve(null);
    await settle();
    expect(flow.getState().status).toBe('up_to_date');
  });

  it('clears the dot and releases the earlier handle when a later check finds none', async () => {
    const { flow, platform } = await afterSilentCheck(info(1));
    flow.trigger();
    flow.hide();
    flow.retry();
    platform.checks[1]!.resolve(null);
    await settle();
    expect(flow.getState()).toMatchObject({ known: null, status: 'up_to_date' });
    expect(platform.closed).toEqual([1]);
  });

  it('keeps one handle open when a manual and the silent check overlap', async () => {
    const { flow, platform, clock } = setUp();
    flow.trigger();
    clock.advance(SILENT_CHECK_DELAY_MS);
    platform.checks[1]!.resolve(info(2)); // silent
    await settle();
    platform.checks[0]!.resolve(info(3)); // manual
    await settle();
    expect(platform.closed).toEqual([2]);
    expect(flow.getState()).toMatchObject({ status: 'available' });
  });

  it('shows the classified message of a failed manual check and keeps the known update', async () => {
    const { flow, platform } = await afterSilentCheck(info(1));
    flow.retry();
    platform.checks[1]!.reject('Operation timed out while connecting');
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', errorMessage: UPDATE_ERROR_MESSAGES.timeout });
    expect(flow.getState().known?.version).toBe('0.3.0');
  });
});

describe('download and install', () => {
  it('reports progress, then installs and restarts', async () => {
    const { flow, platform, download } = await downloading();
    expect(download.handle).toBe(7);
    download.onMessage({ kind: 'started', totalBytes: 1048576 });
    download.onMessage({ kind: 'chunk', bytes: 524288 });
    expect(flow.getState()).toMatchObject({ status: 'downloading', progress: { downloadedBytes: 524288, totalBytes: 1048576 } });
    download.onMessage({ kind: 'chunk', bytes: 400000 });
    download.onMessage({ kind: 'finished' });
    expect(flow.getState().progress).toEqual({ downloadedBytes: 1048576, totalBytes: 1048576 });
    download.call.resolve();
    await settle();
    expect(flow.getState().status).toBe('installing');
    expect(platform.restarts).toHaveLength(1);
  });

  it('leaves the restart to the updater on Windows', async () => {
    const { flow, platform, download } = await downloading(true);
    download.call.resolve();
    await settle();
    expect(flow.getState().status).toBe('installing');
    expect(platform.restarts).toHaveLength(0);
  });

  it('shows a refused signature', async () => {
    const { flow, download } = await downloading();
    download.call.reject('signature check failed: key id mismatch');
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', errorMessage: UPDATE_ERROR_MESSAGES.signature });
  });

  it('shows a failed restart', async () => {
    const { flow, platform, download } = await downloading();
    download.call.resolve();
    await settle();
    platform.restarts[0]!.reject('restart failed: permission denied');
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', errorMessage: UPDATE_ERROR_MESSAGES.permission });
  });

  it('opens on the running download when clicked, starting nothing', async () => {
    const { flow, platform, download } = await downloading();
    download.onMessage({ kind: 'started', totalBytes: 100 });
    flow.hide();
    flow.trigger();
    expect(flow.getState()).toMatchObject({ dialogOpen: true, status: 'downloading', progress: { downloadedBytes: 0, totalBytes: 100 } });
    expect(platform.checks).toHaveLength(1);
    expect(platform.downloads).toHaveLength(1);
  });

  it('drops a silent answer that arrives during the download and releases only its own handle', async () => {
    const { flow, platform, clock } = setUp();
    flow.trigger();
    platform.checks[0]!.resolve(info(1));
    await settle();
    flow.confirm();
    await settle();
    clock.advance(SILENT_CHECK_DELAY_MS);
    platform.checks[1]!.resolve(info(2, '0.4.0'));
    await settle();
    expect(platform.closed).toEqual([2]);
    expect(flow.getState()).toMatchObject({ status: 'downloading', dialogOpen: true });
    expect(flow.getState().known?.version).toBe('0.3.0');
    platform.downloads[0]!.call.resolve();
    await settle();
    expect(flow.getState().status).toBe('installing');
  });

  it.each<[string, UpdateInfo | null | 'fails', number[]]>([
    ['another release', info(3, '0.4.0'), [3]],
    ['none', null, []],
    ['a failure', 'fails', []],
  ])('drops a manual check answering %s during the download', async (_name, answer, closed) => {
    const { flow, platform, clock } = setUp();
    flow.trigger(); // manual check 0, left under way
    flow.hide();
    clock.advance(SILENT_CHECK_DELAY_MS);
    platform.checks[1]!.resolve(info(1));
    await settle();
    flow.trigger();
    flow.confirm();
    await settle();
    if (answer === 'fails') platform.checks[0]!.reject('network down');
    else platform.checks[0]!.resolve(answer);
    await settle();
    expect(platform.closed).toEqual(closed);
    expect(flow.getState()).toMatchObject({ status: 'downloading', errorMessage: null });
    expect(flow.getState().known?.version).toBe('0.3.0');
  });

  it('ends a stalled download with the timeout message and ignores its late outcome', async () => {
    const { flow, clock, download } = await downloading();
    download.onMessage({ kind: 'started', totalBytes: 1000 });
    // Each message restarts the limit.
    clock.advance(DOWNLOAD_STALL_LIMIT_MS - 1);
    download.onMessage({ kind: 'chunk', bytes: 10 });
    clock.advance(DOWNLOAD_STALL_LIMIT_MS - 1);
    expect(flow.getState().status).toBe('downloading');
    clock.advance(1);
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', errorMessage: UPDATE_ERROR_MESSAGES.timeout });
    download.onMessage({ kind: 'chunk', bytes: 990 });
    download.call.resolve();
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', progress: { downloadedBytes: 10, totalBytes: 1000 } });
  });

  it('ends a download that never reports anything', async () => {
    const { flow, clock } = await downloading();
    clock.advance(DOWNLOAD_STALL_LIMIT_MS);
    await settle();
    expect(flow.getState()).toMatchObject({ status: 'error', errorMessage: UPDATE_ERROR_MESSAGES.timeout });
  });

  it('can retry and install after a stalled download', async () => {
    const { flow, clock, platform } = await downloading();
    clock.advance(DOWNLOAD_STALL_LIMIT_MS);
    await settle();
    flow.retry();
    platform.checks[1]!.resolve(info(8));
    await settle();
    expect(platform.closed).toEqual([7]);
    flow.confirm();
    await settle();
    // The abandoned first download failing now must not touch the second.
    platform.downloads[0]!.call.reject('timeout');
    platform.downloads[1]!.call.resolve();
    await settle();
    expect(platform.downloads[1]!.handle).toBe(8);
    expect(flow.getState().status).toBe('installing');
  });
});

describe('the window going away', () => {
  it('cancels the silent check and releases the known handle', async () => {
    const { flow, platform, clock } = setUp();
    flow.trigger();
    platform.checks[0]!.resolve(info(1));
    await settle();
    flow.stop();
    expect(platform.closed).toEqual([1]);
    clock.advance(SILENT_CHECK_DELAY_MS);
    expect(platform.checks).toHaveLength(1);
    expect(clock.scheduled).toBe(0);
  });

  it('releases the answer of a check still under way', async () => {
    const { flow, platform, clock } = setUp();
    clock.advance(SILENT_CHECK_DELAY_MS);
    flow.stop();
    platform.checks[0]!.resolve(info(4));
    await settle();
    expect(platform.closed).toEqual([4]);
    expect(flow.getState().known).toBeNull();
  });

  it('starts afresh after a stop', async () => {
    const { flow, platform, clock } = setUp();
    flow.stop();
    flow.start();
    clock.advance(SILENT_CHECK_DELAY_MS);
    expect(platform.checks).toHaveLength(1);
  });
});

describe('outside the application', () => {
  it('shows the fallback version and never finds an update', async () => {
    const clock = new ManualClock();
    const flow = new UpdateFlow({ platform: null, isWindows: false, timers: clock });
    flow.start();
    clock.advance(SILENT_CHECK_DELAY_MS);
    flow.trigger();
    await settle();
    expect(flow.getState()).toMatchObject({ versionText: '0.2.0', known: null, status: 'up_to_date' });
  });
});
