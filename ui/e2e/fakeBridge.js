// A stand-in for the shell's page bridge, installed before the page's own script. It records
// every call and lets a test answer, reject or hold commands, emit events and deliver channel
// messages in any order (the channel puts them back in order, as the real bridge does).
(() => {
  const calls = [];
  const answers = new Map();
  const held = [];
  const listeners = new Map();
  const channels = new Map();
  let nextChannelId = 1;

  const defaults = { list_hosts: [], 'clipboard:read_text': '' };

  function record(cmd, args) {
    const copy = args === undefined ? {} : JSON.parse(JSON.stringify(args));
    calls.push({ cmd, args: copy });
  }

  function invoke(cmd, args) {
    record(cmd, args);
    const queue = answers.get(cmd);
    const answer = queue && queue.length > 0 ? (queue.length > 1 ? queue.shift() : queue[0]) : { value: cmd in defaults ? defaults[cmd] : null };
    if (answer.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
    return answer.error !== undefined ? Promise.reject(answer.error) : Promise.resolve(structuredClone(answer.value));
  }

  function listen(event, handler) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    const entry = { handler };
    set.add(entry);
    return () => set.delete(entry);
  }

  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, 'id', { value: nextChannelId++, enumerable: true });
      this.onmessage = typeof onmessage === 'function' ? onmessage : null;
      this.onend = null;
      channels.set(this.id, { channel: this, next: 0, waiting: new Map(), answering: null });
    }
    close() {
      channels.delete(this.id);
    }
    toJSON() {
      return { __channel__: this.id };
    }
  }

  function channelIdOf(cmd, nth = 0) {
    const call = calls.filter((c) => c.cmd === cmd)[nth];
    return call ? call.args.channel.__channel__ : undefined;
  }

  const fake = {
    calls,
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    // A list of answers is used in turn; the last one stays.
    answer: (cmd, ...values) => answers.set(cmd, values.map((value) => ({ value }))),
    fail: (cmd, error) => answers.set(cmd, [{ error }]),
    hold: (cmd) => answers.set(cmd, [{ hold: true }]),
    settle(cmd, value, error) {
      const index = held.findIndex((h) => h.cmd === cmd);
      if (index < 0) throw new Error(`no held call of ${cmd}`);
      const [call] = held.splice(index, 1);
      if (error !== undefined) call.reject(error);
      else call.resolve(value);
    },
    emit(event, payload) {
      for (const entry of Array.from(listeners.get(event) ?? [])) entry.handler(payload);
    },
    listenerCount: (event) => (listeners.get(event) ?? new Set()).size,
    channelIdOf,
    // Delivers message number `index` of a channel; held until its predecessors arrived.
    // Answers like the real bridge: true once the handlers have taken what was handed on, or a
    // promise of true while a handler's promise (or an earlier answer) is still pending.
    deliver(channelId, index, bytes) {
      const entry = channels.get(channelId);
      if (!entry) return false;
      entry.waiting.set(index, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
      const waits = [];
      while (entry.waiting.has(entry.next)) {
        const message = entry.waiting.get(entry.next);
        entry.waiting.delete(entry.next);
        entry.next++;
        const result = entry.channel.onmessage?.(message);
        if (result && typeof result.then === 'function') waits.push(Promise.resolve(result).catch(() => {}));
      }
      if (waits.length === 0 && entry.answering === null) return true;
      if (entry.answering !== null) waits.unshift(entry.answering);
      const answered = Promise.all(waits).then(() => {
        if (entry.answering === answered) entry.answering = null;
        return true;
      });
      entry.answering = answered;
      return answered;
    },
    // Whether the channel's latest answer still waits for a handler's promise.
    answering: (channelId) => (channels.get(channelId)?.answering ?? null) !== null,
    text: (s) => Array.from(new TextEncoder().encode(s)),
    frame(kind, sequence, W, H, x, y, w, h, rgba) {
      const payload = kind === 3 ? 0 : w * h * 4;
      const bytes = new Uint8Array(32 + payload);
      bytes.set([0x54, 0x4b, 0x56, 0x42, 1, kind]);
      const view = new DataView(bytes.buffer);
      view.setBigUint64(8, BigInt(sequence), true);
      [W, H, x, y, w, h].forEach((v, i) => view.setUint16(16 + i * 2, v, true));
      view.setUint32(28, payload, true);
      for (let i = 32; i < bytes.length; i += 4) bytes.set(rgba, i);
      return bytes;
    },
  };

  Object.defineProperty(window, '__fake', { value: fake });
  Object.defineProperty(window, 'nativeBridge', { value: Object.freeze({ invoke, listen, Channel }) });
})();
