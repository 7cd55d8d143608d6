import { describe, expect, it } from 'vitest';
import { act, fireEvent } from '@testing-library/react';
import { fail, renderApp, settle } from './fake_bridge.jsx';
import { errorCardText, visibleScreen } from './screens.js';

const REFUSAL = (key) => `Unknown key: '${key}'. Use key names like F5, Space, Insert, A-Z, 0-9, etc.`;
const hotkeyButton = (c) => c.querySelector('.change-hotkey-btn');

async function click(element) {
  await act(async () => {
    fireEvent.click(element);
  });
  await settle();
}

// Keyboard events reach the page's window listener from any element.
async function press(target, init) {
  let notPrevented;
  await act(async () => {
    notPrevented = fireEvent.keyDown(target, init);
  });
  await settle();
  return notPrevented;
}

function displayOf({ key, ctrl, shift, alt }) {
  return [ctrl && 'Ctrl', alt && 'Alt', shift && 'Shift', key].filter(Boolean).join('+');
}

async function capturing(answers = {}) {
  const view = await renderApp({
    get_api_key_status: true,
    set_hotkey: ({ config }) => displayOf(config),
    ...answers,
  });
  await click(view.container.querySelector('.settings-toggle'));
  await click(hotkeyButton(view.container));
  return view;
}

describe('hotkey capture', () => {
  it('waits for a key: button reads "Press any key..." and is marked capturing', async () => {
    const { container } = await capturing();
    expect(hotkeyButton(container).textContent).toBe('Press any key...');
    expect(hotkeyButton(container).className).toBe('change-hotkey-btn capturing');
  });

  it('keeps capturing on modifiers alone, and blocks their default action', async () => {
    const { container, bridge } = await capturing();
    for (const key of ['Control', 'Shift', 'Alt', 'Meta', 'Super', 'Hyper', 'OS', 'AltGraph']) {
      expect(await press(document.body, { key, ctrlKey: key === 'Control' })).toBe(false);
    }
    expect(bridge.callsOf('set_hotkey')).toHaveLength(0);
    expect(hotkeyButton(container).textContent).toBe('Press any key...');
  });

  const keys = [
    { name: 'Ctrl+Shift+K', init: { key: 'K', ctrlKey: true, shiftKey: true }, config: { key: 'K', ctrl: true, shift: true, alt: false } },
    { name: 'a alone', init: { key: 'a' }, config: { key: 'A', ctrl: false, shift: false, alt: false } },
    { name: 'Alt+space', init: { key: ' ', altKey: true }, config: { key: 'Space', ctrl: false, shift: false, alt: true } },
    { name: 'ArrowLeft', init: { key: 'ArrowLeft', ctrlKey: true }, config: { key: 'Left', ctrl: true, shift: false, alt: false } },
    { name: 'Escape', init: { key: 'Escape' }, config: { key: 'Escape', ctrl: false, shift: false, alt: false } },
    { name: 'Meta+F5 (Meta is not sent)', init: { key: 'F5', metaKey: true }, config: { key: 'F5', ctrl: false, shift: false, alt: false } },
    { name: 'Super, then Ctrl+Alt+D', before: { key: 'Super', code: 'OSLeft', metaKey: true }, init: { key: 'd', ctrlKey: true, altKey: true }, config: { key: 'D', ctrl: true, shift: false, alt: true } },
    { name: 'AltGraph, then F9', before: { key: 'AltGraph', code: 'AltRight' }, init: { key: 'F9' }, config: { key: 'F9', ctrl: false, shift: false, alt: false } },
    { name: 'keypad 5 with Num Lock', init: { key: '5', code: 'Numpad5' }, config: { key: '5', ctrl: false, shift: false, alt: false } },
  ];
  it.each(keys)('$name is sent as set_hotkey', async ({ before, init, config }) => {
    const { container, bridge } = await capturing();
    if (before) expect(await press(document.body, before)).toBe(false);
    expect(await press(document.body, init)).toBe(false);
    expect(bridge.callsOf('set_hotkey').map((c) => c.args)).toEqual([{ config }]);
    expect(hotkeyButton(container).textContent).toBe(displayOf(config));
    expect(hotkeyButton(container).className).toBe('change-hotkey-btn');
    // Captured once: the next key press is the page's again.
    expect(await press(document.body, { key: 'b' })).toBe(true);
    expect(bridge.callsOf('set_hotkey')).toHaveLength(1);
  });

  it('Shift+1 sends "!", shows the refusal and reloads the current hotkey', async () => {
    const { container, bridge } = await capturing({
      set_hotkey: ({ config }) => fail(REFUSAL(config.key)),
    });
    await press(document.body, { key: '!', shiftKey: true });
    expect(bridge.callsOf('set_hotkey')[0].args.config).toEqual({ key: '!', ctrl: false, shift: true, alt: false });
    expect(errorCardText(container)).toBe(REFUSAL('!'));
    expect(bridge.callsOf('get_hotkey_config')).toHaveLength(2);
    expect(hotkeyButton(container).textContent).toBe('Ctrl+Shift+Space');
  });

  it('a successful set_hotkey clears the error card', async () => {
    const { container, bridge } = await capturing();
    await act(async () => bridge.emit('dictation-error', 'old'));
    await press(document.body, { key: 'F8' });
    expect(errorCardText(container)).toBeNull();
  });

  it('a second click cancels: nothing sent, hotkey text restored', async () => {
    const { container, bridge } = await capturing();
    await click(hotkeyButton(container));
    expect(hotkeyButton(container).textContent).toBe('Ctrl+Shift+Space');
    expect(await press(document.body, { key: 'a' })).toBe(true);
    expect(bridge.callsOf('set_hotkey')).toHaveLength(0);
  });

  it('stays armed after the panel closes: the next letter anywhere becomes the hotkey', async () => {
    const { container, bridge } = await capturing();
    await click(container.querySelector('.settings-toggle'));
    expect(visibleScreen(container)).toBe('main');
    await press(document.body, { key: 'Shift' });
    await press(container.querySelector('.mic-button'), { key: 'q' });
    expect(bridge.callsOf('set_hotkey')[0].args.config).toEqual({ key: 'Q', ctrl: false, shift: false, alt: false });
    expect(container.querySelector('.hotkey-hint').textContent).toBe('press\u00a0Q\u00a0to toggle');
  });

  it('sees key presses before the controls do, on any screen', async () => {
    const { container, bridge } = await capturing();
    // Leave the panel for the sign-in screen through the "Sign in" row.
    await click([...container.querySelectorAll('.change-hotkey-btn')].find((b) => b.textContent === 'Sign in'));
    expect(visibleScreen(container)).toBe('sign-in');
    const field = container.querySelector('input.email-input');
    fireEvent.change(field, { target: { value: 'ann@example.com' } });
    // Enter in the e-mail field would run Send link; the armed capture takes it instead.
    expect(await press(field, { key: 'Enter' })).toBe(false);
    expect(bridge.callsOf('login')).toHaveLength(0);
    expect(bridge.callsOf('set_hotkey')[0].args.config).toEqual({ key: 'Enter', ctrl: false, shift: false, alt: false });
  });
});
