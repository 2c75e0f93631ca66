import { describe, expect, it } from 'vitest';
import { formatBytes, formatReleaseDate, progressMetaTexts, progressPercent, type ProgressRecord } from './format';

describe('formatBytes', () => {
  it.each<[number, string]>([
    [0, '0 B'],
    [-5, '0 B'],
    [Number.NaN, '0 B'],
    [Number.POSITIVE_INFINITY, '0 B'],
    [0.4, '0 B'],
    [1, '1 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [524288, '512.0 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [157286400, '150.00 MB'],
  ])('%s gives %s', (bytes, text) => {
    expect(formatBytes(bytes)).toBe(text);
  });
});

describe('formatReleaseDate', () => {
  it.each<[string | null | undefined, string | null]>([
    [undefined, null],
    [null, null],
    ['', null],
    // The UTC calendar day, not the day at the release's own offset.
    ['2025-03-01T23:30:00-05:00', '2025-03-02'],
    ['2025-03-02T01:00:00+08:00', '2025-03-01'],
    ['2025-12-31T00:00:00Z', '2025-12-31'],
    ['not a date', 'not a date'],
  ])('%s gives %s', (text, shown) => {
    expect(formatReleaseDate(text)).toBe(shown);
  });
});

describe('progress texts', () => {
  it.each<[string, ProgressRecord, number | null, string, string]>([
    ['half of 1 MiB', { downloadedBytes: 524288, totalBytes: 1048576 }, 50, '512.0 KB / 1.00 MB', '50%'],
    ['no total', { downloadedBytes: 2048, totalBytes: null }, null, '2.0 KB', '校验中'],
    ['a total of 0', { downloadedBytes: 10, totalBytes: 0 }, null, '10 B / 0 B', '校验中'],
    ['999 of 1000 rounds up', { downloadedBytes: 999, totalBytes: 1000 }, 100, '999 B / 1000 B', '100%'],
    ['more than the total is capped', { downloadedBytes: 1500, totalBytes: 1000 }, 100, '1.5 KB / 1000 B', '100%'],
    ['a half rounds upwards', { downloadedBytes: 1, totalBytes: 8 }, 13, '1 B / 8 B', '13%'],
    ['nothing yet', { downloadedBytes: 0, totalBytes: 4096 }, 0, '0 B / 4.0 KB', '0%'],
  ])('%s', (_name, progress, percent, size, percentText) => {
    expect(progressPercent(progress)).toBe(percent);
    expect(progressMetaTexts(progress)).toEqual({ size, percent: percentText });
  });
});
