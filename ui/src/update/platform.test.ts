import { describe, expect, it } from 'vitest';
import { isWindowsPlatform } from './platform';

describe('isWindowsPlatform', () => {
  it.each<[string, string, boolean]>([
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
    ['', 'Mozilla/5.0 (Windows NT 10.0)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['MacIntel', 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', false],
  ])('%s / %s', (platform, userAgent, windows) => {
    expect(isWindowsPlatform({ navigator: { platform, userAgent } })).toBe(windows);
  });

  it('is false without a navigator', () => {
    expect(isWindowsPlatform({})).toBe(false);
  });
});
