import { describe, expect, it, vi } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { emit, fail, failUncaught, renderApp, settle, signedIn, SIGNED_OUT } from './fake_bridge.jsx';
import { errorCardText, visibleScreen } from './screens.js';
import { uncaught } from './setup.js';

async function click(element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await settle();
}

async function openPanel(answers) {
  const view = await renderApp(answers);
  await click(view.container.querySelector('.settings-toggle'));
  return view;
}

function rowLabels(container) {
  return [...container.querySelectorAll('.settings-body > .setting-row label')].map((l) => l.textContent);
}

const SIGNED_IN = { get_auth_status: signedIn(), refresh_auth_status: signedIn() };
const OWN_KEY = { get_api_key_status: true };

describe('panel rows', () => {
  it.each([
    ['signed in', SIGNED_IN, ['Account', 'Language', 'Hold-to-talk', 'Auto-punctuation', 'Hotkey', 'Sign out'], 5],
    ['own-key mode', OWN_KEY, ['Language', 'Hold-to-talk', 'Auto-punctuation', 'Hotkey', 'VelquorAI Account'], 4],
  ])('%s', async (_name, answers, labels, dividers) => {
    const { container } = await openPanel(answers);
    expect(container.querySelector('.settings-header-title').textContent).toBe('Settings');
    expect(rowLabels(container)).toEqual(labels);
    expect(container.querySelectorAll('.settings-body > .setting-divider')).toHaveLength(dividers);
    const toggle = container.querySelector('.settings-toggle');
    expect(toggle.className).toBe('settings-toggle active');
    expect(toggle.title).toBe('Close settings');
  });

  it('shows the row hints and the switch titles', async () => {
    const { container } = await openPanel(SIGNED_IN);
    const hints = [...container.querySelectorAll('.setting-hint')].map((h) => h.textContent);
    expect(hints).toEqual([
      'ann@example.com',
      'Press hotkey to start / stop',
      'AI fixes capitalisation and punctuation',
      'Click to reassign',
      'Removes saved session',
    ]);
    const switches = [...container.querySelectorAll('.setting-toggle')];
    expect(switches.map((s) => [s.className, s.title])).toEqual([
      ['setting-toggle off', 'Enable hold-to-talk'],
      ['setting-toggle on', 'Disable auto-punctuation'],
    ]);
    expect(container.querySelector('.change-hotkey-btn').textContent).toBe('Ctrl+Shift+Space');
    expect(container.querySelector('.logout-btn').textContent).toBe('Sign out');
    expect(container.querySelector('.logout-btn svg')).not.toBeNull();
  });

  it('lists the thirty languages in the order the native side accepts them', async () => {
    const { container } = await openPanel({ ...OWN_KEY, get_settings: { language: 'uk', hold_mode: false, auto_punctuation: true } });
    const select = container.querySelector('select.setting-select');
    expect(select.value).toBe('uk');
    const options = [...select.options].map((o) => `${o.value} ${o.textContent}`);
    expect(options.join(', ')).toBe(
      'en English, es Spanish, fr French, de German, it Italian, pt Portuguese, nl Dutch, ru Russian, '
      + 'zh Chinese, ja Japanese, ko Korean, ar Arabic, hi Hindi, tr Turkish, pl Polish, sv Swedish, '
      + 'da Danish, fi Finnish, no Norwegian, uk Ukrainian, cs Czech, ro Romanian, hu Hungarian, '
      + 'el Greek, he Hebrew, th Thai, vi Vietnamese, id Indonesian, ms Malay, tl Filipino',
    );
  });
});

describe('setting writers', () => {
  it('show the new value before the native side answers', async () => {
    const { container, bridge } = await openPanel(OWN_KEY);
    for (const cmd of ['set_language', 'set_hold_mode', 'set_auto_punctuation']) bridge.hold(cmd);

    await act(async () => fireEvent.change(container.querySelector('select'), { target: { value: 'fr' } }));
    expect(container.querySelector('select').value).toBe('fr');
    expect(bridge.pending('set_language').map((p) => p.args)).toEqual([{ language: 'fr' }]);

    const [hold, punctuation] = container.querySelectorAll('.setting-toggle');
    await click(hold);
    expect(hold.className).toBe('setting-toggle on');
    expect(hold.title).toBe('Disable hold-to-talk');
    expect(screen.getByText('Hold hotkey to record, release to stop')).toBeTruthy();
    await click(hold);
    expect(bridge.pending('set_hold_mode').map((p) => p.args)).toEqual([{ enabled: true }, { enabled: false }]);

    await click(punctuation);
    expect(punctuation.className).toBe('setting-toggle off');
    expect(bridge.pending('set_auto_punctuation').map((p) => p.args)).toEqual([{ enabled: false }]);
  });

  it('changes the main screen hint with hold-to-talk at once', async () => {
    const { container, bridge } = await openPanel(OWN_KEY);
    bridge.hold('set_hold_mode');
    await click(container.querySelector('.setting-toggle'));
    await click(container.querySelector('.settings-toggle'));
    expect(container.querySelector('.hotkey-hint').textContent).toBe('hold\u00a0Ctrl+Shift+Space\u00a0to talk');
  });

  it('keep the new value when the native side fails, and show nothing', async () => {
    const { container } = await openPanel({
      ...OWN_KEY,
      set_language: failUncaught('store failed'),
      set_hold_mode: failUncaught('store failed'),
    });
    await act(async () => fireEvent.change(container.querySelector('select'), { target: { value: 'ja' } }));
    await click(container.querySelector('.setting-toggle'));
    expect(uncaught).toEqual(['store failed', 'store failed']);
    expect(container.querySelector('select').value).toBe('ja');
    expect(container.querySelector('.setting-toggle').className).toBe('setting-toggle on');
    expect(errorCardText(container)).toBeNull();
  });
});

describe('account', () => {
  it('refreshes the account on every opening with a token, not in own-key mode', async () => {
    const signed = await openPanel(SIGNED_IN);
    expect(signed.bridge.callsOf('refresh_auth_status')).toHaveLength(1);
    await click(signed.container.querySelector('.settings-toggle'));
    await click(signed.container.querySelector('.settings-toggle'));
    expect(signed.bridge.callsOf('refresh_auth_status')).toHaveLength(2);
    signed.unmount();

    const own = await openPanel(OWN_KEY);
    expect(own.bridge.callsOf('refresh_auth_status')).toHaveLength(0);
  });

  it.each([
    ['a new address', signedIn('changed@example.com'), 'changed@example.com'],
    ['signed out', SIGNED_OUT, '\u2014'],
  ])('refresh answering %s updates only the account row', async (_name, answer, shown) => {
    const { container } = await openPanel({ get_auth_status: signedIn(), refresh_auth_status: answer });
    expect(container.querySelector('.account-row .setting-hint').textContent).toBe(shown);
    expect(rowLabels(container)).toContain('Sign out');
  });

  it('a failed refresh only warns in the console', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    try {
      const { container } = await openPanel({ get_auth_status: signedIn(), refresh_auth_status: fail('offline') });
      expect(warn).toHaveBeenCalledWith('Failed to refresh auth status:', 'offline');
      expect(container.querySelector('.account-row .setting-hint').textContent).toBe('ann@example.com');
      expect(errorCardText(container)).toBeNull();
    } finally {
      warn.mockRestore();
    }
  });

  it('signing out, even in own-key mode with a stored key, shows an empty sign-in screen', async () => {
    // The second status answer arrives signed out (the token expired meanwhile): own-key mode and a token at once.
    const statuses = [signedIn(), SIGNED_OUT];
    const { container, bridge } = await openPanel({
      ...SIGNED_IN,
      get_auth_status: () => statuses.shift(),
      get_api_key_status: true,
      logout: null,
    });
    expect(rowLabels(container)).toContain('Sign out');
    await click(screen.getByRole('button', { name: 'Sign out' }));
    expect(bridge.callsOf('logout')).toHaveLength(1);
    expect(visibleScreen(container)).toBe('sign-in');
    expect(container.querySelector('input.email-input').value).toBe('');
    expect(container.querySelector('.settings-toggle')).toBeNull();
  });

  it('a failed sign-out shows the text and stays signed in', async () => {
    const { container } = await openPanel({ ...SIGNED_IN, logout: fail('Logout failed: disk full') });
    await click(screen.getByRole('button', { name: 'Sign out' }));
    expect(errorCardText(container)).toBe('Logout failed: disk full');
    expect(visibleScreen(container)).toBe('settings');
  });

  it('the "Sign in" row leads to the sign-in screen and back to the main screen through own-key', async () => {
    const { container } = await openPanel(OWN_KEY);
    await click(screen.getByRole('button', { name: 'Sign in' }));
    expect(visibleScreen(container)).toBe('sign-in');
    await click(screen.getByRole('button', { name: 'Use your own Groq API key instead' }));
    expect(visibleScreen(container)).toBe('main');
  });
});
