// Reads the remote-desktop frame messages of one RDP tab and decides what reaches the picture.
// The drawing surface is injected so that the rules can run without a canvas: the view hands in
// an adapter over its canvas element.

export const FRAME_HEADER_BYTES = 32;
export const MAX_DESKTOP_SIDE = 8192;
const MAGIC = [0x54, 0x4b, 0x56, 0x42]; // "TKVB"

export const FrameKind = { Full: 1, Delta: 2, Resize: 3 } as const;

export interface FrameHeader {
  kind: number;
  sequence: bigint;
  desktopWidth: number;
  desktopHeight: number;
  x: number;
  y: number;
  width: number;
  height: number;
  payloadLength: number;
}

// The header of a message that is well formed enough to act on, or null. The version byte and
// the 16-bit field after the kind are not consulted.
export function readFrameHeader(bytes: Uint8Array): FrameHeader | null {
  if (bytes.length < FRAME_HEADER_BYTES) return null;
  for (let i = 0; i < MAGIC.length; i++) {
    if (bytes[i] !== MAGIC[i]) return null;
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, FRAME_HEADER_BYTES);
  const header: FrameHeader = {
    kind: view.getUint8(5),
    sequence: view.getBigUint64(8, true),
    desktopWidth: view.getUint16(16, true),
    desktopHeight: view.getUint16(18, true),
    x: view.getUint16(20, true),
    y: view.getUint16(22, true),
    width: view.getUint16(24, true),
    height: view.getUint16(26, true),
    payloadLength: view.getUint32(28, true),
  };
  if (header.desktopWidth === 0 || header.desktopHeight === 0) return null;
  if (header.desktopWidth > MAX_DESKTOP_SIDE || header.desktopHeight > MAX_DESKTOP_SIDE) return null;
  if (header.payloadLength !== bytes.length - FRAME_HEADER_BYTES) return null;
  return header;
}

export interface FrameSurface {
  readonly width: number;
  readonly height: number;
  // Gives the surface a new size; the picture is cleared.
  setSize(width: number, height: number): void;
  // Replaces a block of pixels (RGBA rows, no blending). False when nothing can be drawn, for
  // example when the canvas has no 2D context.
  putPixels(x: number, y: number, width: number, height: number, pixels: Uint8ClampedArray): boolean;
}

export type FrameOutcome =
  | 'malformed'
  | 'no-surface'
  | 'resized'
  | 'unknown-kind'
  | 'gap'
  | 'bad-rectangle'
  | 'not-drawn'
  | 'drawn';

export interface DesktopSize {
  width: number;
  height: number;
}

export class FrameReader {
  lastSequence = 0n;
  awaitingFull = false;
  desktopSize: DesktopSize | null = null;

  take(bytes: Uint8Array, surface: FrameSurface | null): FrameOutcome {
    const header = readFrameHeader(bytes);
    if (!header) return 'malformed';
    if (!surface) return 'no-surface';
    const { kind, sequence: s, desktopWidth: w, desktopHeight: h } = header;

    if (kind === FrameKind.Resize) {
      this.resizeSurface(surface, w, h);
      this.lastSequence = s;
      this.awaitingFull = true;
      return 'resized';
    }
    if (kind !== FrameKind.Full && kind !== FrameKind.Delta) return 'unknown-kind';

    if (kind === FrameKind.Full) {
      this.awaitingFull = false;
    } else if (this.awaitingFull || (this.lastSequence !== 0n && s !== this.lastSequence + 1n)) {
      // A lost delta leaves the picture stale; the core follows a loss with full frames.
      this.awaitingFull = true;
      this.lastSequence = s;
      return 'gap';
    }

    if (surface.width !== w || surface.height !== h) this.resizeSurface(surface, w, h);

    const { x, y, width, height, payloadLength } = header;
    if (width === 0 || height === 0 || x + width > w || y + height > h) return 'bad-rectangle';
    if (payloadLength !== width * height * 4) return 'bad-rectangle';

    // A view on the message's own bytes: the pixels are not copied.
    const pixels = new Uint8ClampedArray(bytes.buffer, bytes.byteOffset + FRAME_HEADER_BYTES, payloadLength);
    if (!surface.putPixels(x, y, width, height, pixels)) return 'not-drawn';
    this.lastSequence = s;
    return 'drawn';
  }

  private resizeSurface(surface: FrameSurface, width: number, height: number): void {
    surface.setSize(width, height);
    this.desktopSize = { width, height };
  }
}
