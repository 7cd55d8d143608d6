// Tells the native test what each load of the page received; the test ends the page's web
// process while the page's "loaded" command is still waiting for its answer.
const B = window.__VELQUOR__;

async function main() {
  const gaps = [];
  let probed;
  const probe = new Promise((resolve) => { probed = resolve; });
  await B.listen('gap', (e) => gaps.push(e.payload));
  await B.listen('probe', () => probed());
  // Events that waited for this page are handed over before the probe.
  await B.invoke('emit-probe');
  await probe;
  const href = location.href;
  // Somewhere else of the same origin: a crash must bring back the page, not this address.
  history.pushState(null, '', '/moved.html');
  await B.invoke('loaded', { href, gaps });
}

main().catch((error) => B.invoke('page-error', { error: String(error) }));
