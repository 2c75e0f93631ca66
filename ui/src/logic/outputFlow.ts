// Flow control between a session's output channel and the terminal widget. The widget parses
// written data later, on its own schedule, and calls back once a block is parsed; bytes written
// and not yet called back pile up inside it, and past its own limit it throws data away. The
// channel's handler therefore answers with a promise while that backlog is high, which holds the
// channel's "taken" count back and, through the channel's window, the session's reader.
//
// No DOM here: the terminal view reports what it wrote and what the widget called back.

export interface Watermarks {
  // Above this many bytes written and not yet called back, handlers are told to wait.
  high: number;
  // Waiting handlers are released once the backlog is down to this many bytes.
  low: number;
}

// A keystroke's echo waits behind everything buffered ahead of it: what the widget holds plus the
// session channel's window (1 MiB). 1 MiB is some 40 ms of parsing for the widget, so the echo
// shows within a tenth of a second of a flood, and the most the widget can hold stays far below
// its 50 MB limit at which it discards data. Releasing at 256 KiB rather than just under 1 MiB
// leaves the widget work while the channel refills, and answers the channel in bursts instead of
// once per parsed block.
export const TERMINAL_WATERMARKS: Watermarks = { high: 1 << 20, low: 256 << 10 };

export class OutputFlow {
  private backlog = 0;
  private waiting: { promise: Promise<void>; release: () => void } | null = null;
  private disposed = false;

  constructor(private readonly marks: Watermarks = TERMINAL_WATERMARKS) {}

  // Bytes written and not yet called back.
  get pending(): number {
    return this.backlog;
  }

  // `bytes` were handed to the widget (call before writing: the widget may call back at once).
  written(bytes: number): void {
    this.backlog += bytes;
    if (this.backlog > this.marks.high && !this.waiting && !this.disposed) {
      let release = () => {};
      const promise = new Promise<void>((resolve) => {
        release = resolve;
      });
      this.waiting = { promise, release };
    }
  }

  // The widget called back for `bytes` (or refused them).
  parsed(bytes: number): void {
    this.backlog = Math.max(0, this.backlog - bytes);
    if (this.waiting && this.backlog <= this.marks.low) this.release();
  }

  // What a handler answers with: a promise while the backlog waits to drain, else undefined.
  // Once waiting, every later message waits for the same release.
  wait(): Promise<void> | undefined {
    return this.waiting?.promise;
  }

  // The widget is gone and will call back nothing more: release whoever waits, and never hold
  // the channel again.
  dispose(): void {
    this.disposed = true;
    this.release();
  }

  private release(): void {
    const waiting = this.waiting;
    this.waiting = null;
    waiting?.release();
  }
}
