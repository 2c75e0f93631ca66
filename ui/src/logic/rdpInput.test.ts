import { describe, expect, it } from 'vitest';
import {
  adaptiveSizeFor,
  isCompositionKey,
  isWindowsPlatform,
  pointerToDesktop,
  remoteSizeFor,
  resizeButtonLabel,
  wheelInput,
} from './rdpInput';

describe('wheelInput', () => {
  it.each<[number, number, boolean, number]>([
    [0, 100, true, -1],
    [0, -100, true, 1],
    [0, 30, true, -1],
    [0, -30, true, 1],
    [0, 250, true, -2],
    [0, -250, true, 3],
    [0, 5000, true, -10],
    [0, -5000, true, 10],
    [0, 0.5, true, -1],
    [-300, 100, false, 3],
    [120, 0, false, -1],
    [100, -100, true, 1],
  ])('dx %d dy %d', (dx, dy, vertical, units) => {
    expect(wheelInput(dx, dy)).toEqual({ kind: 'wheel', vertical, units });
  });

  it('a wheel event that moved nothing sends nothing', () => {
    expect(wheelInput(0, 0)).toBeNull();
    expect(wheelInput(-0, 0)).toBeNull();
  });

  it('never produces a signed zero', () => {
    const event = wheelInput(0, 49);
    expect(JSON.stringify(event)).toBe('{"kind":"wheel","vertical":true,"units":-1}');
  });
});

describe('pointerToDesktop', () => {
  const box = { left: 0, top: 0, width: 960, height: 720 };
  const desktop = { width: 1920, height: 1080 };

  it.each<[string, number, number, typeof box, { x: number; y: number }]>([
    ['the centre of a letterboxed picture', 480, 360, box, { x: 960, y: 540 }],
    ['above the picture, in the margin', 480, 10, box, { x: 960, y: 0 }],
    ['below the picture', 480, 715, box, { x: 960, y: 1079 }],
    ['left of the box', -50, 360, box, { x: 0, y: 540 }],
    ['an offset box', 580, 410, { left: 100, top: 50, width: 960, height: 720 }, { x: 960, y: 540 }],
    ['one to one', 10.5, 3.49, { left: 0, top: 0, width: 1920, height: 1080 }, { x: 11, y: 3 }],
    ['a box of no size falls back to scale 1', 5, 5, { left: 0, top: 0, width: 0, height: 0 }, { x: 965, y: 545 }],
  ])('%s', (_name, px, py, canvasBox, expected) => {
    expect(pointerToDesktop(px, py, canvasBox, desktop)).toEqual(expected);
  });

  it('a canvas without size maps nothing', () => {
    expect(pointerToDesktop(1, 1, box, { width: 0, height: 1080 })).toBeNull();
    expect(pointerToDesktop(1, 1, box, { width: 1920, height: 0 })).toBeNull();
  });
});

describe('remote sizes', () => {
  it.each<[number, number, { width: number; height: number }]>([
    [1280, 150, { width: 1280, height: 200 }],
    [10000, 700, { width: 8192, height: 700 }],
    [1279.5, 719.4, { width: 1280, height: 719 }],
    [1281, 721, { width: 1281, height: 721 }],
  ])('%d x %d', (w, h, expected) => {
    expect(remoteSizeFor(w, h)).toEqual(expected);
    expect(adaptiveSizeFor(w, h)).toEqual(expected);
  });

  it('a hidden pane (no size) asks for nothing', () => {
    expect(adaptiveSizeFor(0, 0)).toBeNull();
    expect(adaptiveSizeFor(800, 0)).toBeNull();
  });
});

describe('small rules', () => {
  it.each<[object, boolean]>([
    [{ isComposing: true, key: 'a', keyCode: 65 }, true],
    [{ isComposing: false, key: 'Process', keyCode: 0 }, true],
    [{ isComposing: false, key: 'a', keyCode: 229 }, true],
    [{ isComposing: false, key: 'a', keyCode: 65 }, false],
  ])('composition key %j', (event, expected) => {
    expect(isCompositionKey(event)).toBe(expected);
  });

  it('the resize button names the desktop once known', () => {
    expect(resizeButtonLabel(null)).toBe('自适应 自适应');
    expect(resizeButtonLabel({ width: 1920, height: 1080 })).toBe('自适应 1920×1080');
  });

  it.each<[string, string, boolean]>([
    ['Win32', 'Mozilla/5.0 (Windows NT 10.0)', true],
    ['Linux x86_64', 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15', false],
    ['', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', true],
  ])('platform %j', (platform, ua, expected) => {
    expect(isWindowsPlatform(platform, ua)).toBe(expected);
  });
});
