// The update flow's calls as they cross the page bridge. Progress arrives on a per-call channel
// as one UTF-8 JSON object per message:
//   {"event":"started","content_length":<bytes or null>}
//   {"event":"chunk","length":<bytes>}
//   {"event":"finished"}
// and the check answers null or
//   {"rid":<handle>,"current_version":"…","version":"…","date":"…"|null,"notes":"…"|null}

import type { PageBridge } from '../logic/bindings';
import type { UpdateInfo, UpdatePlatform } from './platform';
import type { DownloadMessage } from './progress';

export const APP_VERSION = 'app:version';
export const UPDATER_CHECK = 'updater:check';
export const UPDATER_DOWNLOAD_AND_INSTALL = 'updater:download_and_install';
export const RESOURCES_CLOSE = 'resources:close';
export const PROCESS_RESTART = 'process:restart';

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

const isByteCount = (value: unknown): value is number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0;

const optionalText = (value: unknown): string | null => (typeof value === 'string' ? value : null);

export function parseUpdateInfo(value: unknown): UpdateInfo | null {
  if (value === null || value === undefined) return null;
  if (!isObject(value) || typeof value.rid !== 'number' || typeof value.version !== 'string') {
    // Not something the flow could install; saying "up to date" would hide the fault.
    throw new Error('the updater answered the check with an unreadable update');
  }
  return {
    handle: value.rid,
    currentVersion: typeof value.current_version === 'string' ? value.current_version : '',
    version: value.version,
    date: optionalText(value.date),
    notes: optionalText(value.notes),
  };
}

const decoder = new TextDecoder();

// Null for a message the flow does not know; it is skipped.
export function parseDownloadMessage(data: unknown): DownloadMessage | null {
  let value: unknown = data;
  if (data instanceof Uint8Array) {
    try {
      value = JSON.parse(decoder.decode(data));
    } catch {
      return null;
    }
  }
  if (!isObject(value)) return null;
  switch (value.event) {
    case 'started':
      return { kind: 'started', totalBytes: isByteCount(value.content_length) ? value.content_length : null };
    case 'chunk':
      return isByteCount(value.length) ? { kind: 'chunk', bytes: value.length } : null;
    case 'finished':
      return { kind: 'finished' };
    default:
      return null;
  }
}

export function createBridgeUpdatePlatform(bridge: PageBridge): UpdatePlatform {
  return {
    readVersion: async () => {
      const version = await bridge.invoke(APP_VERSION, {});
      if (typeof version !== 'string') throw new Error('the application answered the version call with no text');
      return version;
    },
    check: async () => parseUpdateInfo(await bridge.invoke(UPDATER_CHECK, {})),
    downloadAndInstall: async (handle, onMessage) => {
      const channel = new bridge.Channel();
      channel.onmessage = (data: unknown) => {
        const message = parseDownloadMessage(data);
        if (message) onMessage(message);
      };
      await bridge.invoke(UPDATER_DOWNLOAD_AND_INSTALL, { rid: handle, channel });
    },
    closeResource: async (handle) => {
      await bridge.invoke(RESOURCES_CLOSE, { rid: handle });
    },
    restart: async () => {
      await bridge.invoke(PROCESS_RESTART, {});
    },
  };
}
