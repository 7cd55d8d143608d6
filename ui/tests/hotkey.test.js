import { describe, expect, it } from 'vitest';
import { captureKeyName, hotkeyDisplayText, hotkeyFromKeyEvent } from '../src/hotkey.js';

describe('hotkey display text', () => {
  it.each([
    [{ key: 'Space', ctrl: true, shift: true, alt: false }, 'Ctrl+Shift+Space'],
    [{ key: 'K', ctrl: true, shift: true, alt: true }, 'Ctrl+Alt+Shift+K'],
    [{ key: 'F5', ctrl: false, shift: false, alt: true }, 'Alt+F5'],
    [{ key: 'Escape', ctrl: false, shift: false, alt: false }, 'Escape'],
  ])('%o -> %s', (config, text) => {
    expect(hotkeyDisplayText(config)).toBe(text);
  });
});

describe('captured key names', () => {
  it.each([
    [' ', 'Space'],
    ['ArrowUp', 'Up'],
    ['ArrowDown', 'Down'],
    ['ArrowLeft', 'Left'],
    ['ArrowRight', 'Right'],
    ['Escape', 'Escape'],
    ['a', 'A'],
    ['z', 'Z'],
    ['Q', 'Q'],
    ['7', '7'],
    ['!', '!'],
    [';', ';'],
    ['ä', 'ä'],
    ['é', 'é'],
    ['ß', 'ß'],
    ['F12', 'F12'],
    ['Enter', 'Enter'],
    ['PageDown', 'PageDown'],
    ['Unidentified', 'Unidentified'],
    ['Dead', 'Dead'],
    ['constructor', 'constructor'],
  ])('%j -> %j', (key, name) => {
    expect(captureKeyName(key)).toBe(name);
  });

  // WebKitGTK reports the Windows key as "Super"; other engines say "Hyper" or "OS". AltGr is
  // "AltGraph" on many European layouts.
  it('ignores modifiers alone and never sends the Meta state', () => {
    for (const key of ['Control', 'Shift', 'Alt', 'Meta', 'Super', 'Hyper', 'OS', 'AltGraph']) {
      expect(hotkeyFromKeyEvent({ key, ctrlKey: true, shiftKey: true, altKey: true, metaKey: true })).toBeNull();
    }
    expect(hotkeyFromKeyEvent({ key: 'x', ctrlKey: false, shiftKey: true, altKey: false, metaKey: true }))
      .toEqual({ key: 'X', ctrl: false, shift: true, alt: false });
  });
});
