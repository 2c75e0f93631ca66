import { describe, expect, it } from 'vitest';
import { PAGE_BRIDGE_GLOBAL, type BridgeChannel, type PageBridge } from '../logic/bindings';
import {
  createBridgeUpdatePlatform,
  parseDownloadMessage,
  parseUpdateInfo,
  APP_VERSION,
  PROCESS_RESTART,
  RESOURCES_CLOSE,
  UPDATER_CHECK,
  UPDATER_DOWNLOAD_AND_INSTALL,
} from './bridgePlatform';
import type { DownloadMessage } from './progress';
import { hasFrameworkBridge, updatePlatformFor } from './mount';

const json = (value: unknown) => new TextEncoder().encode(JSON.stringify(value));

class FakeChannel implements BridgeChannel {
  onmessage: ((data: Uint8Array) => void) | null = null;
}

function fakeBridge(answers: Record<string, unknown>) {
  const calls: [string, Record<string, unknown> | undefined][] = [];
  const bridge: PageBridge = {
    invoke: async (cmd, args) => {
      calls.push([cmd, args]);
      const answer = answers[cmd];
      if (answer instanceof Error) throw answer.message;
      return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
    },
    listen: () => () => undefined,
    Channel: FakeChannel,
  };
  return { bridge, calls };
}

describe('parseUpdateInfo', () => {
  it('reads the check answer', () => {
    expect(parseUpdateInfo({ rid: 3, current_version: '0.2.0', version: '0.3.0', date: '2025-03-01', notes: 'n' })).toEqual({
      handle: 3,
      currentVersion: '0.2.0',
      version: '0.3.0',
      date: '2025-03-01',
      notes: 'n',
    });
    expect(parseUpdateInfo({ rid: 3, version: '0.3.0', date: null })).toEqual({
      handle: 3,
      currentVersion: '',
      version: '0.3.0',
      date: null,
      notes: null,
    });
    expect(parseUpdateInfo(null)).toBeNull();
  });

  it.each([[{ version: '1' }], [{ rid: 1 }], ['0.3.0'], [[1]]])('refuses %j rather than report no update', (answer) => {
    expect(() => parseUpdateInfo(answer)).toThrow();
  });
});

describe('parseDownloadMessage', () => {
  it.each<[string, unknown, DownloadMessage | null]>([
    ['started with a size', json({ event: 'started', content_length: 4096 }), { kind: 'started', totalBytes: 4096 }],
    ['started without a size', json({ event: 'started', content_length: null }), { kind: 'started', totalBytes: null }],
    ['a chunk', json({ event: 'chunk', length: 512 }), { kind: 'chunk', bytes: 512 }],
    ['finished', json({ event: 'finished' }), { kind: 'finished' }],
    ['an already parsed object', { event: 'chunk', length: 1 }, { kind: 'chunk', bytes: 1 }],
    ['a chunk without a length', json({ event: 'chunk' }), null],
    ['a negative chunk', json({ event: 'chunk', length: -1 }), null],
    ['an unknown event', json({ event: 'paused' }), null],
    ['not JSON', new TextEncoder().encode('{'), null],
  ])('%s', (_name, data, message) => {
    expect(parseDownloadMessage(data)).toEqual(message);
  });
});

describe('the bridge platform', () => {
  it('makes the calls the updater glue answers', async () => {
    const { bridge, calls } = fakeBridge({
      [APP_VERSION]: '0.2.1',
      [UPDATER_CHECK]: { rid: 9, current_version: '0.2.1', version: '0.3.0', date: null, notes: null },
      [UPDATER_DOWNLOAD_AND_INSTALL]: (args: { channel: FakeChannel }) => {
        args.channel.onmessage?.(json({ event: 'started', content_length: 10 }));
        args.channel.onmessage?.(json({ event: 'chunk', length: 10 }));
        args.channel.onmessage?.(json({ event: 'finished' }));
        return null;
      },
      [RESOURCES_CLOSE]: null,
      [PROCESS_RESTART]: null,
    });
    const platform = createBridgeUpdatePlatform(bridge);
    expect(await platform.readVersion()).toBe('0.2.1');
    expect((await platform.check())?.handle).toBe(9);
    const messages: DownloadMessage[] = [];
    await platform.downloadAndInstall(9, (m) => messages.push(m));
    expect(messages.map((m) => m.kind)).toEqual(['started', 'chunk', 'finished']);
    await platform.closeResource(9);
    await platform.restart();
    expect(calls.map(([cmd]) => cmd)).toEqual([APP_VERSION, UPDATER_CHECK, UPDATER_DOWNLOAD_AND_INSTALL, RESOURCES_CLOSE, PROCESS_RESTART]);
    expect(calls[2]![1]).toEqual({ rid: 9, channel: expect.any(FakeChannel) });
    expect(calls[3]![1]).toEqual({ rid: 9 });
  });

  it('passes the updater failure text on', async () => {
    const { bridge } = fakeBridge({ [UPDATER_DOWNLOAD_AND_INSTALL]: new Error('signature mismatch') });
    await expect(createBridgeUpdatePlatform(bridge).downloadAndInstall(1, () => undefined)).rejects.toBe('signature mismatch');
  });

  it('is used only when the page bridge is present', () => {
    const { bridge } = fakeBridge({});
    expect(hasFrameworkBridge({})).toBe(false);
    expect(updatePlatformFor({})).toBeNull();
    expect(hasFrameworkBridge({ [PAGE_BRIDGE_GLOBAL]: bridge })).toBe(true);
    expect(updatePlatformFor({ [PAGE_BRIDGE_GLOBAL]: bridge })).not.toBeNull();
  });
});
