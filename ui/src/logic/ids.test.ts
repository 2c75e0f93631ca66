import { describe, expect, it } from 'vitest';
import { makeUiId } from './ids';

describe('makeUiId', () => {
  it.each<[Parameters<typeof makeUiId>[0], number, number, string]>([
    ['tab', 1700000000123, 0.5, 'tab-1700000000123-8'],
    ['quick', 5, 0.25, 'quick-5-4'],
    ['host', 1, 0.1, 'host-1-1999999999999'],
    ['tab', 1, 0, 'tab-1-'],
  ])('%s %d %d', (prefix, now, random, expected) => {
    expect(makeUiId(prefix, now, random)).toBe(expected);
  });

  it('keeps at most 13 random digits', () => {
    // 0.001 written in base 16 has more than 13 digits after the point.
    expect(makeUiId('tab', 1, 0.001)).toMatch(/^tab-1-[0-9a-f]{13}$/);
  });

  it('two ids made at once differ', () => {
    expect(makeUiId('tab')).not.toBe(makeUiId('tab'));
  });
});
