// A scriptable stand-in for the host's window.__VELQUOR__.
import { act, render } from '@testing-library/react';
import App from '../src/app.jsx';

const EXPECTED = Symbol.for('velquor.expectedFailure');

// A command failure. Rejects with the plain error text, as the host does.
export function fail(text) {
  return { [Symbol.for('velquor.failure')]: text };
}

// A failure the page leaves unhandled on purpose: the rejection value is
// tagged so the test set-up recognises it (see setup.js).
export function failUncaught(text) {
  return { [Symbol.for('velquor.failure')]: { [EXPECTED]: true, text } };
}

export const SIGNED_OUT = { logged_in: false, email: null, auth_token: null };
export const signedIn = (email = 'ann@example.com', token = 'tok-123') => ({
  logged_in: true,
  email,
  auth_token: token,
});
export const DEFAULT_HOTKEY = { key: 'Space', ctrl: true, shift: true, alt: false };
export const DEFAULT_SETTINGS = { language: 'en', hold_mode: false, auto_punctuation: true };

export const DEFAULT_ANSWERS = {
  get_auth_status: SIGNED_OUT,
  get_api_key_status: false,
  get_hotkey_config: DEFAULT_HOTKEY,
  get_settings: DEFAULT_SETTINGS,
  refresh_auth_status: SIGNED_OUT,
};

export function createFakeBridge(answers = {}) {
  const table = { ...DEFAULT_ANSWERS, ...answers };
  const calls = [];
  const held = new Map(); // cmd -> list of pending { args, resolve, reject }
  const handlers = new Map(); // event -> Set of handlers
  const log = []; // "listen:x" / "unlisten:x" in order
  let holdRegistrations = null;
  let nextId = 1;

  const settle = (value, resolve, reject) => {
    const failure = value && typeof value === 'object' ? value[Symbol.for('velquor.failure')] : undefined;
    if (failure !== undefined) reject(failure);
    else resolve(value);
  };

  const bridge = {
    calls,
    log,
    commands: () => calls.map((c) => c.cmd),
    callsOf: (cmd) => calls.filter((c) => c.cmd === cmd),
    // Later calls of cmd stay pending until answered through pending(cmd).
    hold(cmd) {
      held.set(cmd, []);
    },
    pending(cmd) {
      return held.get(cmd) ?? [];
    },
    answer(cmd, value) {
      table[cmd] = value;
    },
    holdRegistrations() {
      holdRegistrations = [];
    },
    completeRegistrations() {
      for (const done of holdRegistrations.splice(0)) done();
    },
    listenerCount(event) {
      return handlers.get(event)?.size ?? 0;
    },
    emit(event, payload) {
      for (const handler of [...(handlers.get(event) ?? [])]) {
        handler({ event, id: nextId++, payload });
      }
    },
    invoke(cmd, args) {
      calls.push({ cmd, args });
      return new Promise((resolve, reject) => {
        if (held.has(cmd)) {
          held.get(cmd).push({
            args,
            resolve: (value) => settle(value, resolve, reject),
            reject,
          });
          return;
        }
        let value = table[cmd];
        if (typeof value === 'function') {
          try {
            value = value(args);
          } catch (err) {
            reject(err);
            return;
          }
        }
        settle(value ?? null, resolve, reject);
      });
    },
    listen(event, handler) {
      log.push(`listen:${event}`);
      const register = () => {
        if (!handlers.has(event)) handlers.set(event, new Set());
        handlers.get(event).add(handler);
        return () => {
          log.push(`unlisten:${event}`);
          handlers.get(event).delete(handler);
        };
      };
      if (holdRegistrations) {
        return new Promise((resolve) => holdRegistrations.push(() => resolve(register())));
      }
      return Promise.resolve(register());
    },
  };
  return bridge;
}

// Lets every answer already due, and what it starts in turn, be applied.
export async function settle() {
  for (let i = 0; i < 5; i += 1) {
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
  }
}

export async function renderApp(answers = {}, options = {}) {
  const bridge = createFakeBridge(answers);
  window.__VELQUOR__ = bridge;
  const view = render(options.wrap ? options.wrap(<App />) : <App />);
  if (options.settle !== false) await settle();
  return { bridge, ...view };
}

export async function emit(bridge, event, payload) {
  await act(async () => bridge.emit(event, payload));
}
