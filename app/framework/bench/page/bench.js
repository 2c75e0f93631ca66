// Measures channel delivery core -> page and reports the figures back to the native side,
// which prints them and ends the program.
const bridge = window.nativeBridge;

function stream(count, size) {
  return new Promise((resolve, reject) => {
    let received = 0;
    let bytes = 0;
    const channel = new bridge.Channel((message) => {
      received++;
      bytes += message.byteLength;
    });
    const started = performance.now();
    channel.onend = () => resolve({ count: received, bytes, ms: performance.now() - started });
    bridge.invoke("bench_stream", { channel, count, size }).catch(reject);
  });
}

async function latency(count) {
  const channel = new bridge.Channel(() => {});
  const result = await bridge.invoke("bench_latency", { channel, count });
  return result;
}

async function commandRoundTrip(count) {
  const times = [];
  for (let i = 0; i < count; i++) {
    const started = performance.now();
    await bridge.invoke("bench_ping", {});
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  return { median_ms: times[Math.floor(times.length / 2)], p99_ms: times[Math.floor(times.length * 0.99)] };
}

async function run() {
  const report = {};
  await stream(4, 8 * 1024 * 1024);  // warm-up
  report.large = await stream(40, 8 * 1024 * 1024);
  report.small = await stream(20000, 16 * 1024);
  report.latency = await latency(500);
  report.command = await commandRoundTrip(500);
  document.getElementById("out").textContent = JSON.stringify(report, null, 2);
  await bridge.invoke("bench_report", report);
}

document.addEventListener("DOMContentLoaded", () => {
  run().catch((error) => bridge.invoke("bench_report", { error: String(error) }));
});
