import { StrictMode } from 'react';
import { describe, expect, it } from 'vitest';
import {
  createFakeBridge, emit, fail, failUncaught, renderApp, settle, signedIn, SIGNED_OUT,
} from './fake_bridge.jsx';
import { uncaught } from './setup.js';
import { render } from '@testing-library/react';
import App from '../src/app.jsx';
import { visibleScreen } from './screens.js';

const EVENTS = ['dictation-status', 'dictation-processing', 'transcription', 'dictation-error', 'auth-expired'];

describe('mount sequence', () => {
  it('asks for status, key, hotkey and settings, then listens, without waiting for answers', async () => {
    const bridge = createFakeBridge();
    for (const cmd of ['get_auth_status', 'get_api_key_status', 'get_hotkey_config', 'get_settings']) bridge.hold(cmd);
    window.__VELQUOR__ = bridge;
    render(<App />);
    expect(bridge.commands()).toEqual(['get_auth_status', 'get_api_key_status', 'get_hotkey_config', 'get_settings']);
    expect(bridge.log).toEqual(EVENTS.map((e) => `listen:${e}`));
    expect(bridge.calls.every((c) => c.args === undefined || Object.keys(c.args).length === 0)).toBe(true);
  });

  it('never asks for the dictation state or the audio devices', async () => {
    const { bridge } = await renderApp({ get_api_key_status: true });
    expect(bridge.commands()).not.toContain('get_dictation_status');
    expect(bridge.commands()).not.toContain('get_audio_devices');
  });

  it('asks for the sign-in status a second time only when a key is stored', async () => {
    for (const [stored, count] of [[true, 2], [false, 1]]) {
      const { bridge, unmount } = await renderApp({ get_api_key_status: stored });
      expect(bridge.callsOf('get_auth_status')).toHaveLength(count);
      unmount();
    }
  });

  it('shows the loading screen, without settings button or error card, until the first status answers', async () => {
    const bridge = createFakeBridge();
    bridge.hold('get_auth_status');
    window.__VELQUOR__ = bridge;
    const { container } = render(<App />);
    await settle();
    expect(visibleScreen(container)).toBe('loading');
    expect(container.querySelector('.auth-loading-wrap .spinner').style.animation).toBe('spin 0.8s linear infinite');
    expect(container.querySelector('style').textContent).toContain('@keyframes spin');
    expect(container.querySelector('.settings-toggle')).toBeNull();
    await emit(bridge, 'dictation-error', 'boom');
    expect(container.querySelector('.status-card')).toBeNull();
  });
});

describe('screen choice after mount', () => {
  const cases = [
    { name: 'signed out, no key', answers: {}, screen: 'sign-in', gear: false },
    { name: 'signed out, stored key', answers: { get_api_key_status: true }, screen: 'main', gear: true },
    { name: 'signed in, no key', answers: { get_auth_status: signedIn() }, screen: 'main', gear: true },
    { name: 'signed in, stored key', answers: { get_auth_status: signedIn(), get_api_key_status: true }, screen: 'main', gear: true },
    { name: 'signed in with an empty token', answers: { get_auth_status: { logged_in: true, email: 'a@b.c', auth_token: '' } }, screen: 'sign-in', gear: false },
    { name: 'first status fails', answers: { get_auth_status: fail('offline') }, screen: 'sign-in', gear: false },
    {
      name: 'first status fails, key stored, second status signed out',
      answers: {
        get_api_key_status: true,
        get_auth_status: (() => { let n = 0; return () => (n++ === 0 ? fail('offline') : SIGNED_OUT); })(),
      },
      screen: 'main',
      gear: true,
    },
    {
      name: 'key stored, second status fails',
      answers: {
        get_api_key_status: true,
        get_auth_status: (() => { let n = 0; return () => (n++ === 0 ? SIGNED_OUT : fail('offline')); })(),
      },
      screen: 'sign-in',
      gear: false,
    },
    { name: 'key status fails', answers: { get_api_key_status: fail('no') }, screen: 'sign-in', gear: false },
  ];
  it.each(cases)('$name -> $screen', async ({ answers, screen: expected, gear }) => {
    const { container } = await renderApp(answers);
    expect(visibleScreen(container)).toBe(expected);
    expect(container.querySelector('.settings-toggle') !== null).toBe(gear);
    expect(container.querySelector('.status-card')).toBeNull();
  });

  it('with a stored key shows the sign-in screen until the second status answer arrives', async () => {
    const bridge = createFakeBridge({ get_api_key_status: true });
    window.__VELQUOR__ = bridge;
    let second;
    let n = 0;
    bridge.answer('get_auth_status', () => {
      n += 1;
      if (n === 1) return SIGNED_OUT;
      return new Promise((resolve) => { second = resolve; });
    });
    const { container } = render(<App />);
    await settle();
    expect(visibleScreen(container)).toBe('sign-in');
    second(SIGNED_OUT);
    await settle();
    expect(visibleScreen(container)).toBe('main');
  });

  it('fills the hotkey hint and the settings from their answers', async () => {
    const { container } = await renderApp({
      get_hotkey_config: { key: 'F9', ctrl: true, shift: true, alt: true },
      get_settings: { language: 'de', hold_mode: true, auto_punctuation: false },
      get_api_key_status: true,
    });
    const caps = [...container.querySelectorAll('.hotkey-hint kbd')].map((k) => k.textContent);
    expect(caps).toEqual(['Ctrl', 'Alt', 'Shift', 'F9']);
    expect(container.querySelector('.hotkey-hint').textContent).toBe('hold\u00a0Ctrl+Alt+Shift+F9\u00a0to talk');
  });

  it('leaves the hotkey and settings failures unhandled: one empty key cap, initial settings', async () => {
    const { container } = await renderApp({
      get_api_key_status: true,
      get_hotkey_config: failUncaught('no hotkey'),
      get_settings: failUncaught('no settings'),
    });
    expect(uncaught.sort()).toEqual(['no hotkey', 'no settings']);
    const caps = [...container.querySelectorAll('.hotkey-hint kbd')].map((k) => k.textContent);
    expect(caps).toEqual(['']);
    expect(container.querySelector('.hotkey-hint').textContent).toBe('press\u00a0\u00a0to toggle');
    expect(container.querySelector('.status-card')).toBeNull();
  });
});

describe('listeners', () => {
  it('removes every listener on unmount', async () => {
    const { bridge, unmount } = await renderApp();
    for (const e of EVENTS) expect(bridge.listenerCount(e)).toBe(1);
    unmount();
    for (const e of EVENTS) expect(bridge.listenerCount(e)).toBe(0);
  });

  it('removes a listener whose registration completes after unmount', async () => {
    const bridge = createFakeBridge();
    bridge.holdRegistrations();
    window.__VELQUOR__ = bridge;
    const { unmount } = render(<App />);
    unmount();
    bridge.completeRegistrations();
    await settle();
    for (const e of EVENTS) expect(bridge.listenerCount(e)).toBe(0);
    expect(bridge.log.filter((l) => l.startsWith('unlisten:'))).toHaveLength(EVENTS.length);
  });

  it('under strict mode keeps exactly one live listener per event', async () => {
    const { bridge } = await renderApp({}, { wrap: (app) => <StrictMode>{app}</StrictMode> });
    for (const e of EVENTS) expect(bridge.listenerCount(e)).toBe(1);
  });
});

