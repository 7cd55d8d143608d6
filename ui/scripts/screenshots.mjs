// Renders the built page in headless Chromium with a fake host bridge and
// writes one PNG per screen, for checking the layout by eye.
//   node scripts/screenshots.mjs <dist folder> <output folder> [chromium binary]
import { execFile } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { extname, join, resolve } from 'node:path';

const [distArg, outArg, chromium = 'chromium'] = process.argv.slice(2);
if (!distArg || !outArg) {
  console.error('usage: node scripts/screenshots.mjs <dist> <out> [chromium]');
  process.exit(2);
}
const dist = resolve(distArg);
const out = resolve(outArg);
mkdirSync(out, { recursive: true });

const signedOut = { logged_in: false, email: null, auth_token: null };
const signedIn = { logged_in: true, email: 'ann@example.com', auth_token: 'tok' };

// Each scenario: command answers, then steps run in the page one after another.
const scenarios = {
  'sign-in': { answers: { get_auth_status: signedOut, get_api_key_status: false }, steps: [] },
  'sign-in-code': {
    answers: { get_auth_status: signedOut, get_api_key_status: false, login: null },
    steps: [
      ['type', 'input.email-input', 'ann@example.com'],
      ['click', '.save-key-btn'],
      ['type', '.magic-link-sent input', '123456'],
    ],
  },
  'own-key': {
    answers: { get_auth_status: signedOut, get_api_key_status: false },
    steps: [['click', '.byok-link'], ['type', 'input.api-key-input', 'gsk_secret']],
  },
  main: {
    answers: { get_auth_status: signedIn, get_api_key_status: false },
    steps: [['emit', 'transcription', 'Meet me at the station at nine, and bring the tickets.']],
  },
  'main-recording': {
    answers: { get_auth_status: signedIn, get_api_key_status: true },
    steps: [['emit', 'dictation-status', true], ['emit', 'dictation-error', 'No speech detected. Try speaking louder or closer to the mic.']],
  },
  'main-processing': {
    answers: { get_auth_status: signedIn, get_api_key_status: true },
    steps: [['emit', 'dictation-processing', true]],
  },
  settings: {
    answers: { get_auth_status: signedIn, get_api_key_status: false, refresh_auth_status: signedIn },
    steps: [['click', '.settings-toggle']],
  },
  'settings-own-key': {
    answers: { get_auth_status: signedOut, get_api_key_status: true },
    steps: [['click', '.settings-toggle'], ['click', '.change-hotkey-btn']],
  },
};

function fakeHost(answers, steps) {
  const defaults = {
    get_hotkey_config: { key: 'Space', ctrl: true, shift: true, alt: false },
    get_settings: { language: 'en', hold_mode: false, auto_punctuation: true },
  };
  return `
(() => {
  const answers = Object.assign(${JSON.stringify(defaults)}, ${JSON.stringify(answers)});
  const handlers = {};
  window.__VELQUOR__ = {
    invoke: (cmd) => Promise.resolve(cmd in answers ? answers[cmd] : null),
    listen: (event, handler) => {
      (handlers[event] ||= []).push(handler);
      return Promise.resolve(() => {});
    },
  };
  const steps = ${JSON.stringify(steps)};
  const run = (i) => {
    if (i >= steps.length) return;
    const [kind, a, b] = steps[i];
    if (kind === 'click') document.querySelector(a).click();
    if (kind === 'emit') for (const h of handlers[a] || []) h({ event: a, id: i, payload: b });
    if (kind === 'type') {
      const el = document.querySelector(a);
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(el, b);
      el.dispatchEvent(new Event('input', { bubbles: true }));
    }
    setTimeout(() => run(i + 1), 100);
  };
  window.addEventListener('load', () => setTimeout(() => run(0), 200));
})();`;
}

const index = readFileSync(join(dist, 'index.html'), 'utf8');
const types = { '.js': 'text/javascript', '.css': 'text/css', '.html': 'text/html' };
const server = createServer((req, res) => {
  const url = new URL(req.url, 'http://localhost');
  const name = url.searchParams.get('scenario');
  if (url.pathname === '/' && scenarios[name]) {
    const { answers, steps } = scenarios[name];
    const page = index.replace('<head>', `<head><script>${fakeHost(answers, steps)}</script>`);
    res.writeHead(200, { 'content-type': 'text/html' });
    res.end(page);
    return;
  }
  try {
    const file = join(dist, url.pathname.replace(/\.\.+/g, ''));
    const body = readFileSync(file);
    res.writeHead(200, { 'content-type': types[extname(file)] ?? 'application/octet-stream' });
    res.end(body);
  } catch {
    res.writeHead(404);
    res.end();
  }
});

await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
const { port } = server.address();
try {
  for (const name of Object.keys(scenarios)) {
    const profile = mkdtempSync(join(tmpdir(), 'vq-shot-'));
    const target = join(out, `${name}.png`);
    // Asynchronous, so that this process's server can answer the browser meanwhile.
    const status = await new Promise((done) => execFile(chromium, [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--hide-scrollbars',
      `--user-data-dir=${profile}`, '--window-size=480,680', '--virtual-time-budget=3000',
      `--screenshot=${target}`, `http://127.0.0.1:${port}/?scenario=${name}`,
    ], { timeout: 60000 }, (err) => done(err ? String(err.code ?? err) : 'ok')));
    try {
      rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
    } catch {
      // A late Chromium helper may still write there; the folder is temporary anyway.
    }
    console.log(`${name}: ${status === 'ok' ? target : `failed (${status})`}`);
  }
} finally {
  server.close();
}
