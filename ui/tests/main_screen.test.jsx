import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent } from '@testing-library/react';
import { emit, fail, renderApp, settle, signedIn } from './fake_bridge.jsx';
import { errorCardText, visibleScreen } from './screens.js';

const OWN_KEY = { get_api_key_status: true };
const micButton = (c) => c.querySelector('.mic-button');

async function click(element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await settle();
}

describe('status, microphone and hint', () => {
  const cases = [
    { recording: false, processing: false, text: 'Ready', cls: 'idle', wrap: 'mic-button-wrap', title: 'Start recording', icon: 'mic' },
    { recording: true, processing: false, text: 'Listening', cls: 'active', wrap: 'mic-button-wrap recording', title: 'Stop recording', icon: 'mic-off' },
    { recording: false, processing: true, text: 'Processing', cls: 'processing', wrap: 'mic-button-wrap processing', title: 'Start recording', icon: 'spinner' },
    { recording: true, processing: true, text: 'Processing', cls: 'processing', wrap: 'mic-button-wrap recording processing', title: 'Stop recording', icon: 'spinner' },
  ];
  it.each(cases)('recording=$recording processing=$processing -> $text', async (c) => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'dictation-status', c.recording);
    await emit(bridge, 'dictation-processing', c.processing);
    const status = container.querySelector('.status-indicator');
    expect(status.className).toBe(`status-indicator ${c.cls}`);
    expect(status.textContent).toBe(c.text);
    expect(status.querySelector('.status-dot')).not.toBeNull();
    expect(container.querySelector('.mic-button-wrap').className).toBe(c.wrap);
    expect(container.querySelectorAll('.mic-ring, .mic-ring-2')).toHaveLength(2);
    const button = micButton(container);
    expect(button.title).toBe(c.title);
    expect(button.disabled).toBe(c.processing);
    const spinner = button.querySelector('.spinner');
    expect(spinner !== null).toBe(c.icon === 'spinner');
    // The struck-through microphone has one more line than the plain one.
    if (c.icon !== 'spinner') {
      expect(button.querySelectorAll('line')).toHaveLength(c.icon === 'mic-off' ? 3 : 2);
    }
  });

  it('follows hold-to-talk in the hotkey hint', async () => {
    for (const [hold, text] of [[false, 'press\u00a0Ctrl+Shift+Space\u00a0to toggle'], [true, 'hold\u00a0Ctrl+Shift+Space\u00a0to talk']]) {
      const { container, unmount } = await renderApp({ ...OWN_KEY, get_settings: { language: 'en', hold_mode: hold, auto_punctuation: true } });
      const hint = container.querySelector('.hotkey-hint');
      expect(hint.textContent).toBe(text);
      expect([...hint.querySelectorAll('kbd')].map((k) => k.textContent)).toEqual(['Ctrl', 'Shift', 'Space']);
      unmount();
    }
  });
});

describe('events', () => {
  it.each([true, false])('a "dictation-status" of %s clears the error card', async (value) => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'dictation-error', 'No speech detected. Try speaking louder or closer to the mic.');
    expect(errorCardText(container)).toBe('No speech detected. Try speaking louder or closer to the mic.');
    await emit(bridge, 'dictation-status', value);
    expect(errorCardText(container)).toBeNull();
  });

  it('shows the last transcription and removes it on an empty one', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    expect(container.querySelector('.transcription')).toBeNull();
    await emit(bridge, 'transcription', 'Hello <b>world</b>.');
    expect(container.querySelector('.transcription-label').textContent).toBe('Last transcription');
    expect(container.querySelector('.transcription-text').textContent).toBe('Hello <b>world</b>.');
    expect(container.querySelector('.transcription-text b')).toBeNull();
    await emit(bridge, 'transcription', '');
    expect(container.querySelector('.transcription')).toBeNull();
  });

  it('copies the last transcription to the clipboard', async () => {
    const writeText = vi.fn(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    try {
      const { container, bridge } = await renderApp(OWN_KEY);
      await emit(bridge, 'transcription', 'Copy me.');
      const copy = container.querySelector('.copy-btn');
      expect(copy.title).toBe('Copy to clipboard');
      await click(copy);
      expect(writeText).toHaveBeenCalledWith('Copy me.');
    } finally {
      delete navigator.clipboard;
    }
  });

  it('each new error text replaces the old one and survives screen changes', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'dictation-error', 'first');
    await emit(bridge, 'dictation-error', 'second');
    expect(errorCardText(container)).toBe('second');
    await click(container.querySelector('.settings-toggle'));
    expect(visibleScreen(container)).toBe('settings');
    expect(errorCardText(container)).toBe('second');
    await click(container.querySelector('.settings-toggle'));
    expect(errorCardText(container)).toBe('second');
  });

  it('"auth-expired" signed in: back to sign-in with the session text; settings return after the next sign-in', async () => {
    const { container, bridge } = await renderApp({
      get_auth_status: signedIn(),
      verify_token: signedIn('new@example.com'),
      refresh_auth_status: signedIn('new@example.com'),
    });
    await click(container.querySelector('.settings-toggle'));
    expect(visibleScreen(container)).toBe('settings');
    await emit(bridge, 'auth-expired', null);
    expect(visibleScreen(container)).toBe('sign-in');
    expect(errorCardText(container)).toBe('Your session expired. Please log in again.');
    expect(bridge.commands().filter((c) => !c.startsWith('get_') && c !== 'refresh_auth_status')).toEqual([]);
    fireEvent.change(container.querySelector('input.email-input'), { target: { value: 'new@example.com' } });
    await click(container.querySelector('.save-key-btn'));
    fireEvent.change(container.querySelector('.magic-link-sent input'), { target: { value: '1' } });
    await click(container.querySelector('.save-key-btn'));
    expect(visibleScreen(container)).toBe('settings');
    expect(container.querySelector('.account-row .setting-hint').textContent).toBe('new@example.com');
  });

  it('"auth-expired" in own-key mode keeps the screen and the settings button', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'auth-expired', null);
    expect(visibleScreen(container)).toBe('main');
    expect(container.querySelector('.settings-toggle')).not.toBeNull();
    expect(errorCardText(container)).toBe('Your session expired. Please log in again.');
  });

  it('a hotkey stop refused as expired ends with the backend text after the session text', async () => {
    const { container, bridge } = await renderApp({ get_auth_status: signedIn() });
    await emit(bridge, 'auth-expired', null);
    await emit(bridge, 'dictation-error', 'Session expired. Please log in again.');
    expect(visibleScreen(container)).toBe('sign-in');
    expect(errorCardText(container)).toBe('Session expired. Please log in again.');
  });
});

describe('microphone button', () => {
  it('takes the recording state from the answer and clears the card', async () => {
    let recording = false;
    const { container, bridge } = await renderApp({ ...OWN_KEY, toggle_dictation: () => (recording = !recording) });
    await emit(bridge, 'dictation-error', 'old');
    await click(micButton(container));
    expect(bridge.callsOf('toggle_dictation')).toHaveLength(1);
    expect(container.querySelector('.status-indicator').textContent).toBe('Listening');
    expect(errorCardText(container)).toBeNull();
    await click(micButton(container));
    expect(container.querySelector('.status-indicator').textContent).toBe('Ready');
  });

  it('ignores presses while its call is pending', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    bridge.hold('toggle_dictation');
    await act(async () => {
      fireEvent.click(micButton(container));
      fireEvent.click(micButton(container));
    });
    await click(micButton(container));
    expect(bridge.pending('toggle_dictation')).toHaveLength(1);
    await act(async () => bridge.pending('toggle_dictation')[0].resolve(true));
    await settle();
    await click(micButton(container));
    expect(bridge.pending('toggle_dictation')).toHaveLength(2);
  });

  it('cannot be pressed while processing', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'dictation-processing', true);
    await click(micButton(container));
    expect(bridge.callsOf('toggle_dictation')).toHaveLength(0);
  });

  it('a failed stop shows the text and leaves the page recording; the next press starts again', async () => {
    const answers = [true, fail('Not configured: log in or enter your Groq API key.'), true];
    const { container, bridge } = await renderApp({ ...OWN_KEY, toggle_dictation: () => answers.shift() });
    await click(micButton(container));
    await click(micButton(container));
    expect(errorCardText(container)).toBe('Not configured: log in or enter your Groq API key.');
    expect(container.querySelector('.status-indicator').textContent).toBe('Listening');
    await click(micButton(container));
    expect(bridge.callsOf('toggle_dictation')).toHaveLength(3);
    expect(errorCardText(container)).toBeNull();
  });

  it('a stop refused as expired keeps the sign-in', async () => {
    const answers = [true, fail('Session expired. Please log in again.')];
    const { container } = await renderApp({ get_auth_status: signedIn(), toggle_dictation: () => answers.shift() });
    await click(micButton(container));
    await click(micButton(container));
    expect(visibleScreen(container)).toBe('main');
    expect(errorCardText(container)).toBe('Session expired. Please log in again.');
  });

  // A stop's own "dictation-error" (no speech, typing failed, microphone lost) arrives before
  // the stop's answer; the answer must not wipe it.
  it.each([
    ['event after the answer', ['answer', 'event'], 'No speech detected. Try speaking louder or closer to the mic.'],
    ['answer after the event', ['event', 'answer'], 'No speech detected. Try speaking louder or closer to the mic.'],
  ])('empty recording, %s', async (_name, order, expected) => {
    const { container, bridge } = await renderApp(OWN_KEY);
    bridge.hold('toggle_dictation');
    await click(micButton(container));
    for (const step of order) {
      if (step === 'answer') await act(async () => bridge.pending('toggle_dictation')[0].resolve(false));
      else await emit(bridge, 'dictation-error', 'No speech detected. Try speaking louder or closer to the mic.');
      await settle();
    }
    expect(errorCardText(container)).toBe(expected);
  });
});
