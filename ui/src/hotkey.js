// Hotkey display text and the key-press capture mapping. The native side
// decides which key names it accepts; nothing is refused here.

export function hotkeyDisplayText(config) {
  const parts = [];
  if (config.ctrl) parts.push('Ctrl');
  if (config.alt) parts.push('Alt');
  if (config.shift) parts.push('Shift');
  parts.push(config.key);
  return parts.join('+');
}

// WebKitGTK names the Windows key "Super" (other engines "Hyper", "OS" or "Meta"); AltGr,
// the right Alt of many European layouts, is "AltGraph". None of them ends a capture alone.
const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta', 'Super', 'Hyper', 'OS', 'AltGraph']);

const RENAMED_KEYS = {
  ' ': 'Space',
  ArrowUp: 'Up',
  ArrowDown: 'Down',
  ArrowLeft: 'Left',
  ArrowRight: 'Right',
};

export function isModifierKey(key) {
  return MODIFIER_KEYS.has(key);
}

// Key name for the native side from a KeyboardEvent key value.
export function captureKeyName(key) {
  const name = Object.hasOwn(RENAMED_KEYS, key) ? RENAMED_KEYS[key] : key;
  return /^[a-z]$/.test(name) ? name.toUpperCase() : name;
}

// The HotkeyConfig record for a key-down event, or null for a modifier alone.
export function hotkeyFromKeyEvent(event) {
  if (isModifierKey(event.key)) return null;
  return {
    key: captureKeyName(event.key),
    ctrl: event.ctrlKey,
    shift: event.shiftKey,
    alt: event.altKey,
  };
}
