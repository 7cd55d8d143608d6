// Drives the page side of the bridge and reports every outcome to the native test through
// the "report" command.
const B = window.__VELQUOR__;
const report = (name, value) => B.invoke('report', { name, value: value === undefined ? null : value });
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function settle(promise) {
  try {
    return { resolved: await promise };
  } catch (error) {
    return { rejected: error };
  }
}

async function main() {
  await report('bridge', Object.keys(B).sort());
  await report('echo', await B.invoke('echo', { text: 'h\u00e9llo "quoted" </script>', n: 5, list: [1, null, true] }));
  await report('echo-no-args', await B.invoke('echo'));
  await report('fail', await settle(B.invoke('fail', {})));
  await report('unknown', await settle(B.invoke('no_such_command')));
  await report('log', await settle(B.invoke('plugin:log|log', { level: 1, message: 'from the page' })));
  await report('deep-link', await settle(B.invoke('plugin:deep-link|get_current')));
  await report('bad-args', await settle(B.invoke('echo', 5)));
  await report('bad-event', await settle(B.listen('no spaces allowed', () => {})));
  await report('open-file', await settle(B.invoke('plugin:shell|open', { path: 'file:///notes.txt' })));

  // Events: one listener to count, one to know when the native side's emits have arrived.
  const ticks = [];
  let probes = 0;
  let probeWaiter = null;
  const unlisten = await B.listen('tick', (e) => ticks.push(e));
  await B.listen('probe', () => { probes += 1; if (probeWaiter) probeWaiter(); });
  const nextProbe = () => new Promise((resolve) => { probeWaiter = resolve; });
  let arrived = nextProbe();
  await report('listening');
  await arrived;
  await report('ticks', ticks);
  await unlisten();
  arrived = nextProbe();
  await report('unlistened');
  await arrived;
  await report('ticks-after-unlisten', ticks.length);

  // Emitted by set-up before this page existed.
  const early = { first: [], second: [] };
  await B.listen('early', (e) => early.first.push(e.payload));
  await B.listen('early', (e) => early.second.push(e.payload));
  arrived = nextProbe();
  await report('early-listening');
  await arrived;
  await report('early', early);

  // A frame of another (opaque) origin calls the handler directly.
  const fromFrame = new Promise((resolve) => window.addEventListener('message', (e) => resolve(e.data), { once: true }));
  const frame = document.createElement('iframe');
  frame.sandbox = 'allow-scripts';
  frame.srcdoc = '<script>' +
    'const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velquor;' +
    'if (!h) parent.postMessage({ kind: "no-handler" }, "*");' +
    'else h.postMessage(JSON.stringify({ cmd: "echo", args: { from: "frame" } })).then(' +
    '  (t) => parent.postMessage({ kind: "answer", text: String(t) }, "*"),' +
    '  (e) => parent.postMessage({ kind: "error", text: String(e) }, "*"));' +
    '<\/script>';
  document.body.appendChild(frame);
  await report('frame', await Promise.race([fromFrame, sleep(3000).then(() => ({ kind: 'timeout' }))]));

  // Leaving the program's origin: the window itself, a frame, a data: frame.
  const config = await B.invoke('config');
  const before = location.href;
  location.href = config.foreign + '/navigate';
  await sleep(300);
  const web = document.createElement('iframe');
  web.src = config.foreign + '/frame';
  document.body.appendChild(web);
  const data = document.createElement('iframe');
  data.src = 'data:text/html,<script>window.webkit.messageHandlers.velquor.postMessage(' +
    'JSON.stringify({cmd:"echo",args:{from:"data"}}))<\/script>';
  document.body.appendChild(data);
  await sleep(700);
  await report('navigation', { before, after: location.href });

  // Links meant for a new window: the web link goes to the default browser, the file link nowhere.
  document.getElementById('inside').click();
  document.getElementById('local').click();
  await sleep(300);
  await report('done');
}

main().catch((error) => report('page-error', String(error)));
