import { describe, expect, it } from 'vitest';
import { toBytes, utf8Bytes } from './bytes';

describe('toBytes', () => {
  const backing = new Uint8Array([9, 1, 2, 3, 9]);
  it.each<[string, unknown, number[] | null]>([
    ['a Uint8Array', new Uint8Array([1, 2]), [1, 2]],
    ['an ArrayBuffer', new Uint8Array([3, 4]).buffer, [3, 4]],
    ['a view into a larger buffer', new DataView(backing.buffer, 1, 3), [1, 2, 3]],
    ['a JSON array of byte values', [0, 127, 255], [0, 127, 255]],
    ['an empty JSON array', [], []],
    ['a value above 255', [1, 256], null],
    ['a negative value', [-1], null],
    ['a fraction', [1.5], null],
    ['a text', 'abc', null],
    ['nothing', undefined, null],
  ])('%s', (_name, message, expected) => {
    const bytes = toBytes(message);
    expect(bytes === null ? null : Array.from(bytes)).toEqual(expected);
  });

  it('hands a Uint8Array on without copying', () => {
    const bytes = new Uint8Array([1]);
    expect(toBytes(bytes)).toBe(bytes);
  });
});

describe('utf8Bytes', () => {
  it.each<[string, number[]]>([
    ['', []],
    ['é', [0xc3, 0xa9]],
    ['中', [0xe4, 0xb8, 0xad]],
    ['\u{1f600}', [0xf0, 0x9f, 0x98, 0x80]],
  ])('%j', (text, expected) => {
    expect(Array.from(utf8Bytes(text))).toEqual(expected);
  });
});
