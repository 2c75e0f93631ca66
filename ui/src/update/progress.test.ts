import { describe, expect, it } from 'vitest';
import { createProgressAccount, type DownloadMessage } from './progress';
import type { ProgressRecord } from './format';

const started = (totalBytes: number | null): DownloadMessage => ({ kind: 'started', totalBytes });
const chunk = (bytes: number): DownloadMessage => ({ kind: 'chunk', bytes });
const finished: DownloadMessage = { kind: 'finished' };
const rec = (downloadedBytes: number, totalBytes: number | null): ProgressRecord => ({ downloadedBytes, totalBytes });

describe('progress accounting', () => {
  it.each<[string, DownloadMessage[], ProgressRecord[]]>([
    [
      'chunks add up to the total',
      [started(300), chunk(100), chunk(200), finished],
      [rec(0, 300), rec(100, 300), rec(300, 300), rec(300, 300)],
    ],
    ['the end raises a short count to the total', [started(1000), chunk(400), finished], [rec(0, 1000), rec(400, 1000), rec(1000, 1000)]],
    ['an unknown size stays unknown', [started(null), chunk(10), finished], [rec(0, null), rec(10, null), rec(10, null)]],
    ['a count above the total is kept', [started(10), chunk(25), finished], [rec(0, 10), rec(25, 10), rec(25, 10)]],
    ['a new start counts from 0', [started(50), chunk(20), started(80), chunk(5)], [rec(0, 50), rec(20, 50), rec(0, 80), rec(5, 80)]],
  ])('%s', (_name, messages, reports) => {
    const account = createProgressAccount();
    expect(messages.map((m) => account.apply(m))).toEqual(reports);
  });
});
