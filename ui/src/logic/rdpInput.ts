// Turns what the user does on the remote-desktop canvas into input events for the session, and
// sizes for adaptive resolution.

import type { RdpInputEvent } from './types';
import type { DesktopSize } from './frameReader';

export const MIN_REMOTE_SIDE = 200;
export const MAX_REMOTE_SIDE = 8192;
const MAX_WHEEL_UNITS = 10;
const WHEEL_DELTA_PER_UNIT = 100;

// Math.round rounds halves toward positive infinity, which is the rounding wanted here; -0 is
// folded into 0 so it never reaches the JSON as a signed zero.
function roundHalfUp(value: number): number {
  const rounded = Math.round(value);
  return rounded === 0 ? 0 : rounded;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// One wheel notch (a delta of 100) gives one unit; turning toward the user or scrolling right
// gives negative units. A wheel event that moved nothing (both deltas 0, as some touchpads
// send at the end of a gesture) sends nothing: it must not scroll the remote side.
export function wheelInput(deltaX: number, deltaY: number): RdpInputEvent | null {
  if (deltaX === 0 && deltaY === 0) return null;
  const vertical = Math.abs(deltaY) >= Math.abs(deltaX);
  const d = vertical ? deltaY : deltaX;
  let units = roundHalfUp(-d / WHEEL_DELTA_PER_UNIT);
  if (units === 0) units = d > 0 ? -1 : 1;
  return { kind: 'wheel', vertical, units: clamp(units, -MAX_WHEEL_UNITS, MAX_WHEEL_UNITS) };
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Maps a pointer position in the page to a desktop pixel. The canvas box may be larger than its
// picture (the picture is fitted inside with its aspect ratio kept and centred), so the margins
// are taken off first. Null while the canvas has no size.
export function pointerToDesktop(
  pointerX: number,
  pointerY: number,
  box: Box,
  canvas: DesktopSize,
): { x: number; y: number } | null {
  if (canvas.width <= 0 || canvas.height <= 0) return null;
  let scale = Math.min(box.width / canvas.width, box.height / canvas.height);
  if (scale === 0) scale = 1;
  const marginX = (box.width - canvas.width * scale) / 2;
  const marginY = (box.height - canvas.height * scale) / 2;
  const x = roundHalfUp((pointerX - box.left - marginX) / scale);
  const y = roundHalfUp((pointerY - box.top - marginY) / scale);
  return { x: clamp(x, 0, canvas.width - 1), y: clamp(y, 0, canvas.height - 1) };
}

export function mouseMoveInput(position: { x: number; y: number }): RdpInputEvent {
  return { kind: 'mouse_move', x: position.x, y: position.y };
}

export function mouseButtonInput(button: number, pressed: boolean): RdpInputEvent {
  return { kind: 'mouse_button', button, pressed };
}

export function keyInput(code: string, pressed: boolean): RdpInputEvent {
  return { kind: 'key', code, pressed };
}

export function unicodeInput(text: string): RdpInputEvent {
  return { kind: 'unicode', text };
}

export interface KeyEventShape {
  isComposing?: boolean;
  key?: string;
  keyCode?: number;
}

// Key events that belong to an input method's composition are left to the browser; the
// composed text is sent once the composition ends.
export function isCompositionKey(event: KeyEventShape): boolean {
  return event.isComposing === true || event.key === 'Process' || event.keyCode === 229;
}

function remoteSide(value: number): number {
  return clamp(Math.round(value), MIN_REMOTE_SIDE, MAX_REMOTE_SIDE);
}

// The desktop size to ask for, for an area of the given layout size. The width is not made even
// here; the session adjusts what the server needs.
export function remoteSizeFor(width: number, height: number): { width: number; height: number } {
  return { width: remoteSide(width), height: remoteSide(height) };
}

// Adaptive resolution follows the visible area only. A hidden pane (inactive tab) measures 0 x 0,
// and asking the server for 200 x 200 each time a tab is switched away would be wrong.
export function adaptiveSizeFor(width: number, height: number): { width: number; height: number } | null {
  if (!(width > 0) || !(height > 0)) return null;
  return remoteSizeFor(width, height);
}

export function resizeButtonLabel(desktop: DesktopSize | null): string {
  return `自适应 ${desktop ? `${desktop.width}×${desktop.height}` : '自适应'}`;
}

export function isWindowsPlatform(platform: string, userAgent: string): boolean {
  return `${platform} ${userAgent}`.toLowerCase().includes('win');
}
