import { describe, expect, it } from 'vitest';
import { act, fireEvent, screen } from '@testing-library/react';
import { emit, renderApp, settle, signedIn } from './fake_bridge.jsx';

const OWN_KEY = { get_api_key_status: true };
const SIGNED_IN = { get_auth_status: signedIn(), refresh_auth_status: signedIn() };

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

// Whether a key reached a control: the default action still allowed and a listener on the
// element saw it.
async function keyReaches(element, key) {
  const seen = [];
  const note = (e) => seen.push(e.type);
  for (const type of ['keydown', 'keyup']) element.addEventListener(type, note);
  let allowed;
  await act(async () => {
    const down = fireEvent.keyDown(element, { key });
    const up = fireEvent.keyUp(element, { key });
    allowed = down && up;
  });
  for (const type of ['keydown', 'keyup']) element.removeEventListener(type, note);
  return allowed && seen.length === 2;
}

describe('microphone button and the keyboard', () => {
  it('a pointer press does not move the keyboard focus onto it', async () => {
    const { container } = await renderApp(OWN_KEY);
    const mic = container.querySelector('.mic-button');
    // The browser focuses a button as the default action of the press.
    expect(fireEvent.mouseDown(mic)).toBe(false);
    await click(mic);
    expect(document.activeElement).not.toBe(mic);
  });

  it('keeps its keyboard operation when focused from the keyboard', async () => {
    const { container, bridge } = await renderApp({ ...OWN_KEY, toggle_dictation: true });
    const mic = container.querySelector('.mic-button');
    mic.focus();
    expect(document.activeElement).toBe(mic);
    expect(await keyReaches(mic, ' ')).toBe(true);
    await click(mic);
    expect(bridge.callsOf('toggle_dictation')).toHaveLength(1);
  });

  // Text that a dictation types into the page's own window must not press buttons, change
  // settings or scroll the page.
  it.each([
    ['while the stop of a window-started dictation is pending', async (bridge, mic) => {
      bridge.hold('toggle_dictation');
      await click(mic);
    }],
    ['while a dictation is processed', async (bridge) => {
      await emit(bridge, 'dictation-processing', true);
    }],
  ])('typed keys do not operate the page %s', async (_when, enter) => {
    const { container, bridge } = await renderApp({ ...OWN_KEY, toggle_dictation: true });
    const mic = container.querySelector('.mic-button');
    mic.focus();
    await enter(bridge, mic);
    for (const key of [' ', 'Enter', 'a', 'PageDown']) {
      expect(await keyReaches(mic, key)).toBe(false);
      expect(await keyReaches(document.body, key)).toBe(false);
    }
    // Answered or ended: keys are the page's again.
    for (const pending of bridge.pending('toggle_dictation').splice(0)) pending.resolve(false);
    await emit(bridge, 'dictation-processing', false);
    await settle();
    expect(await keyReaches(mic, ' ')).toBe(true);
  });

  it('typed keys during processing do not end an armed hotkey capture', async () => {
    const { container, bridge } = await openPanel({ ...OWN_KEY, set_hotkey: 'X' });
    await click(container.querySelector('.change-hotkey-btn'));
    await emit(bridge, 'dictation-processing', true);
    await act(async () => {
      fireEvent.keyDown(document.body, { key: 'x' });
    });
    await settle();
    expect(bridge.callsOf('set_hotkey')).toHaveLength(0);
    expect(container.querySelector('.change-hotkey-btn').textContent).toBe('Press any key...');
  });
});

describe('names and roles', () => {
  it('ties every settings label to its control', async () => {
    await openPanel(SIGNED_IN);
    expect(screen.getByLabelText('Language').tagName).toBe('SELECT');
    expect(screen.getByRole('combobox', { name: 'Language' }).className).toBe('setting-select');
    expect(screen.getByRole('switch', { name: 'Hold-to-talk' }).title).toBe('Enable hold-to-talk');
    expect(screen.getByRole('switch', { name: 'Auto-punctuation' }).title).toBe('Disable auto-punctuation');
    expect(screen.getByRole('button', { name: 'Hotkey Ctrl+Shift+Space' }).className).toBe('change-hotkey-btn');
    expect(screen.getByRole('button', { name: 'Sign out' }).className).toBe('logout-btn');
  });

  it('ties the account sign-in row to its button', async () => {
    await openPanel(OWN_KEY);
    const button = screen.getByRole('button', { name: 'Sign in' });
    expect(button.className).toBe('change-hotkey-btn');
    expect(document.getElementById(button.getAttribute('aria-describedby')).textContent).toBe('VelquorAI Account');
  });

  it('switches tell their state', async () => {
    const { container } = await openPanel({
      ...OWN_KEY,
      get_settings: { language: 'en', hold_mode: false, auto_punctuation: true },
    });
    const hold = screen.getByRole('switch', { name: 'Hold-to-talk' });
    const punctuation = screen.getByRole('switch', { name: 'Auto-punctuation' });
    expect(hold.getAttribute('aria-checked')).toBe('false');
    expect(punctuation.getAttribute('aria-checked')).toBe('true');
    await click(hold);
    expect(hold.getAttribute('aria-checked')).toBe('true');
    expect(hold.className).toBe('setting-toggle on');
    expect(container.querySelectorAll('[role=switch]')).toHaveLength(2);
  });

  it('announces the error card', async () => {
    const { container, bridge } = await renderApp(OWN_KEY);
    await emit(bridge, 'dictation-error', 'No speech detected. Try speaking louder or closer to the mic.');
    const card = container.querySelector('.status-card.error');
    expect(card.getAttribute('role')).toBe('alert');
    expect(screen.getByRole('alert').textContent).toBe('No speech detected. Try speaking louder or closer to the mic.');
  });
});
