import { describe, expect, it } from 'vitest';
import { OutputFlow, TERMINAL_WATERMARKS } from './outputFlow';

type Step = ['write' | 'parsed', number] | ['dispose'];

function apply(flow: OutputFlow, step: Step): void {
  if (step[0] === 'write') flow.written(step[1]);
  else if (step[0] === 'parsed') flow.parsed(step[1]);
  else flow.dispose();
}

// Promises settle on the microtask queue; one turn of it shows which did.
async function settledFlags(promises: Promise<void>[]): Promise<boolean[]> {
  const flags = promises.map(() => false);
  promises.forEach((promise, i) =>
    promise.then(() => {
      flags[i] = true;
    }),
  );
  await Promise.resolve();
  await Promise.resolve();
  return flags;
}

const marks = { high: 100, low: 20 };

describe('OutputFlow', () => {
  // After each step: whether a handler would be told to wait, and the backlog.
  it.each<[string, Step[], ('free' | 'wait')[], number]>([
    ['below the high mark nobody waits', [['write', 60], ['write', 40]], ['free', 'free'], 100],
    ['above the high mark handlers wait', [['write', 60], ['write', 41]], ['free', 'wait'], 101],
    ['one block larger than the high mark', [['write', 500]], ['wait'], 500],
    [
      'waiting lasts until the backlog is down to the low mark',
      [['write', 150], ['parsed', 50], ['parsed', 79], ['parsed', 1]],
      ['wait', 'wait', 'wait', 'free'],
      20,
    ],
    [
      'dropping under the high mark is not enough',
      [['write', 101], ['parsed', 30], ['write', 10]],
      ['wait', 'wait', 'wait'],
      81,
    ],
    [
      'after a release the high mark applies again',
      [['write', 101], ['parsed', 100], ['write', 99], ['write', 2]],
      ['wait', 'free', 'free', 'wait'],
      102,
    ],
    ['more called back than written never goes below zero', [['write', 10], ['parsed', 50]], ['free', 'free'], 0],
    ['a disposed flow releases and never waits again', [['write', 200], ['dispose'], ['write', 500]], ['wait', 'free', 'free'], 700],
  ])('%s', (_name, steps, states, backlog) => {
    const flow = new OutputFlow(marks);
    const seen = steps.map((step) => {
      apply(flow, step);
      return flow.wait() === undefined ? 'free' : 'wait';
    });
    expect(seen).toEqual(states);
    expect(flow.pending).toBe(backlog);
  });

  it('hands every waiting handler the same promise and resolves it on release', async () => {
    const flow = new OutputFlow(marks);
    flow.written(150);
    const first = flow.wait()!;
    flow.written(10);
    const second = flow.wait()!;
    expect(second).toBe(first);
    flow.parsed(100);
    expect(await settledFlags([first])).toEqual([false]);
    flow.parsed(40);
    expect(await settledFlags([first])).toEqual([true]);
  });

  it('gives a new wait a new promise, leaving the released one settled', async () => {
    const flow = new OutputFlow(marks);
    flow.written(101);
    const first = flow.wait()!;
    flow.parsed(101);
    flow.written(101);
    const second = flow.wait()!;
    expect(second).not.toBe(first);
    expect(await settledFlags([first, second])).toEqual([true, false]);
  });

  it('releases a pending wait when disposed, whatever the widget still holds', async () => {
    const flow = new OutputFlow(marks);
    flow.written(1000);
    const waiting = flow.wait()!;
    flow.dispose();
    expect(await settledFlags([waiting])).toEqual([true]);
    expect(flow.wait()).toBeUndefined();
  });

  it('uses watermarks that keep the widget below its discard limit', () => {
    const channelWindow = 16 << 20;
    expect(TERMINAL_WATERMARKS.low).toBeLessThan(TERMINAL_WATERMARKS.high);
    expect(TERMINAL_WATERMARKS.high + channelWindow).toBeLessThan(50_000_000);
  });
});
