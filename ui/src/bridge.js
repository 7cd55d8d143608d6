// The only place that touches the native host's page bridge. The host injects
// window.__VELQUOR__ before any page script runs.

function host() {
  const bridge = typeof window === 'undefined' ? undefined : window.__VELQUOR__;
  if (!bridge) throw 'VelquorAI host bridge is not available';
  return bridge;
}

// Resolves with the command's answer; rejects with the command's error text.
export function invoke(cmd, args = {}) {
  try {
    return Promise.resolve(host().invoke(cmd, args));
  } catch (err) {
    return Promise.reject(err);
  }
}

// Resolves, once registered, with a function that removes the listener.
export function listen(event, handler) {
  try {
    return Promise.resolve(host().listen(event, handler));
  } catch (err) {
    return Promise.reject(err);
  }
}
