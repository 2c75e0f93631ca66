// Channel messages reach the page as binary data from our own bridge, but the wire format of the
// core's forwarders is a JSON array of byte values; both must read as the same bytes.

export function toBytes(message: unknown): Uint8Array | null {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (ArrayBuffer.isView(message)) {
    return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  }
  if (Array.isArray(message)) return bytesFromNumbers(message);
  return null;
}

function bytesFromNumbers(values: unknown[]): Uint8Array | null {
  const bytes = new Uint8Array(values.length);
  for (let i = 0; i < values.length; i++) {
    const value = values[i];
    // A value that is not a byte means the message is not what the core sends: drop it whole
    // rather than let Uint8Array silently wrap 256 to 0.
    if (typeof value !== 'number' || !Number.isInteger(value) || value < 0 || value > 255) return null;
    bytes[i] = value;
  }
  return bytes;
}

const encoder = new TextEncoder();

export function utf8Bytes(text: string): Uint8Array {
  return encoder.encode(text);
}
