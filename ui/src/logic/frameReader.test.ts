import { describe, expect, it } from 'vitest';
import { FRAME_HEADER_BYTES, FrameReader, readFrameHeader, type FrameOutcome, type FrameSurface } from './frameReader';
import { toBytes } from './bytes';

interface FrameFields {
  kind?: number;
  seq?: bigint;
  w?: number;
  h?: number;
  x?: number;
  y?: number;
  rw?: number;
  rh?: number;
  magic?: string;
  // Added to the payload length field, to make it disagree with the bytes present.
  lengthSkew?: number;
  fill?: number;
}

function frame(fields: FrameFields = {}): Uint8Array {
  const kind = fields.kind ?? 1;
  const rw = fields.rw ?? (kind === 3 ? 0 : 2);
  const rh = fields.rh ?? (kind === 3 ? 0 : 2);
  const payload = kind === 3 ? 0 : rw * rh * 4;
  const bytes = new Uint8Array(FRAME_HEADER_BYTES + payload);
  const view = new DataView(bytes.buffer);
  const magic = fields.magic ?? 'TKVB';
  for (let i = 0; i < 4; i++) bytes[i] = magic.charCodeAt(i);
  view.setUint8(4, 1);
  view.setUint8(5, kind);
  view.setUint16(6, 0, true);
  view.setBigUint64(8, fields.seq ?? 1n, true);
  view.setUint16(16, fields.w ?? 4, true);
  view.setUint16(18, fields.h ?? 4, true);
  view.setUint16(20, fields.x ?? 0, true);
  view.setUint16(22, fields.y ?? 0, true);
  view.setUint16(24, rw, true);
  view.setUint16(26, rh, true);
  view.setUint32(28, payload + (fields.lengthSkew ?? 0), true);
  bytes.fill(fields.fill ?? 0xab, FRAME_HEADER_BYTES);
  return bytes;
}

class FakeSurface implements FrameSurface {
  width = 300;
  height = 150;
  calls: string[] = [];
  lastPixels: Uint8ClampedArray | null = null;
  drawable = true;
  setSize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.calls.push(`size ${width}x${height}`);
  }
  putPixels(x: number, y: number, width: number, height: number, pixels: Uint8ClampedArray): boolean {
    if (!this.drawable) return false;
    this.lastPixels = pixels;
    this.calls.push(`put ${x},${y} ${width}x${height}`);
    return true;
  }
}

describe('readFrameHeader', () => {
  it.each<[string, Uint8Array, boolean]>([
    ['a well-formed full frame', frame(), true],
    ['31 bytes', frame().subarray(0, 31), false],
    ['another magic', frame({ magic: 'TKVC' }), false],
    ['desktop width 0', frame({ w: 0 }), false],
    ['desktop height 0', frame({ h: 0 }), false],
    ['payload length one more than present', frame({ lengthSkew: 1 }), false],
    ['payload length one less than present', frame({ lengthSkew: -1 }), false],
    ['desktop 8192 a side', frame({ w: 8192, h: 8192 }), true],
    ['desktop 8193 wide', frame({ w: 8193 }), false],
    ['desktop 8193 high', frame({ h: 8193 }), false],
  ])('%s', (_name, bytes, accepted) => {
    expect(readFrameHeader(bytes) !== null).toBe(accepted);
  });

  it('reads every field little-endian, the sequence as a full 64-bit number', () => {
    const header = readFrameHeader(frame({ kind: 2, seq: 0xfedcba9876543210n, w: 1920, h: 1080, x: 258, y: 3, rw: 1, rh: 2 }));
    expect(header).toEqual({
      kind: 2,
      sequence: 0xfedcba9876543210n,
      desktopWidth: 1920,
      desktopHeight: 1080,
      x: 258,
      y: 3,
      width: 1,
      height: 2,
      payloadLength: 8,
    });
  });

  it('reads a message that sits inside a larger buffer', () => {
    const inner = frame({ seq: 7n });
    const outer = new Uint8Array(inner.length + 5);
    outer.set(inner, 5);
    expect(readFrameHeader(outer.subarray(5))?.sequence).toBe(7n);
  });
});

interface Step {
  message: Uint8Array;
  outcome: FrameOutcome;
}

function run(steps: Step[], reader = new FrameReader(), surface = new FakeSurface()) {
  steps.forEach((step, index) => {
    expect(reader.take(step.message, surface), `message ${index}`).toBe(step.outcome);
  });
  return { reader, surface };
}

describe('FrameReader', () => {
  it.each<[string, Step[], bigint, boolean]>([
    ['the very first message may be a delta with any sequence', [{ message: frame({ kind: 2, seq: 99n }), outcome: 'drawn' }], 99n, false],
    [
      'resize, then delta, full, delta',
      [
        { message: frame({ kind: 3, seq: 10n }), outcome: 'resized' },
        { message: frame({ kind: 2, seq: 11n }), outcome: 'gap' },
        { message: frame({ kind: 1, seq: 12n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 13n }), outcome: 'drawn' },
      ],
      13n,
      false,
    ],
    [
      'a sequence gap holds every delta until a full frame',
      [
        { message: frame({ kind: 1, seq: 3n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 5n }), outcome: 'gap' },
        { message: frame({ kind: 2, seq: 6n }), outcome: 'gap' },
        { message: frame({ kind: 2, seq: 7n }), outcome: 'gap' },
        { message: frame({ kind: 1, seq: 8n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 9n }), outcome: 'drawn' },
      ],
      9n,
      false,
    ],
    [
      'a repeated or older delta is a gap too',
      [
        { message: frame({ kind: 1, seq: 5n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 5n }), outcome: 'gap' },
        { message: frame({ kind: 1, seq: 6n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 4n }), outcome: 'gap' },
      ],
      4n,
      true,
    ],
    [
      'a full frame is drawn whatever its sequence',
      [
        { message: frame({ kind: 1, seq: 40n }), outcome: 'drawn' },
        { message: frame({ kind: 1, seq: 2n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 3n }), outcome: 'drawn' },
      ],
      3n,
      false,
    ],
    [
      'sequences beyond 2^53 still compare exactly',
      [
        { message: frame({ kind: 1, seq: 2n ** 60n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 2n ** 60n + 1n }), outcome: 'drawn' },
        { message: frame({ kind: 2, seq: 2n ** 60n + 3n }), outcome: 'gap' },
      ],
      2n ** 60n + 3n,
      true,
    ],
    [
      'unknown kinds and malformed messages change nothing',
      [
        { message: frame({ kind: 1, seq: 5n }), outcome: 'drawn' },
        { message: frame({ kind: 4, seq: 6n }), outcome: 'unknown-kind' },
        { message: frame({ seq: 6n, magic: 'XXXX' }), outcome: 'malformed' },
        { message: frame({ kind: 2, seq: 6n, lengthSkew: 1 }), outcome: 'malformed' },
        { message: frame({ kind: 2, seq: 6n }), outcome: 'drawn' },
      ],
      6n,
      false,
    ],
  ])('%s', (_name, steps, lastSequence, awaitingFull) => {
    const { reader } = run(steps);
    expect(reader.lastSequence).toBe(lastSequence);
    expect(reader.awaitingFull).toBe(awaitingFull);
  });

  it.each<[string, FrameFields, FrameOutcome]>([
    ['ending exactly at the right and bottom edges', { w: 10, h: 8, x: 8, y: 5, rw: 2, rh: 3 }, 'drawn'],
    ['one pixel past the right edge', { w: 10, h: 8, x: 9, y: 5, rw: 2, rh: 3 }, 'bad-rectangle'],
    ['one pixel past the bottom edge', { w: 10, h: 8, x: 8, y: 6, rw: 2, rh: 3 }, 'bad-rectangle'],
    ['an empty rectangle', { w: 10, h: 8, rw: 0, rh: 3 }, 'bad-rectangle'],
  ])('a rectangle %s', (_name, fields, outcome) => {
    const reader = new FrameReader();
    const surface = new FakeSurface();
    run([{ message: frame({ kind: 1, seq: 1n, w: 10, h: 8 }), outcome: 'drawn' }], reader, surface);
    expect(reader.take(frame({ kind: 2, seq: 2n, ...fields }), surface)).toBe(outcome);
    expect(reader.lastSequence).toBe(outcome === 'drawn' ? 2n : 1n);
  });

  it('a payload length that fits the message but not the rectangle is not drawn', () => {
    // Header says a 2x2 rectangle, but the message carries 20 bytes: consistent with its own
    // length, inconsistent with the rectangle.
    const message = frame({ rw: 2, rh: 2 });
    const longer = new Uint8Array(message.length + 4);
    longer.set(message);
    new DataView(longer.buffer).setUint32(28, 20, true);
    expect(new FrameReader().take(longer, new FakeSurface())).toBe('bad-rectangle');
  });

  it('draws the payload as a view on the message bytes, at the rectangle', () => {
    const message = frame({ kind: 1, w: 4, h: 4, x: 1, y: 2, rw: 3, rh: 2, fill: 0x11 });
    const surface = new FakeSurface();
    expect(new FrameReader().take(message, surface)).toBe('drawn');
    expect(surface.calls).toEqual(['size 4x4', 'put 1,2 3x2']);
    expect(surface.lastPixels?.buffer).toBe(message.buffer);
    expect(surface.lastPixels?.byteOffset).toBe(FRAME_HEADER_BYTES);
    expect(surface.lastPixels?.length).toBe(3 * 2 * 4);
  });

  it('takes a message that arrived as a JSON array of byte values', () => {
    const asArray = Array.from(frame({ kind: 1, w: 4, h: 4, fill: 0x22 }));
    const bytes = toBytes(JSON.parse(JSON.stringify(asArray)));
    expect(bytes).not.toBeNull();
    const surface = new FakeSurface();
    expect(new FrameReader().take(bytes!, surface)).toBe('drawn');
    expect(Array.from(surface.lastPixels!.subarray(0, 4))).toEqual([0x22, 0x22, 0x22, 0x22]);
  });

  it('a resize clears and sizes the surface, records the desktop, draws nothing', () => {
    const { reader, surface } = run([{ message: frame({ kind: 3, seq: 4n, w: 1920, h: 1080, x: 5, rw: 7, rh: 0 }), outcome: 'resized' }]);
    expect(surface.calls).toEqual(['size 1920x1080']);
    expect(reader.desktopSize).toEqual({ width: 1920, height: 1080 });
  });

  it('a frame for another desktop size resizes before drawing', () => {
    const { reader, surface } = run([
      { message: frame({ kind: 1, seq: 1n, w: 4, h: 4 }), outcome: 'drawn' },
      { message: frame({ kind: 2, seq: 2n, w: 6, h: 4 }), outcome: 'drawn' },
    ]);
    expect(surface.calls).toEqual(['size 4x4', 'put 0,0 2x2', 'size 6x4', 'put 0,0 2x2']);
    expect(reader.desktopSize).toEqual({ width: 6, height: 4 });
  });

  it('without a surface, or with a surface that cannot draw, the sequence stays', () => {
    const reader = new FrameReader();
    expect(reader.take(frame({ kind: 1, seq: 5n }), null)).toBe('no-surface');
    const surface = new FakeSurface();
    surface.drawable = false;
    expect(reader.take(frame({ kind: 1, seq: 5n }), surface)).toBe('not-drawn');
    expect(reader.lastSequence).toBe(0n);
  });
});
