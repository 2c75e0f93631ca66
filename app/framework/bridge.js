/*
 * The page's bridge to the native application.
 *
 * The application injects this script at document start into the top frame of its own pages,
 * before any script of the page runs. Frames do not get it, and pages of other origins never
 * do. Everything a page uses is on one frozen global object, `nativeBridge`:
 *
 *   nativeBridge.invoke(cmd, args) -> Promise
 *     Calls an application command (a name without a colon, e.g. "list_hosts") or an operation
 *     of a module or plugin ("<plugin>:<operation>", e.g. "clipboard:read_text"; these are
 *     checked against the application's access list).
 *     `args` is a plain object whose values survive JSON.stringify (Channel objects may stand
 *     anywhere in it), or a Uint8Array / ArrayBuffer / other typed array for a byte body;
 *     omitted or null means {}.
 *     Resolves with the command's JSON result (null when it has none). Rejects with the error
 *     text alone, a string, exactly as the application made it. Every call settles exactly once.
 *
 *   nativeBridge.listen(event, handler) -> unlisten()
 *     Calls handler(payload) for every event of that name the application emits; `payload` is
 *     the event's JSON value. Listeners of one event run in the order they were added.
 *     The returned function removes this listener (calling it again does nothing).
 *
 *   new nativeBridge.Channel(onmessage?)
 *     A per-call channel, passed to a command inside its arguments. The application sends
 *     messages on it; each reaches channel.onmessage(bytes) exactly once and in order, as a
 *     Uint8Array. channel.onend() runs once, after the last message, when the application has
 *     dropped the channel. channel.close() stops receiving: the application's next send on it
 *     fails. channel.id is the channel's number.
 *     Flow control: a message counts as taken once onmessage has returned for it or, when
 *     onmessage returns a promise (any thenable), once that promise has settled; a rejection is
 *     reported like a thrown error and still counts as taken. Later messages are handed over
 *     at once all the same: only the "taken" count waits, and it advances in message order even
 *     when promises settle out of order. The application never runs more than its channel
 *     window ahead of what the page has taken (16 MiB unless the command chose otherwise; 0
 *     makes each send wait for the handler), so a slow handler - or one whose consumer works
 *     asynchronously and answers with a promise - slows the sender instead of piling messages
 *     up.
 *     A large message arrives whole: the application may carry it in parts, but onmessage sees
 *     one Uint8Array.
 *
 * A handler (listener, onmessage, onend) that throws does not stop delivery: the error is
 * reported on its own (rethrown from a separate task) and the next listener or message still
 * runs.
 *
 * The text is a function expression: the application appends the call with the page's
 * configuration ({token, handler}).
 */
(function installNativeBridge(config) {
  "use strict";

  const messageHandlers = globalThis.webkit && globalThis.webkit.messageHandlers;
  const port = messageHandlers && messageHandlers[config.handler];
  // Taken now, before any page script could replace them.
  const post = port ? port.postMessage.bind(port) : null;
  const parse = JSON.parse;
  const stringify = JSON.stringify;
  const report = (error) => setTimeout(() => { throw error; }, 0);
  const NativePromise = Promise;
  const promiseAll = Promise.all.bind(Promise);
  const promiseThen = Promise.prototype.then;

  // Returns what the handler returned, or undefined when it threw.
  function callSafely(fn, thisArg, value) {
    if (typeof fn !== "function") {
      return undefined;
    }
    try {
      return fn.call(thisArg, value);
    } catch (error) {
      report(error);
      return undefined;
    }
  }

  // A promise that fulfils once a handler's thenable result has settled, or null when the
  // result is no thenable. It never rejects: a rejection is reported like a thrown error.
  function settlement(result) {
    if (result === null || (typeof result !== "object" && typeof result !== "function")) {
      return null;
    }
    let then;
    try {
      then = result.then;
    } catch (error) {
      report(error);
      return null;
    }
    if (typeof then !== "function") {
      return null;
    }
    return new NativePromise((resolve) => {
      let settled = false;
      const fulfilled = () => {
        settled = true;
        resolve();
      };
      const rejected = (error) => {
        if (!settled) {
          settled = true;
          report(error);
          resolve();
        }
      };
      try {
        then.call(result, fulfilled, rejected);
      } catch (error) {
        rejected(error);
      }
    });
  }

  // --- Base64, the form in which bytes cross the bridge ---

  const fromBase64 = typeof Uint8Array.fromBase64 === "function"
    ? (text) => Uint8Array.fromBase64(text)
    : (text) => {
      const binary = atob(text);
      const bytes = new Uint8Array(binary.length);
      for (let i = 0; i < binary.length; i++) {
        bytes[i] = binary.charCodeAt(i);
      }
      return bytes;
    };

  function toBase64(bytes) {
    if (typeof bytes.toBase64 === "function") {
      return bytes.toBase64();
    }
    let binary = "";
    const chunk = 0x8000;
    for (let i = 0; i < bytes.length; i += chunk) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + chunk));
    }
    return btoa(binary);
  }

  function asBytes(value) {
    if (value instanceof ArrayBuffer) {
      return new Uint8Array(value);
    }
    if (ArrayBuffer.isView(value)) {
      return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    }
    return null;
  }

  // --- commands ---

  function errorText(error) {
    if (typeof error === "string") {
      return error;
    }
    if (error && typeof error.message === "string") {
      return error.message;
    }
    return String(error);
  }

  function invoke(cmd, args) {
    if (typeof cmd !== "string") {
      return Promise.reject("command name must be a text");
    }
    if (!post) {
      return Promise.reject("no native bridge in this page");
    }
    const message = { token: config.token, cmd };
    try {
      const bytes = args === undefined || args === null ? null : asBytes(args);
      if (bytes) {
        message.bytes = toBase64(bytes);
      } else if (args === undefined || args === null) {
        message.body = "{}";
      } else if (typeof args === "object" && !Array.isArray(args)) {
        message.body = stringify(args);
      } else {
        return Promise.reject("command arguments must be an object");
      }
    } catch (error) {
      return Promise.reject(errorText(error));
    }
    return post(message).then(
      (text) => {
        try {
          return parse(text);
        } catch (error) {
          throw "invalid result: " + errorText(error);
        }
      },
      (error) => {
        throw errorText(error);
      });
  }

  // --- events ---

  const listeners = new Map();

  function listen(event, handler) {
    if (typeof event !== "string" || typeof handler !== "function") {
      throw new TypeError("listen(event, handler) needs a text and a function");
    }
    let entries = listeners.get(event);
    if (!entries) {
      entries = new Set();
      listeners.set(event, entries);
    }
    // An entry of its own, so that one function listening twice is removed once per unlisten.
    const entry = { handler };
    entries.add(entry);
    return function unlisten() {
      entries.delete(entry);
      if (entries.size === 0 && listeners.get(event) === entries) {
        listeners.delete(event);
      }
    };
  }

  function dispatch(event, payload) {
    const entries = listeners.get(event);
    if (!entries) {
      return;
    }
    for (const entry of Array.from(entries)) {
      callSafely(entry.handler, undefined, payload);
    }
  }

  // --- channels ---
  //
  // The application hands messages over strictly in order, in two forms: deliver() with whole
  // messages, and deliverPart() with one part of a large message, written into the message's
  // buffer until it is complete. A delivery carries numbers only; its bytes (the Base64 texts of
  // its messages joined by commas, or of the part) are taken by the delivery's serial number,
  // with a message {token, take} that the application answers with the text. A delivery is checked against the ones before it at once, its bytes are asked
  // for at once too, and its messages are handed over after those of the earlier deliveries. The answer is true once the
  // handlers have run - that answer is what lets the application send more - and false when the
  // channel is unknown or out of step or the bytes do not match, which ends the channel on the
  // application's side. When a handler answered with a promise, or an earlier delivery's answer
  // is still waiting for one, the answer waits for those promises too; the application awaits
  // it, so its window counts such messages as not yet taken.

  const channels = new Map();
  let nextChannelId = 1;

  const decodeInto = typeof Uint8Array.prototype.setFromBase64 === "function"
    ? (target, offset, text) => target.subarray(offset).setFromBase64(text).written
    : (target, offset, text) => {
      const bytes = fromBase64(text);
      target.set(bytes, offset);
      return bytes.length;
    };

  class Channel {
    constructor(onmessage) {
      Object.defineProperty(this, "id", { value: nextChannelId++, enumerable: true });
      this.onmessage = typeof onmessage === "function" ? onmessage : null;
      this.onend = null;
      // `announced`, `announcedPart`: the next message a delivery may start with and the large
      // message whose parts are being announced; `next`, `partial`: the same for what has been
      // handed over. `queue`: the latest delivery's hand-over. `answering`: the latest answer
      // still waiting for handlers' promises, or null.
      channels.set(this.id, {
        channel: this, announced: 0, announcedPart: null, next: 0, partial: null,
        queue: NativePromise.resolve(), answering: null,
      });
    }

    close() {
      channels.delete(this.id);
    }

    toJSON() {
      return { __channel__: this.id };
    }
  }

  // Hands one finished message to the handler, keeping its promise (if any) in `waits`; false
  // when the handler closed the channel.
  function handOver(id, entry, bytes, waits) {
    entry.next++;
    const waiting = settlement(callSafely(entry.channel.onmessage, entry.channel, bytes));
    if (waiting) {
      waits.push(waiting);
    }
    return channels.get(id) === entry;
  }

  // The answer of one delivery: `value` itself when nothing is pending, otherwise a promise of it
  // that settles after this delivery's promises and after every earlier answer, so the
  // application learns of taken messages in their order.
  function answer(entry, waits, value) {
    if (waits.length === 0 && entry.answering === null) {
      return value;
    }
    if (entry.answering !== null) {
      waits.unshift(entry.answering);
    }
    const answered = promiseThen.call(promiseAll(waits), () => {
      if (entry.answering === answered) {
        entry.answering = null;
      }
      return value;
    });
    entry.answering = answered;
    return answered;
  }

  function finish(id, entry) {
    channels.delete(id);
    callSafely(entry.channel.onend, entry.channel, undefined);
  }

  // Texts of deliveries are taken by their serial numbers, which the application counts up from
  // 1 for all channels together. Besides the one a delivery needs, the next few are asked for
  // ahead: the application holds those asks and answers each once its delivery is made, so that
  // the text is on its way with the call.
  const takesAhead = 4;
  const asked = new Map();  // serial -> promise of the text (null when it cannot be had)
  let askedUpTo = 0;

  function ask(serial) {
    if (!post) {
      return NativePromise.resolve(null);
    }
    return promiseThen.call(post({ token: config.token, take: serial }),
      (text) => (typeof text === "string" ? text : null),
      () => null);
  }

  // A promise of the text of the delivery with that serial number; 0: no bytes.
  function takeText(serial) {
    if (serial === 0) {
      return NativePromise.resolve("");
    }
    // Deliveries come in the order of their numbers: asks for earlier ones are spent.
    for (const earlier of asked.keys()) {
      if (earlier < serial) {
        asked.delete(earlier);
      }
    }
    let text = asked.get(serial);
    asked.delete(serial);
    if (!text) {
      text = ask(serial);
    }
    for (let next = Math.max(askedUpTo, serial) + 1; next <= serial + takesAhead; next++) {
      asked.set(next, ask(next));
    }
    askedUpTo = Math.max(askedUpTo, serial + takesAhead);
    return text;
  }

  // Runs `handOverAll(text, waits)` once the earlier deliveries of the channel have been handed
  // over and the text is there; handOverAll answers false when the text does not match what the
  // delivery announced. The result is the delivery's answer.
  function enqueue(id, entry, serial, handOverAll) {
    const handOverText = (taken) => {
      if (taken === null || channels.get(id) !== entry) {
        return false;
      }
      const waits = [];
      if (!handOverAll(taken, waits)) {
        return false;
      }
      return answer(entry, waits, true);
    };
    const text = takeText(serial);
    // The next delivery waits for this one's hand-over only, not for the handlers' promises.
    let handed;
    const handedOver = new NativePromise((resolve) => {
      handed = resolve;
    });
    const done = promiseThen.call(entry.queue, () => promiseThen.call(text, (taken) => {
      try {
        return handOverText(taken);
      } finally {
        handed();
      }
    }));
    entry.queue = handedOver;
    return done;
  }

  function deliver(id, first, count, serial, end) {
    const entry = channels.get(id);
    if (!entry || entry.announcedPart || first !== entry.announced) {
      return false;
    }
    entry.announced += count;
    return enqueue(id, entry, serial, (joined, waits) => {
      const texts = count === 0 ? [] : count === 1 ? [joined] : joined.split(",");
      if (texts.length !== count) {
        return false;
      }
      for (const text of texts) {
        if (!handOver(id, entry, fromBase64(text), waits)) {
          return true;
        }
      }
      if (end) {
        finish(id, entry);
      }
      return true;
    });
  }

  function deliverPart(id, index, offset, length, total, serial, end) {
    const entry = channels.get(id);
    if (!entry || index !== entry.announced || offset + length > total) {
      return false;
    }
    if (offset === 0 && !entry.announcedPart) {
      entry.announcedPart = { filled: 0, total };
    }
    const part = entry.announcedPart;
    if (!part || offset !== part.filled || part.total !== total) {
      return false;
    }
    part.filled += length;
    if (part.filled === total) {
      entry.announcedPart = null;
      entry.announced++;
    }
    return enqueue(id, entry, serial, (text, waits) => {
      if (offset === 0) {
        entry.partial = new Uint8Array(total);
      }
      if (!entry.partial || decodeInto(entry.partial, offset, text) !== length) {
        return false;
      }
      if (offset + length < total) {
        return true;
      }
      const whole = entry.partial;
      entry.partial = null;
      if (handOver(id, entry, whole, waits) && end) {
        finish(id, entry);
      }
      return true;
    });
  }

  const define = (name, value) => Object.defineProperty(globalThis, name, {
    value: Object.freeze(value), writable: false, enumerable: false, configurable: false,
  });
  define("nativeBridge", { invoke, listen, Channel });
  // The application's own entry points; not for the page.
  define("__nativeBridgeHost", { dispatch, deliver, deliverPart });
})
