// What the update flow asks of the application: the version, the updater's check and
// download-and-install, the release of an update's handle and the restart. The flow sees these
// only through `UpdatePlatform`, so the page bridge (see bridgePlatform.ts) and the tests'
// fakes are interchangeable. `null` stands for a page outside the application, e.g. in a plain
// browser: it shows the fallback version and never finds an update.

import type { ProgressRecord } from './format';
import { createProgressAccount, type DownloadMessage } from './progress';
// The one place the version is written: the build of the application reads it from there too.
import { version } from '../../package.json';

export const FALLBACK_VERSION = version;

// The native updater gives up after 60 s without a byte; this is the page's own limit for an
// updater that goes quiet altogether (no progress, no answer), which would otherwise leave the
// window blocked by the dialog for good. Longer than the native one so that its error wins.
export const DOWNLOAD_STALL_LIMIT_MS = 90_000;
export const DOWNLOAD_STALL_TEXT = 'download timeout: the updater made no progress';

// An update as the updater's check reports it.
export interface UpdateInfo {
  // The updater's handle of this update; it stays open until released.
  handle: number;
  currentVersion: string;
  version: string;
  date: string | null;
  notes: string | null;
}

export interface UpdatePlatform {
  readVersion(): Promise<string>;
  // Null when no newer release exists.
  check(): Promise<UpdateInfo | null>;
  // Settles once the package is downloaded, verified and installed, or has failed.
  downloadAndInstall(handle: number, onMessage: (message: DownloadMessage) => void): Promise<void>;
  closeResource(handle: number): Promise<void>;
  restart(): Promise<void>;
}

export interface Timers {
  setTimeout(callback: () => void, ms: number): unknown;
  clearTimeout(id: unknown): void;
}

export const realTimers: Timers = {
  setTimeout: (callback, ms) => globalThis.setTimeout(callback, ms),
  clearTimeout: (id) => globalThis.clearTimeout(id as ReturnType<typeof globalThis.setTimeout>),
};

// The flow's record of a found update.
export interface UpdateRecord {
  readonly version: string;
  readonly currentVersion: string;
  readonly date: string | null;
  readonly notes: string | null;
  downloadAndInstall(onProgress: (progress: ProgressRecord) => void): Promise<void>;
  // Releases the updater's handle; a failure to do so is of no use to anyone and is dropped.
  close(): void;
}

export function isWindowsPlatform(scope: { navigator?: { platform?: string; userAgent?: string } } = globalThis): boolean {
  const nav = scope.navigator;
  return `${nav?.platform ?? ''} ${nav?.userAgent ?? ''}`.toLowerCase().includes('win');
}

export async function readAppVersion(platform: UpdatePlatform | null): Promise<string> {
  if (!platform) return FALLBACK_VERSION;
  try {
    return await platform.readVersion();
  } catch {
    return FALLBACK_VERSION;
  }
}

export interface RecordOptions {
  timers?: Timers;
  stallLimitMs?: number;
}

export async function checkForUpdate(
  platform: UpdatePlatform | null,
  options: RecordOptions = {},
): Promise<UpdateRecord | null> {
  if (!platform) return null;
  const info = await platform.check();
  return info ? makeUpdateRecord(platform, info, options) : null;
}

export async function restartApp(platform: UpdatePlatform | null): Promise<void> {
  if (platform) await platform.restart();
}

export function makeUpdateRecord(platform: UpdatePlatform, info: UpdateInfo, options: RecordOptions = {}): UpdateRecord {
  const timers = options.timers ?? realTimers;
  const stallLimitMs = options.stallLimitMs ?? DOWNLOAD_STALL_LIMIT_MS;
  let closed = false;
  return {
    version: info.version,
    currentVersion: info.currentVersion,
    date: info.date,
    notes: info.notes,
    downloadAndInstall: (onProgress) =>
      new Promise<void>((resolve, reject) => {
        const account = createProgressAccount();
        let settled = false;
        let timer: unknown;
        const settle = (failure: { error: unknown } | null) => {
          if (settled) return;
          settled = true;
          timers.clearTimeout(timer);
          if (failure) reject(failure.error);
          else resolve();
        };
        // Every message proves the updater alive; the limit counts from the last one.
        const arm = () => {
          timers.clearTimeout(timer);
          timer = timers.setTimeout(() => settle({ error: new Error(DOWNLOAD_STALL_TEXT) }), stallLimitMs);
        };
        arm();
        let call: Promise<void>;
        try {
          call = platform.downloadAndInstall(info.handle, (message) => {
            if (settled) return;
            arm();
            onProgress(account.apply(message));
          });
        } catch (error) {
          call = Promise.reject(error);
        }
        call.then(
          () => settle(null),
          (error: unknown) => settle({ error }),
        );
      }),
    close() {
      if (closed) return;
      closed = true;
      try {
        platform.closeResource(info.handle).catch(() => undefined);
      } catch {
        // Same as a rejected release.
      }
    },
  };
}
